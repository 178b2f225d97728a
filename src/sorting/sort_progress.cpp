/*
 * Turns counts, phases and durations of a run into status texts and whole percentages. The two
 * emitters clamp the index, work out a share of their band through round_half_even, and hand text
 * and number to the callback the caller passes in. Elapsed times go through the same rounding
 * before they are split into hours, minutes and seconds. Nothing is kept between calls, so the
 * order of calls does not matter.
 */
#include "sorting/sort_progress.h"

#include "ops/format.h"
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tidyfold {

std::int64_t round_half_even(double value)
{
    // Casting NaN or an infinity to an integer is undefined, so both become 0 here.
    if (!std::isfinite(value))
        return 0;
    const double floor_value = std::floor(value);
    // floor() rounds towards minus infinity, so diff lies in [0, 1) for negatives too. 2.5 gives
    // floor 2, even, so 2; 3.5 gives floor 3, odd, so 4; -2.5 gives floor -3, odd, so -2.
    const double diff = value - floor_value;
    double result;
    if (diff > 0.5)
        result = floor_value + 1.0;
    else if (diff < 0.5)
        result = floor_value;
    else
        result = std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
    return static_cast<std::int64_t>(result);
}

QString _short_sort_name(const QString &file_path) { return _short_file_name(file_path); }

void _emit_sort_step_status(const std::function<void(const QString &, int)> &status,
                            std::int64_t current_index, std::int64_t total_count,
                            const QString &action, const QString &file_path)
{
    if (!status || total_count <= 0)
        return;
    const std::int64_t index = std::clamp<std::int64_t>(current_index, 0, total_count);
    // File 1 of 4 gives 22.5, rounded to the even 22, so 27 percent; the last file gives 95.
    const std::int64_t pct = std::clamp<std::int64_t>(
        5 + round_half_even(static_cast<double>(index) / static_cast<double>(total_count) * 90.0), 0, 100);
    status(QStringLiteral("Sorting file %1 of %2 | %3 %4")
               .arg(index)
               .arg(total_count)
               .arg(action, _short_sort_name(file_path)),
           static_cast<int>(pct));
}

void _emit_recurring_safety_status(const std::function<void(const QString &, int)> &status,
                                   const QString &phase, std::int64_t current_index,
                                   std::int64_t total_count)
{
    if (!status)
        return;
    QString text = QStringLiteral("Checking files");
    if (phase == QLatin1String("readiness"))
        text = QStringLiteral("Checking whether files are complete");
    else if (phase == QLatin1String("stability"))
        text = QStringLiteral("Waiting briefly to confirm files are no longer changing");
    else if (phase == QLatin1String("integrity"))
        text = QStringLiteral("Validating image and video integrity");
    // The stability band is also the default, so an unknown phase reports 16 to 17.
    int start = 16;
    int span = 1;
    if (phase == QLatin1String("readiness")) {
        start = 10;
        span = 6;
    } else if (phase == QLatin1String("integrity")) {
        start = 18;
        span = 12;
    }
    const std::int64_t total = std::max<std::int64_t>(0, total_count);
    // A zero total must not reach the division below; it reports the start of the band without a
    // count.
    const std::int64_t current = total == 0 ? 0 : std::clamp<std::int64_t>(current_index, 0, total);
    const std::int64_t pct =
        total == 0 ? start
                   : start + round_half_even(static_cast<double>(current) / static_cast<double>(total) * span);
    QString detail;
    if (total > 0 && current > 0)
        detail = QStringLiteral(" (%1 of %2)").arg(current).arg(total);
    status(text + detail + QStringLiteral("..."), static_cast<int>(pct));
}

QString _format_elapsed_time(double elapsed_seconds)
{
    double value = std::isfinite(elapsed_seconds) ? elapsed_seconds : 0.0;
    if (value < 0.0)
        value = 0.0;
    // Tested before rounding, as 0.3 would otherwise read "0 seconds".
    if (value > 0.0 && value < 1.0)
        return QStringLiteral("<1 second");
    // 3725.5 rounds to the even 3726 and reads "1h 2m 6s".
    const std::int64_t total = std::max<std::int64_t>(0, round_half_even(value));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t seconds = total % 60;
    if (hours > 0)
        return QStringLiteral("%1h %2m %3s").arg(hours).arg(minutes).arg(seconds);
    if (minutes > 0)
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
    if (seconds == 1)
        return QStringLiteral("1 second");
    return QStringLiteral("%1 seconds").arg(seconds);
}

QString _format_elapsed_time(const QVariant &elapsed_seconds)
{
    bool ok = false;
    // An invalid variant leaves ok false, so it takes the same path to 0 as a failed conversion.
    const double value = elapsed_seconds.isValid() ? elapsed_seconds.toDouble(&ok) : 0.0;
    return _format_elapsed_time(ok ? value : 0.0);
}

}  // namespace tidyfold
