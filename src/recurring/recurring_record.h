#pragma once
// The one recurring schedule kept in the settings record under
// "recurring_sort_operation": reading it, booking an outcome into it, the
// texts that describe it (frequency, end rule, the header status line) and
// the record the schedule editor writes. Qt Core only.
#include "recurring/recurring_time.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tidyfold {

inline constexpr const char *RECURRING_OPERATION_KEY = "recurring_sort_operation";
inline constexpr int RECURRING_RECORD_VERSION = 1;

// The stored schedule itself (not a copy: changes reach the settings record),
// or null when the stored value is not a record or its `operation` is not one.
RecurringJson *_recurring_operation_record(RecurringJson &settings);
const RecurringJson *_recurring_operation_record(const RecurringJson &settings);
// The stored schedule when its `active` is set, else null.
RecurringJson *_active_recurring_operation(RecurringJson &settings);

// Writes last_result_kind ("info" when empty), last_result (trimmed),
// last_result_at and, when given, last_scheduled_for. Neither stores nor saves.
void _set_recurring_result(RecurringJson &schedule, const QString &kind, const QString &message,
                           const LocalDateTime &occurred_at,
                           const std::optional<LocalDateTime> &scheduled_for = std::nullopt);

// "Every 2 weeks on Wednesday at 18:30", "Every month on day 31 at 09:00",
// "Every 3 days at 07:05" (the run time shown as stored).
QString _recurring_frequency_summary(const RecurringJson &schedule);
// "ends on <date>", "ends after N run(s)", "does not end".
QString _recurring_end_summary(const RecurringJson &schedule);

// The header status line of a stored schedule. `operation` is the schedule's
// operation in its normal form (its `operation` and `root` are read);
// `executing` while a scheduled run runs, `stopping` once its stop was asked.
QString recurring_status_text(const RecurringJson &schedule, const RecurringJson &operation, bool executing,
                              bool stopping);

// "" or "s", and the count phrases the messages share.
QString recurring_plural(long long count);
// " K additional overdue occurrence(s) were/was <tail>" for K > 0, else "".
QString recurring_additional_missed_text(long long additional, const QString &tail);

// What the schedule editor's controls hold when it is accepted.
struct RecurringEditorValues {
    QString frequency = QStringLiteral("daily");
    int interval = 1;
    int weekday = 0;
    int month_day = 1;
    int run_hour = 9;
    int run_minute = 0;
    QString end_mode = QStringLiteral("never");
    QDate end_date;
    int max_runs = 10;
};

// The record the editor saves, keys in their fixed order, next_run last. With
// `first_occurrence` null the first occurrence after `now` falls after the end
// date and nothing may be saved. `current` is the stored record (empty when new);
// `operation` the operation in its normal form.
struct RecurringEditorRecord {
    RecurringJson record;
    std::optional<LocalDateTime> first_occurrence;
};
RecurringEditorRecord build_recurring_editor_record(const RecurringEditorValues &values, const RecurringJson &current,
                                                    const RecurringJson &operation, const LocalDateTime &now);

// The copy of the stored record that "Disable Recurrence" writes back.
RecurringJson stopped_recurring_record(const RecurringJson &current, const LocalDateTime &now);

}  // namespace tidyfold
