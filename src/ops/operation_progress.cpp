/*
 * Maps a loop's position onto a band of percentages and emits it as a status text. An unknown
 * total yields no percentage, and then nothing is emitted.
 */
#include "ops/operation_progress.h"

#include "ops/ui_signals.h"

#include <algorithm>
#include <cmath>

namespace tidyfold {

std::optional<int> _operation_progress_percent(qint64 current, qint64 total, int start_pct, int end_pct)
{
    if (total <= 0)
        return std::nullopt;
    // A count that overshoots the total stays at the end of the band.
    current = std::clamp<qint64>(current, 0, total);
    // A reversed band has a span of 0, so it stays at start_pct.
    const int span = std::max(0, end_pct - start_pct);
    // Halves go to the even neighbour (nearbyint in the default rounding mode).
    const double scaled = std::nearbyint(double(span) * (double(current) / double(total)));
    // For item 1 of 4 in 5..95, 22.5 rounds to 22 and the result is 27.
    return std::clamp(start_pct + int(scaled), 0, 100);
}

QString _operation_progress_text(const QString &label, int pct)
{
    return label + QLatin1Char(' ') + QString::number(pct) + QLatin1Char('%');
}

void _emit_operation_progress(UISignals &signals, const QString &label, qint64 current, qint64 total,
                              int start_pct, int end_pct)
{
    const std::optional<int> pct = _operation_progress_percent(current, total, start_pct, end_pct);
    if (!pct)
        return;
    Q_EMIT signals.status(_operation_progress_text(label, *pct), *pct);
}

}  // namespace tidyfold
