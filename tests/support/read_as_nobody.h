#pragma once
// "Cannot be read" for tests that may run as the superuser, whom file modes do
// not bind. While a ReadAsNobody lives, the calling thread opens files as an
// unprivileged user: its file-system user and group ids drop to nobody's (per
// thread on Linux; dropping them from 0 also drops the thread's file-permission
// capabilities). Under another user it changes nothing: the file modes bind
// already. Work under it must run on the same thread.
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::testing {

class ReadAsNobody {
public:
    static constexpr uid_t NOBODY = 65534;

    ReadAsNobody()
    {
        if (::geteuid() != 0)
            return;
        ::setfsgid(NOBODY);
        ::setfsuid(NOBODY);
        // setfsuid answers the id in force before the call; an invalid id changes nothing.
        m_dropped = ::setfsuid(uid_t(-1)) == NOBODY;
    }
    ~ReadAsNobody()
    {
        if (::geteuid() != 0)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    ReadAsNobody(const ReadAsNobody &) = delete;
    ReadAsNobody &operator=(const ReadAsNobody &) = delete;

    // Whether a file of mode 000 now cannot be read on this thread.
    bool active() const { return m_dropped || ::geteuid() != 0; }

private:
    bool m_dropped = false;
};

// Takes every permission from the file at `path` and lets anyone pass through
// the folders from its own up to `top` (temporary folders are made private),
// so that reading it fails on its own mode and nothing else.
inline bool make_unreadable(const QString &path, const QString &top)
{
    if (::chmod(QFile::encodeName(path).constData(), 0) != 0)
        return false;
    const QString stop = QFileInfo(top).absoluteFilePath();
    for (QString folder = QFileInfo(path).absolutePath();; folder = QFileInfo(folder).absolutePath()) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(folder);
        if (::stat(native.constData(), &st) != 0 ||
            ::chmod(native.constData(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH) != 0)
            return false;
        if (folder == stop || folder == QLatin1String("/") || !folder.startsWith(stop))
            return true;
    }
}

}  // namespace tidyfold::testing
