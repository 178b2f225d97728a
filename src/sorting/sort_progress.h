#pragma once
// Status texts and percentages of the sort and compress runs.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

namespace tidyfold {

// Rounds to the nearest integer, an exact half going to the even neighbour.
std::int64_t round_half_even(double value);

// Display name of a path in status texts: its base name, shortened to
// 22 characters + "..." + 18 characters when longer than 48.
QString _short_sort_name(const QString &file_path);

// "Sorting file i of n | <action> <name>" at 5 + i/n*90 percent; nothing when n <= 0.
void _emit_sort_step_status(const std::function<void(const QString &, int)> &status,
                            std::int64_t current_index, std::int64_t total_count,
                            const QString &action, const QString &file_path);

// The progress callback of the safety filter in scheduled runs: a phase text and
// a percentage within the phase's band (readiness 10-16, stability 16-17, integrity 18-30).
void _emit_recurring_safety_status(const std::function<void(const QString &, int)> &status,
                                   const QString &phase, std::int64_t current_index,
                                   std::int64_t total_count);

// "<1 second", "N seconds", "Mm Ss" or "Hh Mm Ss"; anything unreadable counts as 0.
QString _format_elapsed_time(const QVariant &elapsed_seconds);
QString _format_elapsed_time(double elapsed_seconds);

}  // namespace tidyfold
