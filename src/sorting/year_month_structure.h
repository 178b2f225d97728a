#pragma once
// Recognises the two-level structure that Sort builds directly under the library
// folder: a folder named by a four-digit year holding folders named by full
// English month names (any letter case). Qt Core only.
//
// Paths are compared as they are spelled (file names are case-sensitive here);
// every example returned is an absolute, cleaned path or empty text.
#include <QString>

namespace tidyfold {

// Four decimal digits (of any script) once trimmed.
bool _is_sort_year_name(const QString &name);

// One of january..december once trimmed and lower-cased.
bool _is_sort_month_name(const QString &name);

// True when the file lies at <root>/<year>/<month>/... . String work only; safe on
// any thread.
bool _path_is_in_sort_output_folder(const QString &root_folder, const QString &path);

// The folder's own path cut after the outermost year/month pair of its
// components, or empty text. Does not touch the disk.
QString _sort_year_month_example_in_path(const QString &folder);

// An existing month folder in or around the library folder (for Compress Only).
QString _folder_sorted_structure_example(const QString &folder);

// As above, but month folders exactly at <root>/<year>/<month> (where Sort itself
// puts files) are passed over (for Sort).
QString _folder_sort_warning_structure_example(const QString &folder);

}  // namespace tidyfold
