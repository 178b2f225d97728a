#pragma once
// The catalog's walk of a library folder: every regular file beneath it (links
// are never followed, trash folders never entered), listed several folders at
// a time on the shared worker pool.
#include "catalog/catalog_entries.h"
#include "ops/cancel_event.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tidyfold {

struct FolderWalkResult {
    // Every file found, with path, extension and status, in no set order.
    EntryBlocks files;
    // The positions in files in walk order: depth-first, subfolders in
    // ascending lower-cased order, each folder's files in listing order.
    std::vector<std::uint32_t> walk_order;
    // Names that are not valid text, escaped, in the same order.
    QStringList undecodable;
};

// The walk of root_abs (an absolute folder form); nothing when cancelled.
// Errors of the walk itself (not of a folder that cannot be listed) are raised.
std::optional<FolderWalkResult> walk_library_folder(const QString &root_abs, const CancelEvent &cancel);

// A file name's bytes as text: valid UTF-8 as it stands, every byte that is not
// part of a valid character (and every control character) as \xNN.
QString _escaped_file_name(const QByteArray &bytes);

// True when a component of the path is a trash folder: the Windows
// recycle-bin names, ".Trash", ".Trash-<uid>" and the XDG trash (".local/share/Trash"
// or $XDG_DATA_HOME/Trash).
bool _is_recycle_bin_path(const QString &path);

}  // namespace tidyfold
