#pragma once
// Small text helpers for summaries and lists; pure, callable from any thread.
#include <QString>
#include <QtGlobal>

namespace tidyfold {

// A byte count as text with one decimal and a binary unit: "1.2 KB", "1024.0 TB".
QString _format_size(double size);

// `value` with exactly `decimals` digits after a point, rounded as the exact
// binary value lies (ties to even), the same in every locale: "812.40".
QString _fixed_decimals(double value, int decimals);

// A file's name for a status or message: the last path part, cut in the
// middle to 22 + "..." + 18 characters when longer than 48; "file" when empty.
QString _short_file_name(const QString &file_path);

// A per-file error as the user reads it: "IMG_1.JPG: " and the error text.
QString _named_file_error(const QString &file_path, const QString &error);

// Why a scan cannot start in `folder`, or "" when it is an existing folder:
// "Choose a valid scan root first." for an empty field, and a text naming the
// folder when it went away (or is no folder).
QString _scan_root_problem_text(const QString &folder);

// The one-line error note of a summary, or the empty string when errors <= 0.
QString _error_summary_line(qint64 errors, const QString &first_error = QString());

}  // namespace tidyfold
