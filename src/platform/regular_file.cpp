#include "platform/regular_file.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

QString RegularFile::error_text() const
{
    if (ok())
        return QString();
    if (not_regular)
        return NOT_A_REGULAR_FILE_TEXT;
    return errno_text(error);
}

QString passed_over_line(const QString &path)
{
    return QStringLiteral("Passed over %1: %2").arg(path, NOT_A_REGULAR_FILE_TEXT);
}

RegularFile open_regular_file(const QString &path)
{
    RegularFile out;
    if (path.isEmpty()) {
        out.error = ENOENT;
        return out;
    }
    // Without O_NONBLOCK, opening a fifo waits for a writer and opening some
    // devices waits for the device; with it, both return at once.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        out.error = errno;
        // A fifo without a writer opens; a socket cannot be opened at all.
        out.not_regular = out.error == ENXIO || out.error == EISDIR;
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = errno;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.not_regular = true;
        return out;
    }
    // Reads of a regular file never wait on the flag, but the descriptor is
    // handed on to libraries that may not expect it.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.error = errno;
        return out;
    }
    out.size = std::int64_t(st.st_size);
    out.fd = std::move(fd);
    return out;
}

bool holds_other_than_regular_file(const QString &path)
{
    // A status query, which never waits on a fifo or device.
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool open_regular_qfile(QFile &file, const QString &path, QString *error)
{
    RegularFile opened = open_regular_file(path);
    if (!opened.ok()) {
        if (error)
            *error = opened.error_text();
        return false;
    }
    if (!file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    opened.fd.release();
    return true;
}

std::FILE *fopen_regular_file(const QString &path)
{
    RegularFile opened = open_regular_file(path);
    if (!opened.ok()) {
        errno = opened.not_regular ? EINVAL : opened.error;
        return nullptr;
    }
    std::FILE *file = ::fdopen(opened.fd.get(), "rb");
    if (file)
        opened.fd.release();
    return file;
}

bool read_regular_file(const QString &path, QByteArray *content, QString *error)
{
    RegularFile opened = open_regular_file(path);
    if (!opened.ok()) {
        if (error)
            *error = opened.error_text();
        return false;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(opened.size));
    if (!read_each_chunk(opened.fd.get(), [&](const char *data, std::size_t size) { bytes.append(data, qsizetype(size)); })) {
        if (error)
            *error = errno_text(errno);
        return false;
    }
    *content = std::move(bytes);
    return true;
}

}  // namespace tidyfold::platform
