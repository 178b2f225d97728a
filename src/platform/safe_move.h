#pragma once
// Moving a file without ever replacing an existing one.
#include <QString>

namespace tidyfold::platform {

struct MoveResult {
    bool ok = false;
    QString error;  // set when !ok
};

// Renames `from` to `to`, failing (not replacing) when `to` exists. Across file
// systems the file is copied to a temporary name in the target folder, flushed,
// compared byte for byte with the source, linked into place without replacing,
// and only then is the source removed. On any failure the source stays.
MoveResult move_file_no_replace(const QString &from, const QString &to);

// The across-file-systems way of move_file_no_replace, taken whatever the file
// systems (for callers that must exercise it on one file system).
MoveResult move_file_across_file_systems(const QString &from, const QString &to);

}  // namespace tidyfold::platform
