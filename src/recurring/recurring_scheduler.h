#pragma once
// The clock of the recurring schedule and the booking of its runs: the check
// that the window's 30-second timer calls (end rules, first next run, folder
// gone, missed runs and one catch-up run, the start of a due run), the step of
// the schedule to its next occurrence, and the bookkeeping of a run's result.
// Qt Core only: the window hands in what it does through hooks, the clock is
// injectable, and everything runs on the GUI thread.
#include "recurring/recurring_record.h"

#include <QString>
#include <functional>

namespace tidyfold {

struct RecurringSchedulerHooks {
    // The settings record (the schedule lives under "recurring_sort_operation").
    std::function<RecurringJson &()> settings;
    std::function<void()> save_settings;
    // The header status line, the two recurring buttons and the execution lock.
    std::function<void()> sync_ui;
    std::function<void(const QString &text, const QString &color)> log;
    // A notification-area message; level "information", "warning" or "critical".
    std::function<bool(const QString &title, const QString &message, const QString &level)> notify;
    std::function<bool()> shutdown_prepared;
    // Some operation of any tab is registered.
    std::function<bool()> operations_running;
    // The operation in its normal form (operation "sort" or "compress_only", absolute root).
    std::function<RecurringJson(const RecurringJson &operation)> normalize_operation;
    // Shows the schedule's folder as the library folder before a run.
    std::function<bool(const RecurringJson &schedule)> present_root;
    // Starts the engine with the recurring flag; true when its worker started.
    std::function<bool(const RecurringJson &operation, bool compress_only)> start_run;
    // The local clock; the real one when unset.
    LocalClock now;
};

class RecurringScheduler {
public:
    explicit RecurringScheduler(RecurringSchedulerHooks hooks);

    // The timer's slot: at most one of nothing, ending the schedule, giving it
    // its first next run, reporting a gone folder, reporting missed runs and
    // starting one catch-up run, or starting the due run.
    void _check_recurring_operation();
    // Moves next_run past the present moment (or ends the schedule at its end
    // date), stores and saves. True when the schedule ended.
    bool _advance_recurring_schedule(RecurringJson &schedule);
    // Books the result of a scheduled run (the sort engine's done handler calls it).
    void _finish_recurring_operation(const RecurringJson &result);
    // Called whenever the operation registry changes: when the run this object
    // started is no longer registered and no result reached the bookkeeping,
    // the occurrence is booked as failed and the in-progress flag released.
    void _release_run_without_result(bool recurring_operation_registered);

    bool _recurring_run_in_progress = false;
    QString _recurring_run_due_iso;
    bool _recurring_editor_open = false;

private:
    RecurringJson &settings() const;
    RecurringJson *active_schedule() const;
    LocalDateTime now() const;
    void store_and_save(RecurringJson &schedule);
    void log(const QString &text, const QString &color) const;
    void notify(const QString &title, const QString &message, const QString &level) const;
    // One look at the schedule: it ends, is planned (again), skips its due
    // occurrence or starts it, in that order of precedence.
    struct DueRun;
    void check(RecurringJson &schedule);
    bool end_when_run_count_reached(RecurringJson &schedule, const LocalDateTime &now_value);
    bool end_when_end_date_passed(RecurringJson &schedule, const LocalDateTime &now_value,
                                  const std::optional<LocalDateTime> &next_run);
    bool replan_when_clock_changed(RecurringJson &schedule, const LocalDateTime &now_value,
                                   const LocalDateTime &next_run);
    void skip_run_without_folder(RecurringJson &schedule, const DueRun &due, const LocalDateTime &now_value);
    void start_due_run(RecurringJson &schedule, const DueRun &due, const LocalDateTime &now_value);
    void finish(RecurringJson &schedule, const RecurringJson &result, const QString &due_iso);
    // A stored value that cannot be read ends the schedule once, with a clear message.
    void end_unreadable_schedule(const QString &error);

    RecurringSchedulerHooks m_hooks;
    bool m_run_handed_over = false;
};

}  // namespace tidyfold
