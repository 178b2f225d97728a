#pragma once
// Writing a whole buffer to a file descriptor.
#include <cstddef>

namespace tidyfold::platform {

// Writes all `size` bytes, retrying after signals; false with errno set on failure.
bool write_all(int fd, const char *data, std::size_t size);

}  // namespace tidyfold::platform
