#pragma once
// The first bytes of a regular file, for telling its format by its content.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace tidyfold::platform {

// Up to `max_bytes` leading bytes of the regular file at `path` (fewer when the
// file is shorter). The file is opened without waiting, so a fifo or device
// found in a file's place never holds the caller up; a final link is followed.
// Nothing when the path cannot be opened or read, or is not a regular file.
// `file_size`, when given, receives the size of the file that was read.
std::optional<QByteArray> read_regular_file_head(const QString &path, qsizetype max_bytes,
                                                 std::int64_t *file_size = nullptr);

}  // namespace tidyfold::platform
