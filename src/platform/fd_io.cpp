/*
 * Wraps raw read, write and close so that callers need not deal with short transfers or EINTR, and
 * a descriptor has one owner that closes it.
 */
#include "platform/fd_io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace tidyfold::platform {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool UniqueFd::close()
{
    if (m_fd < 0)
        return true;
    // The number is forgotten even when close() fails: Linux has freed it by then, and a second
    // close could hit a file opened since.
    const int fd = release();
    return ::close(fd) == 0;
}

bool read_each_chunk(int fd, const std::function<void(const char *data, std::size_t size)> &take)
{
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // The chunk is valid only during this call, as the next read overwrites the buffer.
        take(buffer.data(), std::size_t(n));
    }
}

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write, say 3 of 10 bytes, leaves 7 to send from data + 3.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

QString errno_text(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace tidyfold::platform
