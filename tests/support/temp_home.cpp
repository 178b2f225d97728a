/*
 * Points the process environment at a temporary folder tree and puts it back on destruction. Every
 * change goes through set(), which notes the earlier value first, so the destructor can undo
 * exactly what was touched.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tidyfold::testing {

TempHome::TempHome()
{
    // In test mode QStandardPaths would ignore the XDG variables set below.
    QStandardPaths::setTestModeEnabled(false);
    const QString root = m_dir.path();
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    set("HOME", root.toLocal8Bit());
    set("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    set("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    set("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    set("XDG_STATE_HOME", (root + QStringLiteral("/state")).toLocal8Bit());
    set("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
    set("LOCALAPPDATA", QByteArray());
}

TempHome::~TempHome()
{
    // Runs before m_dir is destroyed, so no variable still names the folder when it is removed.
    for (auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void TempHome::set(const char *name, const QByteArray &value)
{
    // Only the first call for a name saves, so a repeated set() cannot overwrite the original;
    // nullopt marks a variable that was unset, not empty.
    if (!m_saved.count(name)) {
        if (qEnvironmentVariableIsSet(name))
            m_saved[name] = qgetenv(name);
        else
            m_saved[name] = std::nullopt;
    }
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

bool write_file(const QString &path, const QByteArray &data)
{
    // A failure here shows up when open() fails.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

}  // namespace tidyfold::testing
