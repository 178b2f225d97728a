/*
 * Opens a path through open_regular_file and reads from that same descriptor until the limit or
 * the end of the file, whichever comes first.
 */
#include "platform/file_head.h"

#include "platform/regular_file.h"

#include <cerrno>
#include <unistd.h>

namespace tidyfold::platform {

std::optional<QByteArray> read_regular_file_head(const QString &path, qsizetype max_bytes, std::int64_t *file_size)
{
    if (path.isEmpty() || max_bytes < 0)
        return std::nullopt;
    const RegularFile file = open_regular_file(path);
    if (!file.ok())
        return std::nullopt;
    if (file_size)
        *file_size = file.size;
    QByteArray head(max_bytes, Qt::Uninitialized);
    qsizetype done = 0;
    // read() may return less than asked: with a limit of 16, a first read of 10 bytes is followed
    // by a request for the other 6.
    while (done < max_bytes) {
        const ssize_t n = ::read(file.fd.get(), head.data() + done, std::size_t(max_bytes - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += qsizetype(n);
    }
    head.truncate(done);
    return head;
}

}  // namespace tidyfold::platform
