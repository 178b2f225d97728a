#pragma once
// Opening a file to read its content, for scans and runs over the library:
// only a regular file is read, and opening never waits. A fifo, socket,
// device or folder found where a catalogued file was (it may have been
// replaced since the catalog was made) is refused at once instead of holding
// the reading thread in open() or read() for ever. What is read then comes
// from the very descriptor that was checked, never from the path again.
#include "platform/fd_io.h"

#include <QString>
#include <cstdint>
#include <cstdio>

class QFile;

namespace tidyfold::platform {

// The reason given for a path that holds something other than a regular file.
inline const QString NOT_A_REGULAR_FILE_TEXT = QStringLiteral("it is not a regular file");

// The log line of a scan or run that passed over `path` because it holds
// something other than a regular file: "Passed over PATH: it is not a regular file".
QString passed_over_line(const QString &path);
// Its color in the log: a muted notice.
inline const QString PASSED_OVER_COLOR = QStringLiteral("#8A6A50");

struct RegularFile {
    UniqueFd fd;              // open for reading, blocking reads; invalid on failure
    std::int64_t size = 0;    // from the open descriptor
    int error = 0;            // errno of a failed open; 0 when opened or not regular
    bool not_regular = false; // something other than a regular file is at the path

    bool ok() const { return fd.valid(); }
    // Why the file could not be opened: NOT_A_REGULAR_FILE_TEXT or the
    // system's text; empty when it was opened.
    QString error_text() const;
};

// Opens `path` (a final link followed) with O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
// checks the descriptor is of a regular file and then clears O_NONBLOCK.
RegularFile open_regular_file(const QString &path);

// Whether the path now holds something other than a regular file (a missing
// path is not such a thing): tells a file swapped for a fifo or folder apart
// from one that is damaged or unreadable. A status query: never waits, and
// cheap enough to ask of every file a scan could not use.
bool holds_other_than_regular_file(const QString &path);

// `file` opened read-only on the descriptor of open_regular_file (the QFile
// owns and closes it). False with `*error` set (when given) otherwise.
bool open_regular_qfile(QFile &file, const QString &path, QString *error = nullptr);

// A C stream reading the regular file at `path`, or null (errno set; EINVAL
// for something other than a regular file).
std::FILE *fopen_regular_file(const QString &path);

// The whole content of the regular file at `path`, read from the checked
// descriptor. False with `*error` set (when given) otherwise.
bool read_regular_file(const QString &path, QByteArray *content, QString *error = nullptr);

}  // namespace tidyfold::platform
