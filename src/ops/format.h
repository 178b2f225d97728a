#pragma once
// Small text helpers for summaries and lists; pure, callable from any thread.
#include <QString>
#include <QtGlobal>

namespace tidyfold {

// A byte count as text with one decimal and a binary unit: "1.2 KB", "1024.0 TB".
QString _format_size(double size);

// The one-line error note of a summary, or the empty string when errors <= 0.
QString _error_summary_line(qint64 errors, const QString &first_error = QString());

}  // namespace tidyfold
