#pragma once
// A temporary HOME with its own XDG folders, so tests never touch the real user's files.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace tidyfold::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    void set(const char *name, const QByteArray &value);
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes bytes to a file, creating its parent folders. Returns false on failure.
bool write_file(const QString &path, const QByteArray &data);

}  // namespace tidyfold::testing
