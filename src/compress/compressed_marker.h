#pragma once
// Recognising files this program has already re-encoded.
//
// Each lossy re-encode is another generation of loss, and Compress Only (often
// scheduled weekly) meets the same files again and again. After a file has been
// replaced by its re-encoding, a user extended attribute records the file's size
// and modification time; while both still match, the file counts as already
// compressed and is left alone. Any change to the file (an edit, a copy that
// does not keep times) makes the record stale, so such a file is looked at
// afresh. On file systems without user attributes nothing is recorded.
#include <QString>

namespace tidyfold {

inline const QString COMPRESSED_MARK_ATTRIBUTE = QStringLiteral("tidyfold.compressed");

// True when the file carries a mark that matches its current size and
// modification time.
bool _is_marked_compressed(const QString &path);

// Records the file's current size and modification time; returns success.
bool _mark_compressed(const QString &path);

}  // namespace tidyfold
