#pragma once
// File descriptors: an owning handle, writing a whole buffer, and the text of
// an errno value.
#include <QString>
#include <cstddef>
#include <functional>

namespace tidyfold::platform {

// Owns one file descriptor and closes it when it goes; -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release();
    // Closes now; false with errno set when close() reported an error (a write
    // that did not reach the disk). Closing nothing succeeds.
    bool close();

private:
    int m_fd = -1;
};

// Writes all `size` bytes, retrying after signals; false with errno set on failure.
bool write_all(int fd, const char *data, std::size_t size);

// Reads the descriptor to its end a chunk at a time, handing each chunk to
// `take`, retrying after signals; false with errno set when a read fails.
bool read_each_chunk(int fd, const std::function<void(const char *data, std::size_t size)> &take);

// The system's text for an errno value.
QString errno_text(int code);

}  // namespace tidyfold::platform
