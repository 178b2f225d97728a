#pragma once
// Replacing a file by a new version written beside it: an exclusively created
// temporary file in the same folder, flushed to the disk, given the target's
// extended attributes, access control list, owner, group and permission bits,
// then renamed over the target.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tidyfold::platform {

// Every temporary file this program writes beside a user's files is named
// TEMP_FILE_PREFIX + random letters and digits + TEMP_FILE_SUFFIX: hidden, and
// with a suffix no catalog takes for media, so a leftover of a killed run is
// never mistaken for a photo and can be told from the user's own files.
inline const QString TEMP_FILE_PREFIX = QStringLiteral(".tidyfold-");
inline const QString TEMP_FILE_SUFFIX = QStringLiteral(".tidyfold-part");

// Creates a new, empty temporary file of the naming above in `folder`
// (exclusively, links not followed). Returns its path, or an empty text with
// `error` set (and `code` to the errno value, when given).
QString create_temp_file(const QString &folder, QString *error = nullptr, int *code = nullptr);

// True when a file name is exactly of the temporary naming above.
bool is_temp_file_name(const QString &name);

// Leftovers of killed runs are cleared by platform/safe_move_leftovers.h.

// Creates a new, empty file in `folder` named prefix + a random part + suffix.
// An existing file is never reused (exclusive creation; links are not
// followed). Returns its path, or an empty text with `error` set (and `code`
// to the errno value, when given).
QString create_unique_file(const QString &folder, const QString &prefix, const QString &suffix,
                           QString *error = nullptr, int *code = nullptr);

// Writes `data` to the existing file at `path` (truncating it) and flushes it
// to the disk. Returns success; `error` tells what failed, `code` its errno value.
bool write_file_synced(const QString &path, const QByteArray &data, QString *error = nullptr, int *code = nullptr);

// Flushes the file at `path` to the disk. Returns success.
bool sync_file(const QString &path, QString *error = nullptr);

// Why a file may not be replaced by a new version this process writes, for
// the log: it belongs to another user, or to a group, that a new file of
// this process cannot be given (OTHER_OWNER_KEPT_REASON), or the process may
// not write it (READ_ONLY_KEPT_REASON: its mode, its access control list, an
// immutable flag). Empty when it may, and when the file cannot be read (the
// caller's read of it then fails with the system's reason).
QString replacement_refusal(const QString &target);
inline const QString OTHER_OWNER_KEPT_REASON =
    QStringLiteral("it belongs to another user or group, which a new file could not be given.");
inline const QString READ_ONLY_KEPT_REASON = QStringLiteral("it is read-only for this user.");

// Gives `replacement` the extended attributes of `target` (user attributes,
// the access control list and the others, see copy_extended_attributes), its
// owner and group and its permission bits, then renames it over `target` in
// one step: the new version grants no one more or less than the old one.
// Returns success; on failure, including an attribute, an owner or a group
// that cannot be given to `replacement`, `target` is unchanged and
// `replacement` is left in place, `error` tells what failed and `code` its
// errno value.
bool replace_file_keeping_mode(const QString &replacement, const QString &target, QString *error = nullptr,
                               int *code = nullptr);

}  // namespace tidyfold::platform
