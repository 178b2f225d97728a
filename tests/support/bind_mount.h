#pragma once
// A bind mount for the length of a test (Linux, root only). Declare it after
// the temporary folder it lies in, so that it is taken down first.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace tidyfold::testing {

class BindMount {
public:
    BindMount(const QString &source, const QString &at) : m_target(QFile::encodeName(at))
    {
        if (::mount(QFile::encodeName(source).constData(), m_target.constData(), nullptr, MS_BIND, nullptr) != 0)
            m_error = errno;
    }
    ~BindMount()
    {
        if (m_error == 0)
            ::umount2(m_target.constData(), MNT_DETACH);
    }
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool mounted() const { return m_error == 0; }
    // Why a test that needs it is skipped.
    QString why_not() const
    {
        return QStringLiteral("bind mounts are not permitted here (%1); run the test as root to include it")
            .arg(QString::fromLocal8Bit(std::strerror(m_error)));
    }

private:
    QByteArray m_target;
    int m_error = 0;
};

}  // namespace tidyfold::testing
