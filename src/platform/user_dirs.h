#pragma once
// Per-user folders. Nothing the program writes goes straight into the shared /tmp:
// there another account could plant a link or a socket under a name we use.
#include <QString>

namespace tidyfold::platform {

// A folder for the program's temporary and cache files that only this user can
// reach: <cache folder>/Tidyfold (usually ~/.cache/Tidyfold), created 0700 when
// missing. Falls back to a 0700 folder "tidyfold-<uid>" in the system temporary
// folder. Empty when no such folder can be had.
QString user_temp_dir();

// The per-user runtime folder for sockets: XDG_RUNTIME_DIR when it is a folder of
// ours that nobody else can enter, else a 0700 folder of ours. Empty when none.
QString user_runtime_dir();

// Makes sure `path` is a real folder (not a link) owned by this user with no access
// for group or others, creating it (and its parents) when missing. Tightens the
// permissions of a folder of ours that is too open. False when it is not ours.
bool ensure_private_dir(const QString &path);

}  // namespace tidyfold::platform
