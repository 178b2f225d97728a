#pragma once
// A free name for a file that is about to be moved or copied into a folder.
#include <QString>

namespace tidyfold {

// folder/name of src_path, or the first of folder/"stem (2).ext",
// folder/"stem (3).ext", ... at which nothing exists yet (a dangling link counts
// as taken). The name splits at its last dot, leading dots not counting:
// "a.tar.gz" gives "a.tar (2).gz", ".profile" gives ".profile (2)". The test and
// a later move are separate steps: move without replacing.
QString _resolve_unique_copy_path(const QString &folder, const QString &src_path);

}  // namespace tidyfold
