/*
 * Writes the new content to a temporary file beside the target and renames it over the target only
 * once writing, flushing and closing have succeeded, so a reader sees the old content or the new,
 * not a mixture. The single-buffer form wraps its data in a one-item list and hands it to the form
 * that takes pieces. Failures after the open go through one helper, which records the message and
 * removes the temporary file.
 */
#include "platform/atomic_file.h"

#include "platform/fd_io.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

// Callers read errno before coming here, since the unlink can overwrite it.
bool fail(QString *error, const QString &text, const QByteArray &temp_path)
{
    if (error)
        *error = text;
    ::unlink(temp_path.constData());
    return false;
}

}  // namespace

bool write_file_atomically(const QString &target, const QByteArray &data, QString *error,
                           const QString &temp_suffix, int mode)
{
    return write_file_atomically(target, QByteArrayList{data}, error, temp_suffix, mode);
}

bool write_file_atomically(const QString &target, const QByteArrayList &pieces, QString *error,
                           const QString &temp_suffix, int mode)
{
    const QByteArray target_path = QFile::encodeName(target);
    const QByteArray temp_path = QFile::encodeName(target + temp_suffix);
    // O_NOFOLLOW: a link planted under the temporary name is not followed.
    UniqueFd fd(::open(temp_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                       mode >= 0 ? mode : 0666));
    if (!fd) {
        const int code = errno;
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(temp_path), errno_text(code));
        if (code == ELOOP)
            return false;  // not ours to remove
        ::unlink(temp_path.constData());
        return false;
    }
    // The given mode, or the permissions of an existing target (the new file replaces it).
    struct stat st {};
    // The mode passed to open is cut by the umask and ignored when a leftover temporary file is
    // reused, so fchmod sets the exact bits.
    if (mode >= 0)
        ::fchmod(fd.get(), mode_t(mode) & 07777);
    else if (::stat(target_path.constData(), &st) == 0)
        ::fchmod(fd.get(), st.st_mode & 07777);

    const auto write_failed = [&](int code) {
        return fail(error, QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temp_path), errno_text(code)),
                    temp_path);
    };
    for (const QByteArray &piece : pieces)
        if (!write_all(fd.get(), piece.constData(), static_cast<std::size_t>(piece.size())))
            return write_failed(errno);
    // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    if (::fsync(fd.get()) != 0)
        return write_failed(errno);
    if (!fd.close())
        return write_failed(errno);
    if (std::rename(temp_path.constData(), target_path.constData()) != 0) {
        const int code = errno;
        return fail(error, QStringLiteral("cannot replace %1: %2").arg(target, errno_text(code)), temp_path);
    }
    return true;
}

}  // namespace tidyfold::platform
