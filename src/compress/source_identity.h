#pragma once
// The file a re-encode read, and the check made right before its result may
// replace it: another program may have written, replaced or renamed the file
// while it was being re-encoded, and its edit must not be overwritten by the
// re-encode of the old picture.
//
// Every function here may be called from any thread at the same time.
#include "catalog/file_timestamps.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace tidyfold {

// Who a file was when it was read: device, inode, size, the modification
// and change times to the nanosecond, and how many names (hard links) it has.
// Any write, rename over it, new name or metadata change moves at least one
// of them.
struct SourceIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t links = 1;
    bool operator==(const SourceIdentity &) const = default;
};

// A file with other names (hard links) is never re-encoded: the new file would
// take only this name, the others would go on holding the old bytes, and the
// disk would hold both. The reason logged for such a file.
inline const QString OTHER_NAMES_KEPT_REASON =
    QStringLiteral("it has other names (hard links), which would go on holding the old copy.");

// True when the regular file at `path` (links not followed) has names besides
// this one.
bool _has_other_names(const QString &path);

// The identity of the regular file at `path` itself (a symbolic link is not
// followed and gives nothing), or nothing when it cannot be read.
std::optional<SourceIdentity> _source_identity(const QString &path);

// The identity of an open file (for a file read through that descriptor).
std::optional<SourceIdentity> _source_identity_of_descriptor(int fd);

// True when `path` still names the very file that was read, unchanged since.
// A re-encode calls this right before it replaces the file and drops its
// result when it is false; the file then counts as kept.
bool _is_unchanged_since_read(const QString &path, const SourceIdentity &read);

// Puts `times` back on a file that is kept, but only when it is still the file
// that was read: an edit made meanwhile keeps its own times.
void _restore_times_if_unchanged(const QString &path, const std::optional<FileTimestamps> &times,
                                 const SourceIdentity &read);

// Tests only: called with the path at the start of every unchanged check, so a
// test can change the file between the read and the replace. Null for none.
void _set_before_replace_hook(std::function<void(const QString &path)> hook);

}  // namespace tidyfold
