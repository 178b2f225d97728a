#include "platform/atomic_file.h"

#include "platform/fd_io.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

QString errno_text(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

bool fail(QString *error, const QString &text, const QByteArray &temp_path)
{
    if (error)
        *error = text;
    ::unlink(temp_path.constData());
    return false;
}

}  // namespace

bool write_file_atomically(const QString &target, const QByteArray &data, QString *error,
                           const QString &temp_suffix)
{
    const QByteArray target_path = QFile::encodeName(target);
    const QByteArray temp_path = QFile::encodeName(target + temp_suffix);
    // O_NOFOLLOW: a link planted under the temporary name is not followed.
    const int fd = ::open(temp_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int code = errno;
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(temp_path), errno_text(code));
        if (code == ELOOP)
            return false;  // not ours to remove
        ::unlink(temp_path.constData());
        return false;
    }
    // Keep the permissions of an existing target (the new file replaces it).
    struct stat st {};
    if (::stat(target_path.constData(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);

    if (!write_all(fd, data.constData(), static_cast<std::size_t>(data.size()))) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temp_path), errno_text(code)),
                    temp_path);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(error, QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temp_path), errno_text(code)),
                    temp_path);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        return fail(error, QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temp_path), errno_text(code)),
                    temp_path);
    }
    if (std::rename(temp_path.constData(), target_path.constData()) != 0) {
        const int code = errno;
        return fail(error, QStringLiteral("cannot replace %1: %2").arg(target, errno_text(code)), temp_path);
    }
    return true;
}

}  // namespace tidyfold::platform
