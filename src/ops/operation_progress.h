#pragma once
// Progress of a loop mapped onto a band of the status bar ("<label> N%"), for
// workers on any thread.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tidyfold {

class UISignals;

// The percentage for item `current` of `total` within start_pct..end_pct, or
// nothing when the total is unknown (0 or less).
std::optional<int> _operation_progress_percent(qint64 current, qint64 total, int start_pct = 5, int end_pct = 95);
// The status text of a loop's progress: "<label> N%".
QString _operation_progress_text(const QString &label, int pct);
// Emits `status` with "<label> N%" when the percentage is known.
void _emit_operation_progress(UISignals &signals, const QString &label, qint64 current, qint64 total,
                              int start_pct = 5, int end_pct = 95);

}  // namespace tidyfold
