#pragma once
// One catalogued file and the small path rules the catalog shares with its users.
#include <QMetaType>
#include <QString>
#include <cstdint>

namespace tidyfold {

struct ScanEntry {
    QString path;        // folder path, "/", name as listed; the key of the catalog
    QString ext;         // lower-cased extension with its dot, or empty
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    QString date_iso;    // capture date as the library index stored it; empty = unknown
    QString camera;      // camera name as the library index stored it; empty = unknown
    // The rest of the walk's own status of the file (0 in entries read back
    // from the snapshot): with path, size and mtime_ns it makes the file's
    // signature for the digest cache without asking the disk again.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const ScanEntry &) const = default;
};

// The extension of a file name: from its last dot to the end, lower-cased,
// unless that dot is one of the dots the name starts with.
// "IMG.JPG" -> ".jpg", "a.tar.gz" -> ".gz", "x." -> ".", ".nomedia" and "README" -> "".
QString _extension_of_name(const QString &file_name);

// The extension of the last component of a path, by the same rule.
QString _extension_of_path(const QString &path);

// The absolute form of a folder: made absolute against the current folder, "."
// and ".." resolved, separators collapsed, no trailing separator but for "/".
// Letter case is kept; roots are compared in this form, exactly.
QString _absolute_folder_form(const QString &path);

// The one case mapping used for every path ordering and the snapshot name
// (QString::toLower, with a quick path for ASCII text).
QString _lower_path_key(const QString &path);

// Compares _lower_path_key(a) with _lower_path_key(b) (negative, 0, positive)
// without making the lower-cased texts where they are plain ASCII.
int _compare_lower_paths(const QString &a, const QString &b);
inline bool _lower_path_less(const QString &a, const QString &b) { return _compare_lower_paths(a, b) < 0; }

// True when the bytes are well-formed UTF-8 (no over-long forms, no
// surrogates, nothing past U+10FFFF).
bool _is_valid_utf8(const char *begin, const char *end);

// A quick hash of path text.
struct ScanPathHash {
    std::size_t operator()(const QString &s) const;
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::ScanEntry)
