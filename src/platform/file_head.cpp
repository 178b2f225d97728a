#include "platform/file_head.h"

#include "platform/fd_io.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

std::optional<QByteArray> read_regular_file_head(const QString &path, qsizetype max_bytes)
{
    if (path.isEmpty() || max_bytes < 0)
        return std::nullopt;
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray head(max_bytes, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < max_bytes) {
        const ssize_t n = ::read(fd.get(), head.data() + done, std::size_t(max_bytes - done));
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
