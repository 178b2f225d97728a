#pragma once
// Path rules of the date organizer: the absolute clean form of a folder, whether
// one path lies in another, and the cleaning of a typed folder name. Pure; any
// thread.
#include <QString>

namespace tidyfold {

// Absolute against the current folder, with "//", "." and ".." resolved and a
// trailing separator dropped; links are not resolved. Empty stays empty.
QString _organizer_abs_path(const QString &path);

// True when child_path is parent_path or lies below it, both in their absolute
// clean forms, compared component by component, letter case included.
bool _path_is_inside(const QString &child_path, const QString &parent_path);

// Both name one existing folder (same device and inode), however spelled.
bool _is_same_folder(const QString &a, const QString &b);

// A typed folder name made usable: runs of < > : " / \ | ? * become one space,
// whitespace runs one space, and spaces and dots go from both ends.
QString _sanitize_folder_name(const QString &name);

}  // namespace tidyfold
