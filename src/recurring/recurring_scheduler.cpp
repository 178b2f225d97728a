#include "recurring/recurring_scheduler.h"

#include "app/constants.h"

#include <QFileInfo>
#include <algorithm>

namespace tidyfold {

namespace {

const QString MUTED = QStringLiteral("#8A6A50");
const QString END_NOTE = QStringLiteral("The recurrence reached its end date; no further runs are scheduled.");
constexpr int ADVANCE_STEP_LIMIT = 10000;
constexpr int FIRST_ERROR_LIMIT = 240;

void remove_pending_missed(RecurringJson &schedule)
{
    schedule.erase("pending_missed_count");
    schedule.erase("pending_missed_for");
}

bool flag(const RecurringJson &record, const char *key) { return !recurring_unset(recurring_field(record, key)); }

}  // namespace

RecurringScheduler::RecurringScheduler(RecurringSchedulerHooks hooks) : m_hooks(std::move(hooks)) {}

RecurringJson &RecurringScheduler::settings() const { return m_hooks.settings(); }

RecurringJson *RecurringScheduler::active_schedule() const { return _active_recurring_operation(settings()); }

LocalDateTime RecurringScheduler::now() const { return m_hooks.now ? m_hooks.now() : local_now(); }

void RecurringScheduler::store_and_save(RecurringJson &schedule)
{
    RecurringJson &stored = settings()[RECURRING_OPERATION_KEY];
    if (&stored != &schedule)
        stored = schedule;
    if (m_hooks.save_settings)
        m_hooks.save_settings();
    if (m_hooks.sync_ui)
        m_hooks.sync_ui();
}

void RecurringScheduler::log(const QString &text, const QString &color) const
{
    if (m_hooks.log)
        m_hooks.log(text, color);
}

void RecurringScheduler::notify(const QString &title, const QString &message, const QString &level) const
{
    if (m_hooks.notify)
        m_hooks.notify(title, message, level);
}

void RecurringScheduler::end_unreadable_schedule(const QString &error)
{
    RecurringJson *schedule = active_schedule();
    if (!schedule)
        return;
    const QString message =
        QStringLiteral("The recurrence stopped because its stored schedule holds an unreadable value (%1).").arg(error);
    (*schedule)["active"] = false;
    (*schedule)["next_run"] = "";
    _set_recurring_result(*schedule, QStringLiteral("failed"), message, now());
    store_and_save(*schedule);
    log(message, COLOR_FAILURE);
    notify(QStringLiteral("Recurring schedule failed"), message, QStringLiteral("critical"));
}

// ---------------------------------------------------------------- the check

void RecurringScheduler::_check_recurring_operation()
{
    if ((m_hooks.shutdown_prepared && m_hooks.shutdown_prepared()) || _recurring_run_in_progress ||
        _recurring_editor_open)
        return;
    RecurringJson *schedule = active_schedule();
    if (!schedule)
        return;
    try {
        check(*schedule);
    } catch (const RecurringValueError &error) {
        _recurring_run_in_progress = false;
        end_unreadable_schedule(QString::fromUtf8(error.what()));
    }
}

// The occurrence that is due now, and how late it is.
struct RecurringScheduler::DueRun {
    RecurringJson operation;
    QString root;
    LocalDateTime next_run;
    long long missed_count = 0;
    // The missed occurrences after the first.
    long long additional_missed() const { return std::max(0LL, missed_count - 1); }
    QString scheduled_text;
};

bool RecurringScheduler::end_when_run_count_reached(RecurringJson &schedule, const LocalDateTime &now_value)
{
    if (recurring_mode(schedule, "end_mode", QStringLiteral("never")) != QLatin1String("count"))
        return false;
    const long long completed = std::max(0LL, recurring_integer_or(recurring_field(schedule, "runs_completed"), 0));
    const long long maximum = std::max(1LL, recurring_integer_or(recurring_field(schedule, "max_runs"), 1));
    if (completed < maximum)
        return false;
    schedule["active"] = false;
    schedule["next_run"] = "";
    _set_recurring_result(schedule, QStringLiteral("ended"),
                          QStringLiteral("Completed the requested %1 recurring run%2; no further runs are "
                                         "scheduled.")
                              .arg(maximum)
                              .arg(recurring_plural(maximum)),
                          now_value);
    store_and_save(schedule);
    notify(QStringLiteral("Recurrence finished"),
           QStringLiteral("The requested %1 recurring run%2 completed.")
               .arg(maximum)
               .arg(maximum == 1 ? QStringLiteral(" has") : QStringLiteral("s have")),
           QStringLiteral("information"));
    return true;
}

bool RecurringScheduler::end_when_end_date_passed(RecurringJson &schedule, const LocalDateTime &now_value,
                                                  const std::optional<LocalDateTime> &next_run)
{
    if (recurring_mode(schedule, "end_mode", QStringLiteral("never")) != QLatin1String("date"))
        return false;
    const QDate end_date = recurring_end_date(schedule);
    if (end_date.isValid() && now_value.date <= end_date)
        return false;
    schedule["active"] = false;
    schedule["next_run"] = "";
    QString kind, message, title, level;
    if (next_run && *next_run <= now_value) {
        kind = QStringLiteral("missed");
        message = QStringLiteral("Missed the run scheduled for ") + recurring_due_text(*next_run) +
                  QStringLiteral(". The recurrence end date passed, so no catch-up run was started.");
        title = QStringLiteral("Recurring run missed");
        level = QStringLiteral("warning");
    } else if (!end_date.isValid()) {
        kind = QStringLiteral("failed");
        message = QStringLiteral("The recurrence stopped because its end date is invalid.");
        title = QStringLiteral("Recurring schedule failed");
        level = QStringLiteral("critical");
    } else {
        kind = QStringLiteral("ended");
        message = END_NOTE;
        title = QStringLiteral("Recurrence finished");
        level = QStringLiteral("information");
    }
    _set_recurring_result(schedule, kind, message, now_value, next_run);
    store_and_save(schedule);
    log(message, kind == QLatin1String("ended") ? COLOR_NOTE : COLOR_FAILURE);
    notify(title, message, level);
    return true;
}

// A next run further ahead than one period from now was planned by a clock
// that was wrong (ahead by days and then corrected, or set back): left as it
// is, runs would stop without a word until that date. It is planned again
// from now.
bool RecurringScheduler::replan_when_clock_changed(RecurringJson &schedule, const LocalDateTime &now_value,
                                                   const LocalDateTime &next_run)
{
    if (next_run <= _advance_recurring_occurrence(schedule, now_value))
        return false;
    const LocalDateTime planned = _initial_recurring_occurrence(schedule, now_value);
    const QString message = QStringLiteral("The clock changed: the next run was set for ") +
                            recurring_due_text(next_run) +
                            QStringLiteral(", more than one period ahead. Next run planned again from now: ") +
                            recurring_due_text(planned) + QLatin1Char('.');
    schedule["next_run"] = local_datetime_text(planned).toStdString();
    _set_recurring_result(schedule, QStringLiteral("scheduled"), message, now_value);
    store_and_save(schedule);
    log(message, MUTED);
    return true;
}

// Folder gone: the occurrence is skipped and the schedule moves on.
void RecurringScheduler::skip_run_without_folder(RecurringJson &schedule, const DueRun &due,
                                                 const LocalDateTime &now_value)
{
    QString kind, title, message;
    if (due.missed_count != 0) {
        kind = QStringLiteral("missed");
        title = QStringLiteral("Recurring run missed");
        message = QStringLiteral("Missed the run scheduled for ") + due.scheduled_text +
                  QStringLiteral(" because the library folder is unavailable: ") + due.root +
                  recurring_additional_missed_text(due.additional_missed(), QStringLiteral("also skipped."));
    } else {
        kind = QStringLiteral("failed");
        title = QStringLiteral("Recurring run failed");
        message = QStringLiteral("Scheduled run failed because the library folder is unavailable: ") + due.root;
    }
    remove_pending_missed(schedule);
    _set_recurring_result(schedule, kind, message, now_value, due.next_run);
    log(message, COLOR_FAILURE);
    notify(title, message, QStringLiteral("critical"));
    _advance_recurring_schedule(schedule);
}

void RecurringScheduler::start_due_run(RecurringJson &schedule, const DueRun &due, const LocalDateTime &now_value)
{
    if (due.missed_count != 0) {
        const QString message = QStringLiteral("Missed the run scheduled for ") + due.scheduled_text +
                                QStringLiteral(". Starting one catch-up run now.") +
                                recurring_additional_missed_text(due.additional_missed(), QStringLiteral("skipped."));
        schedule["pending_missed_count"] = due.missed_count;
        schedule["pending_missed_for"] = local_datetime_text(due.next_run).toStdString();
        _set_recurring_result(schedule, QStringLiteral("missed"), message, now_value, due.next_run);
        store_and_save(schedule);
        log(message, MUTED);
        notify(QStringLiteral("Recurring run missed"), message, QStringLiteral("warning"));
    } else {
        remove_pending_missed(schedule);  // in memory; the next save writes it
    }

    // Start the run; the engine reads the due time while starting.
    _recurring_run_in_progress = true;
    _recurring_run_due_iso = recurring_text(recurring_field(schedule, "next_run"));
    if (m_hooks.present_root)
        m_hooks.present_root(schedule);
    if (m_hooks.sync_ui)
        m_hooks.sync_ui();
    const QString kind = recurring_text(recurring_field(due.operation, "operation"));
    log(QStringLiteral("Starting recurring ") + QString(kind).replace(QLatin1Char('_'), QLatin1Char(' ')) +
            QStringLiteral(" operation for ") + due.root + QLatin1Char('.'),
        COLOR_SUCCESS);
    bool started = false;
    try {
        started = m_hooks.start_run && m_hooks.start_run(due.operation, kind == QLatin1String("compress_only"));
    } catch (...) {
        started = false;
    }
    if (started) {
        m_run_handed_over = true;
        return;
    }

    // The engine refused (it logged its reason).
    _recurring_run_in_progress = false;
    RecurringJson *still = active_schedule();
    if (!still)
        return;
    const QString message =
        (due.missed_count != 0 ? QStringLiteral("Catch-up for the missed run scheduled for ")
                               : QStringLiteral("The recurring run scheduled for ")) +
        due.scheduled_text + QStringLiteral(" could not start.");
    remove_pending_missed(*still);
    _set_recurring_result(*still, QStringLiteral("failed"), message, now(), due.next_run);
    log(message, COLOR_FAILURE);
    notify(QStringLiteral("Recurring run failed"), message, QStringLiteral("critical"));
    _advance_recurring_schedule(*still);
}

void RecurringScheduler::check(RecurringJson &schedule)
{
    const LocalDateTime now_value = now();
    if (end_when_run_count_reached(schedule, now_value))
        return;

    std::optional<LocalDateTime> next_run = _parse_local_datetime(recurring_field(schedule, "next_run"));
    if (end_when_end_date_passed(schedule, now_value, next_run))
        return;

    // No readable next run: the first occurrence after now (not yet due).
    if (!next_run) {
        schedule["next_run"] = local_datetime_text(_initial_recurring_occurrence(schedule, now_value)).toStdString();
        store_and_save(schedule);
        return;
    }
    if (replan_when_clock_changed(schedule, now_value, *next_run))
        return;

    if (*next_run > now_value || (m_hooks.operations_running && m_hooks.operations_running()))
        return;

    DueRun due;
    due.operation = m_hooks.normalize_operation ? m_hooks.normalize_operation(recurring_field(schedule, "operation"))
                                                : recurring_field(schedule, "operation");
    due.root = recurring_text(recurring_field(due.operation, "root"));
    due.next_run = *next_run;
    const double late_seconds = std::max(0.0, next_run->seconds_to(now_value));
    due.missed_count = late_seconds > RECURRING_MISSED_GRACE_SECONDS
                           ? _count_due_recurring_occurrences(schedule, *next_run, now_value)
                           : 0;
    due.scheduled_text = recurring_due_text(*next_run);

    if (due.root.isEmpty() || !QFileInfo(due.root).isDir())
        skip_run_without_folder(schedule, due, now_value);
    else
        start_due_run(schedule, due, now_value);
}

bool RecurringScheduler::_advance_recurring_schedule(RecurringJson &schedule)
{
    const std::optional<LocalDateTime> stored = _parse_local_datetime(recurring_field(schedule, "next_run"));
    const LocalDateTime previous = stored ? *stored : now();
    const LocalDateTime now_value = now();
    LocalDateTime candidate = _advance_recurring_occurrence(schedule, previous);
    for (int step = 0; step < ADVANCE_STEP_LIMIT && candidate <= now_value; ++step)
        candidate = _advance_recurring_occurrence(schedule, candidate);
    if (_recurring_occurrence_is_allowed(schedule, candidate)) {
        schedule["next_run"] = local_datetime_text(candidate).toStdString();
    } else {
        schedule["active"] = false;
        schedule["next_run"] = "";
        const RecurringJson &kind_value = recurring_field(schedule, "last_result_kind");
        const QString kind = recurring_unset(kind_value) ? QStringLiteral("ended") : recurring_text(kind_value);
        const RecurringJson &result_value = recurring_field(schedule, "last_result");
        const QString existing = recurring_unset(result_value) ? QString() : recurring_text(result_value).trimmed();
        _set_recurring_result(schedule, kind, (existing + QLatin1Char(' ') + END_NOTE).trimmed(), now_value);
        log(QStringLiteral("Recurring operation reached its end date."), COLOR_NOTE);
    }
    const bool ended = recurring_unset(recurring_field(schedule, "active"));
    store_and_save(schedule);
    return ended;
}

// ---------------------------------------------------------------- bookkeeping

void RecurringScheduler::_finish_recurring_operation(const RecurringJson &result)
{
    _recurring_run_in_progress = false;
    m_run_handed_over = false;
    RecurringJson *schedule = active_schedule();
    if (!schedule) {
        _recurring_run_due_iso.clear();
        return;
    }
    const QString result_due = recurring_text(recurring_field(result, "recurring_due"));
    const QString due_iso = !result_due.isEmpty() ? result_due : _recurring_run_due_iso;
    if (!due_iso.isEmpty() && due_iso != recurring_text(recurring_field(*schedule, "next_run"))) {
        _recurring_run_due_iso.clear();
        return;
    }
    try {
        finish(*schedule, result, due_iso);
    } catch (const RecurringValueError &error) {
        end_unreadable_schedule(QString::fromUtf8(error.what()));
    }
    _recurring_run_due_iso.clear();
}

void RecurringScheduler::finish(RecurringJson &schedule, const RecurringJson &result, const QString &due_iso)
{
    const bool cancelled = flag(result, "cancelled");
    const bool worker_failed = flag(result, "worker_failed");
    const LocalDateTime now_value = now();

    const std::optional<LocalDateTime> scheduled_for = _parse_local_datetime(RecurringJson(due_iso.toStdString()));
    const QString scheduled_text = scheduled_for ? recurring_due_text(*scheduled_for) : QStringLiteral("the scheduled time");

    const long long missed_count =
        std::max(0LL, recurring_integer_or(recurring_field(schedule, "pending_missed_count"), 0));
    std::optional<LocalDateTime> missed_for = _parse_local_datetime(recurring_field(schedule, "pending_missed_for"));
    if (!missed_for)
        missed_for = scheduled_for;
    remove_pending_missed(schedule);
    const QString missed_text = missed_for ? recurring_due_text(*missed_for) : scheduled_text;
    const long long additional_missed = std::max(0LL, missed_count - 1);
    const bool catch_up = missed_count != 0;

    const long long errors = std::max(0LL, recurring_integer_or(recurring_field(result, "errors"), 0));
    const long long protected_count = std::max(0LL, recurring_integer_or(recurring_field(result, "protected_skipped"), 0));
    QString first_error = recurring_text(recurring_field(result, "first_error")).trimmed();
    if (first_error.size() > FIRST_ERROR_LIMIT)
        first_error = first_error.left(FIRST_ERROR_LIMIT - 3) + QStringLiteral("...");

    schedule["last_run"] = local_datetime_text(now_value).toStdString();

    const QString run_phrase = catch_up ? QStringLiteral("Catch-up for the missed run scheduled for ") + missed_text
                                        : QStringLiteral("The recurring run scheduled for ") + scheduled_text;
    const QString completed_text =
        catch_up ? QStringLiteral("Catch-up completed for the missed run scheduled for ") + missed_text +
                       QLatin1Char('.') + recurring_additional_missed_text(additional_missed, QStringLiteral("skipped."))
                 : QStringLiteral("The recurring run scheduled for ") + scheduled_text + QStringLiteral(" completed.");

    QString kind, message, title, level;
    bool completed = false;
    if (cancelled) {
        kind = QStringLiteral("stopped");
        message = run_phrase + QStringLiteral(" was stopped before completion.");
        title = QStringLiteral("Recurring run stopped");
        level = QStringLiteral("warning");
    } else if (worker_failed) {
        kind = QStringLiteral("failed");
        message = run_phrase + QStringLiteral(" failed: ") +
                  (first_error.isEmpty() ? QStringLiteral("Unknown error") : first_error);
        title = QStringLiteral("Recurring run failed");
        level = QStringLiteral("critical");
    } else if (errors != 0) {
        completed = true;
        kind = QStringLiteral("completed_with_errors");
        message = completed_text + QStringLiteral(" Errors: %1.").arg(errors);
        if (!first_error.isEmpty())
            message += QStringLiteral(" First error: ") + first_error;
        title = QStringLiteral("Recurring run completed with errors");
        level = QStringLiteral("warning");
    } else if (protected_count != 0) {
        completed = true;
        kind = QStringLiteral("completed_with_skips");
        message = completed_text + QStringLiteral(" Protected files left untouched: %1.").arg(protected_count);
        title = QStringLiteral("Recurring run skipped protected files");
        level = QStringLiteral("warning");
    } else {
        completed = true;
        kind = QStringLiteral("completed");
        message = completed_text;
        title = catch_up ? QStringLiteral("Recurring catch-up completed") : QString();
        level = QStringLiteral("information");
    }
    if (completed)
        schedule["runs_completed"] =
            std::max(0LL, recurring_integer_or(recurring_field(schedule, "runs_completed"), 0)) + 1;
    _set_recurring_result(schedule, kind, message, now_value, scheduled_for);

    const QString finished_level =
        errors == 0 && protected_count == 0 ? QStringLiteral("information") : QStringLiteral("warning");
    bool ended_after_count = false;
    if (recurring_mode(schedule, "end_mode", QStringLiteral("never")) == QLatin1String("count")) {
        const long long done = std::max(0LL, recurring_integer_or(recurring_field(schedule, "runs_completed"), 0));
        const long long maximum = std::max(1LL, recurring_integer_or(recurring_field(schedule, "max_runs"), 1));
        if (done >= maximum) {
            schedule["active"] = false;
            schedule["next_run"] = "";
            ended_after_count = true;
            message += QStringLiteral(" The requested %1 recurring run%2 complete; no further runs are scheduled.")
                           .arg(maximum)
                           .arg(maximum == 1 ? QStringLiteral(" is") : QStringLiteral("s are"));
            _set_recurring_result(schedule, kind, message, now_value, scheduled_for);
            store_and_save(schedule);
            log(QStringLiteral("Recurring operation completed its requested run count."), COLOR_SUCCESS);
            title = QStringLiteral("Recurrence finished");
            level = finished_level;
        }
    }
    if (!ended_after_count && _advance_recurring_schedule(schedule)) {
        title = QStringLiteral("Recurrence finished");
        level = finished_level;
        const RecurringJson &stored = recurring_field(schedule, "last_result");
        const QString stored_text = recurring_unset(stored) ? QString() : recurring_text(stored);
        if (!stored_text.isEmpty())
            message = stored_text;
    }
    if (!title.isEmpty())
        notify(title, message, level);
}

void RecurringScheduler::_release_run_without_result(bool recurring_operation_registered)
{
    if (!_recurring_run_in_progress || !m_run_handed_over || recurring_operation_registered)
        return;
    RecurringJson result = RecurringJson::object();
    result["cancelled"] = false;
    result["worker_failed"] = true;
    result["errors"] = 1;
    result["first_error"] = "The run ended without reporting its result.";
    result["recurring_run"] = true;
    result["recurring_due"] = _recurring_run_due_iso.toStdString();
    _finish_recurring_operation(result);
}

}  // namespace tidyfold
