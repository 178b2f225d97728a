/*
 * Works on the recurring schedule as a JSON record: finds it in the settings, books results,
 * describes it in words and builds the records for saving and stopping. The readers are lenient,
 * replacing unset fields with defaults and forcing numbers into range, so a damaged record still
 * yields a usable text. recurring_status_text() joins the frequency and end summaries with the
 * next run and the last result. All changes are made in memory, and writing the settings out is
 * left to the caller.
 */
#include "recurring/recurring_record.h"

#include <algorithm>

namespace tidyfold {

namespace {

// Indexed by the stored `weekday`, with 0 as Monday and 6 as Sunday.
// _recurring_frequency_summary() clamps the value first, which keeps the lookup inside the array.
const QString WEEKDAY_NAMES[] = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                                 QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                                 QStringLiteral("Sunday")};

std::string utf8(const QString &text) { return text.toStdString(); }

// A stored text value, or empty text when it is unset.
QString stored_text(const RecurringJson &schedule, const char *key)
{
    const RecurringJson &value = recurring_field(schedule, key);
    return recurring_unset(value) ? QString() : recurring_text(value);
}

}  // namespace

RecurringJson *_recurring_operation_record(RecurringJson &settings)
{
    // The lookup lives in the const overload alone. Casting const away is sound because the record
    // belongs to `settings`, which came in as non-const.
    return const_cast<RecurringJson *>(_recurring_operation_record(static_cast<const RecurringJson &>(settings)));
}

const RecurringJson *_recurring_operation_record(const RecurringJson &settings)
{
    const RecurringJson &value = recurring_field(settings, RECURRING_OPERATION_KEY);
    if (!value.is_object() || !recurring_field(value, "operation").is_object())
        return nullptr;
    return &value;
}

// The pointer leads into `settings`, so it must not be used after that entry has been replaced or
// erased.
RecurringJson *_active_recurring_operation(RecurringJson &settings)
{
    RecurringJson *record = _recurring_operation_record(settings);
    if (!record || recurring_unset(recurring_field(*record, "active")))
        return nullptr;
    return record;
}

void _set_recurring_result(RecurringJson &schedule, const QString &kind, const QString &message,
                           const LocalDateTime &occurred_at, const std::optional<LocalDateTime> &scheduled_for)
{
    schedule["last_result_kind"] = utf8(kind.isEmpty() ? QStringLiteral("info") : kind);
    schedule["last_result"] = utf8(message.trimmed());
    schedule["last_result_at"] = utf8(local_datetime_text(occurred_at));
    // Without a scheduled time, a last_scheduled_for from an earlier result stays in the record.
    if (scheduled_for)
        schedule["last_scheduled_for"] = utf8(local_datetime_text(*scheduled_for));
}

QString recurring_plural(long long count) { return count == 1 ? QString() : QStringLiteral("s"); }

// With the tail "skipped.", 1 gives " 1 additional overdue occurrence was skipped." and 3 gives "
// 3 additional overdue occurrences were skipped." The leading space lets the result be appended
// straight to a sentence, and zero or less appends nothing.
QString recurring_additional_missed_text(long long additional, const QString &tail)
{
    if (additional <= 0)
        return {};
    return QStringLiteral(" %1 additional overdue occurrence%2 %3")
        .arg(additional)
        .arg(additional == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
        .arg(tail);
}

QString _recurring_frequency_summary(const RecurringJson &schedule)
{
    const QString frequency = recurring_mode(schedule, "frequency", QStringLiteral("daily"));
    // A stored interval of 0 or below is described as 1.
    const long long interval = std::max(1LL, recurring_integer_or(recurring_field(schedule, "interval"), 1));
    const RecurringJson &run_time = recurring_field(schedule, "run_time");
    const QString time = recurring_unset(run_time) ? QStringLiteral("09:00") : recurring_text(run_time);
    // Gives "week" for an interval of 1 and "2 weeks" for 2, so that "Every %1" reads well in both
    // cases.
    const auto repeat = [interval](const QString &unit) {
        return interval == 1 ? unit : QStringLiteral("%1 %2s").arg(interval).arg(unit);
    };
    if (frequency == QLatin1String("weekly")) {
        // A stored 9 becomes 6 and reads as Sunday. Without the clamp it would index past the end
        // of WEEKDAY_NAMES.
        const long long weekday = std::clamp(recurring_integer_or(recurring_field(schedule, "weekday"), 0), 0LL, 6LL);
        return QStringLiteral("Every %1 on %2 at %3").arg(repeat(QStringLiteral("week")), WEEKDAY_NAMES[weekday], time);
    }
    if (frequency == QLatin1String("monthly")) {
        const long long day = std::clamp(recurring_integer_or(recurring_field(schedule, "month_day"), 1), 1LL, 31LL);
        return QStringLiteral("Every %1 on day %2 at %3").arg(repeat(QStringLiteral("month"))).arg(day).arg(time);
    }
    // Daily is also the fallback: a frequency that is neither "weekly" nor "monthly" ends up here.
    return QStringLiteral("Every %1 at %2").arg(repeat(QStringLiteral("day")), time);
}

QString _recurring_end_summary(const RecurringJson &schedule)
{
    const QString mode = recurring_mode(schedule, "end_mode", QStringLiteral("never"));
    if (mode == QLatin1String("date"))
        return QStringLiteral("ends on ") + stored_text(schedule, "end_date");
    if (mode == QLatin1String("count")) {
        // A max_runs of 0 is shown as "ends after 1 run".
        const long long maximum = std::max(1LL, recurring_integer_or(recurring_field(schedule, "max_runs"), 1));
        return QStringLiteral("ends after %1 run%2").arg(maximum).arg(recurring_plural(maximum));
    }
    return QStringLiteral("does not end");
}

QString recurring_status_text(const RecurringJson &schedule, const RecurringJson &operation, bool executing,
                              bool stopping)
{
    // A next_run that cannot be parsed gives no value and is shown as "not scheduled" instead of
    // failing the whole line.
    const std::optional<LocalDateTime> next = _parse_local_datetime(recurring_field(schedule, "next_run"));
    const QString next_text = next ? recurring_due_text(*next) : QStringLiteral("not scheduled");
    const long long completed = std::max(0LL, recurring_integer_or(recurring_field(schedule, "runs_completed"), 0));
    // Every operation other than "compress_only" is labelled Sort, including an unknown one.
    const QString label = recurring_text(recurring_field(operation, "operation")) == QLatin1String("compress_only")
                              ? QStringLiteral("Compress Only")
                              : QStringLiteral("Sort");
    const QString folder = recurring_text(recurring_field(operation, "root"));

    QString text;
    // Executing is tested first, so a run still under way is shown as such even when the schedule
    // is no longer active. The folder is put in by the last or only arg() step, or by plain
    // joining, so a folder name containing "%1" is not taken for a placeholder.
    if (executing)
        text = QStringLiteral("Recurrence %1: %2. Folder: %3")
                   .arg(stopping ? QStringLiteral("stopping") : QStringLiteral("in progress"), label, folder);
    else if (recurring_unset(recurring_field(schedule, "active")))
        text = QStringLiteral("Recurrence inactive: %1. Completed runs: %2. Folder: %3").arg(label).arg(completed).arg(folder);
    else
        text = QStringLiteral("Recurring ") + label + QStringLiteral(": ") + _recurring_frequency_summary(schedule) +
               QStringLiteral("; ") + _recurring_end_summary(schedule) + QStringLiteral(". Next run: ") + next_text +
               QStringLiteral(". Completed runs: ") + QString::number(completed) + QStringLiteral(". Folder: ") + folder;

    const QString last_result = stored_text(schedule, "last_result").trimmed();
    // During a run the stored result would belong to an earlier one, so it is left out until the
    // run is over.
    if (!last_result.isEmpty() && !executing) {
        text += QStringLiteral("\nLast recurrence result");
        if (const auto at = _parse_local_datetime(recurring_field(schedule, "last_result_at")))
            text += QStringLiteral(" (") + recurring_due_text(*at) + QLatin1Char(')');
        text += QStringLiteral(": ") + last_result;
    }
    return text;
}

// Builds a fresh record from the editor values and carries over only created_at, last_run and
// runs_completed from `current`. The other fields of the old record are set anew or dropped. The
// caller must check first_occurrence before saving.
RecurringEditorRecord build_recurring_editor_record(const RecurringEditorValues &values, const RecurringJson &current,
                                                    const RecurringJson &operation, const LocalDateTime &now)
{
    // Decides only the wording of last_result; the fields carried over fall back by themselves
    // when `current` is empty.
    const bool editing = current.is_object() && !current.empty();
    const QString save_time = local_datetime_text(now);
    const QString created = stored_text(current, "created_at");

    RecurringJson record = RecurringJson::object();
    record["version"] = RECURRING_RECORD_VERSION;
    record["active"] = true;
    record["operation"] = operation;
    record["frequency"] = utf8(values.frequency.isEmpty() ? QStringLiteral("daily") : values.frequency);
    record["interval"] = values.interval;
    record["weekday"] = values.weekday;
    record["month_day"] = values.month_day;
    record["run_time"] = utf8(_format_recurring_run_time(values.run_hour, values.run_minute));
    record["end_mode"] = utf8(values.end_mode.isEmpty() ? QStringLiteral("never") : values.end_mode);
    // An invalid date formats as empty text, so a schedule without an end date stores "".
    record["end_date"] = utf8(values.end_date.toString(QStringLiteral("yyyy-MM-dd")));
    record["max_runs"] = values.max_runs;
    // Completed runs survive an edit, so changing a schedule does not restart its count. A
    // negative stored count becomes 0.
    record["runs_completed"] = std::max(0LL, recurring_integer_or(recurring_field(current, "runs_completed"), 0));
    record["created_at"] = utf8(created.isEmpty() ? save_time : created);
    record["updated_at"] = utf8(save_time);
    record["last_run"] = utf8(stored_text(current, "last_run"));
    record["last_result"] = editing ? "Schedule updated; waiting for the next run."
                                    : "Scheduled; no runs have completed yet.";
    record["last_result_kind"] = "scheduled";
    record["last_result_at"] = utf8(save_time);

    RecurringEditorRecord out;
    // The occurrence is worked out from the record itself, so the fields above must be filled in
    // before this call.
    const LocalDateTime first = _initial_recurring_occurrence(record, now);
    // When the first occurrence is not allowed, the record stays without a next_run key and
    // first_occurrence stays null.
    if (_recurring_occurrence_is_allowed(record, first)) {
        record["next_run"] = utf8(local_datetime_text(first));
        out.first_occurrence = first;
    }
    out.record = std::move(record);
    return out;
}

// Works on a copy, so `current` is untouched and fields such as runs_completed and created_at are
// kept. A value that is not an object starts from an empty record.
RecurringJson stopped_recurring_record(const RecurringJson &current, const LocalDateTime &now)
{
    RecurringJson record = current.is_object() ? current : RecurringJson::object();
    record["active"] = false;
    // Cleared along with `active`, so that no due time is left in a stopped schedule.
    record["next_run"] = "";
    _set_recurring_result(record, QStringLiteral("stopped"), QStringLiteral("Stopped by the user."), now);
    return record;
}

}  // namespace tidyfold
