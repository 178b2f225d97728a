#pragma once
// Finding and removing the empty folders a sort leaves behind. Only empty
// folders are ever removed (rmdir), deepest first; the root never is; trash
// folders (_is_recycle_bin_path) are never entered or removed.
#include <QString>
#include <QStringList>
#include <utility>

namespace tidyfold {

// Absolute paths of the empty folders below root, deepest first.
QStringList _sort_empty_folder_candidates(const QString &root_folder);

// Removes the given folders in order; returns (deleted, failed).
std::pair<int, int> _delete_empty_sort_folders(const QString &root_folder, const QStringList &folder_paths);

}  // namespace tidyfold
