#pragma once
// Stand-in for the catalog's recycle-bin path test until it is in the tree;
// nothing else in the sorting folder decides what a recycle-bin folder is.
#include <QString>

namespace tidyfold::sorting_seams {

// True when any component of the path is a recycle-bin folder.
bool is_recycle_bin_path(const QString &path);

// True when the name, trimmed and lower-cased, is one of RECYCLE_BIN_DIR_NAMES.
bool is_recycle_bin_name(const QString &name);

}  // namespace tidyfold::sorting_seams
