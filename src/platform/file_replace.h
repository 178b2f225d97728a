#pragma once
// Replacing a file by a new version written beside it: an exclusively created
// temporary file in the same folder, flushed to the disk, given the target's
// permission bits (and owner where allowed), then renamed over the target.
#include <QByteArray>
#include <QString>

namespace tidyfold::platform {

// Creates a new, empty file in `folder` named prefix + a random part + suffix.
// An existing file is never reused (exclusive creation; links are not
// followed). Returns its path, or an empty text with `error` set.
QString create_unique_file(const QString &folder, const QString &prefix, const QString &suffix,
                           QString *error = nullptr);

// Writes `data` to the existing file at `path` (truncating it) and flushes it
// to the disk. Returns success; `error` tells what failed.
bool write_file_synced(const QString &path, const QByteArray &data, QString *error = nullptr);

// Flushes the file at `path` to the disk. Returns success.
bool sync_file(const QString &path, QString *error = nullptr);

// Gives `replacement` the permission bits of `target` (and its owner and group
// where the process may), then renames it over `target` in one step. Returns
// success; on failure `target` is unchanged and `replacement` is left in place.
bool replace_file_keeping_mode(const QString &replacement, const QString &target, QString *error = nullptr);

}  // namespace tidyfold::platform
