#pragma once
// Stand-ins for services of other folders that are not in the tree yet. Each is
// replaced by a call to the real one when it lands; nothing else in the sorting
// folder reaches those services except through here.
#include <QSet>
#include <QString>

namespace tidyfold::sorting_seams {

// True when any component of the path is a recycle-bin folder (catalog folder).
bool is_recycle_bin_path(const QString &path);

// True when the name, trimmed and lower-cased, is a recycle-bin folder name.
bool is_recycle_bin_name(const QString &name);

// Lower-case extensions with the leading dot (app folder).
const QSet<QString> &image_extensions();
const QSet<QString> &video_extensions();

}  // namespace tidyfold::sorting_seams
