#pragma once
// Finding and removing the empty folders a sort leaves behind. Only empty
// folders are ever removed (rmdir), deepest first; the root never is.
#include <QString>
#include <QStringList>
#include <utility>

namespace tidyfold {

// True when any component of the path, trimmed and lower-cased, names a trash
// or recycle-bin folder. Text only.
bool is_trash_folder_path(const QString &path);

// Absolute paths of the empty folders below root, deepest first.
QStringList _sort_empty_folder_candidates(const QString &root_folder);

// Removes the given folders in order; returns (deleted, failed).
std::pair<int, int> _delete_empty_sort_folders(const QString &root_folder, const QStringList &folder_paths);

}  // namespace tidyfold
