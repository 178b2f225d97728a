/*
 * Links the recurring scheduler to the window. A repeating timer asks the scheduler to check for a
 * due run, and the scheduler reaches the settings, log, notifications, folder display and sort
 * engine through callbacks set up in the constructor. The schedule is a JSON record in the shared
 * settings: the editor replaces it, and the status line and buttons are derived from it.
 * _sync_recurring_operation_ui() updates those widgets and ends by applying the lock that holds
 * during a scheduled run. No checks take place by timer until _initialize_recurring_operation()
 * has been called.
 */
#include "ui/recurring/recurring_feature.h"

#include "app/constants.h"
#include "app/settings.h"
#include "app/tab_keys.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "sorting/sort_operation_spec.h"
#include "ui/recurring/recurring_schedule_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <exception>

namespace tidyfold {

namespace {

// Dynamic property that holds a widget's enabled state from before the lock. If it is absent, the
// widget is not locked by this code.
const char *const LOCK_PROPERTY = "_recurring_original_enabled";

// Library folders compared as absolute, cleaned paths. Letter case counts and
// a backslash is a name character: on this file system both name other folders.
QString comparable_folder(const QString &path)
{
    // For example "/data/x/../photos/" and " /data/photos" both become "/data/photos". Symbolic
    // links are not resolved, so a link and its target count as two folders.
    return QDir::cleanPath(QFileInfo(path.trimmed()).absoluteFilePath());
}

// May be called repeatedly with the same value. A second lock keeps the state remembered first,
// and an unlock without a remembered state does nothing, so it cannot enable a widget that other
// code has disabled. A button that was disabled before the lock is disabled again after it.
void apply_lock(QWidget *widget, bool locked)
{
    if (!widget)
        return;
    const QVariant remembered = widget->property(LOCK_PROPERTY);
    if (locked) {
        // The widget's own state, not isEnabled(): a parent disabled by another
        // lock at this moment must not be remembered as this widget's state.
        if (!remembered.isValid())
            widget->setProperty(LOCK_PROPERTY, !widget->testAttribute(Qt::WA_ForceDisabled));
        widget->setEnabled(false);
    } else if (remembered.isValid()) {
        widget->setEnabled(remembered.toBool());
        // An invalid value removes the property, so that the next lock remembers the state of that
        // moment and not this old one.
        widget->setProperty(LOCK_PROPERTY, QVariant());
    }
}

// Clears the editor flag however the modal loop ends.
struct EditorOpenGuard {
    // Held by reference, so the flag's owner has to outlive the guard.
    bool &flag;
    explicit EditorOpenGuard(bool &f) : flag(f) { flag = true; }
    ~EditorOpenGuard() { flag = false; }
};

}  // namespace

// The callbacks capture this object and read its context and hooks when called. Both members are
// declared before m_scheduler and are therefore already constructed when the scheduler receives
// the callbacks; keep that order in the class.
RecurringOperations::RecurringOperations(FeatureContext context, RecurringHooks hooks, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_hooks(std::move(hooks)), m_scheduler([this] {
          RecurringSchedulerHooks h;
          // The written return type makes this hand out the shared record itself. Without it the
          // lambda would return a copy, and the scheduler's changes would not reach the settings.
          h.settings = [this]() -> RecurringJson & { return settings(); };
          h.save_settings = [this] {
              if (m_context.settings)
                  m_context.settings->_save_settings();
          };
          h.sync_ui = [this] { _sync_recurring_operation_ui(); };
          h.log = [this](const QString &text, const QString &color) { log(text, color); };
          h.notify = [this](const QString &title, const QString &message, const QString &level) {
              return _notify_recurring_operation(title, message, level);
          };
          h.shutdown_prepared = [this] { return m_context.ops && m_context.ops->_shutdown_prepared(); };
          h.operations_running = [this] { return m_context.ops && m_context.ops->any_operation(); };
          h.normalize_operation = [](const RecurringJson &operation) {
              return _normalized_sort_operation_spec(operation);
          };
          h.present_root = [this](const RecurringJson &schedule) { return _present_recurring_operation_root(schedule); };
          h.start_run = [this](const RecurringJson &spec, bool compress_only) {
              // Picks the entry by reference at call time, so hooks filled in after construction
              // are used too. An unset entry gives false, just like one that refuses to start.
              const auto &start = compress_only ? m_hooks.compress_folder_only : m_hooks.sort_folder_by_mode;
              return start && start(spec);
          };
          h.now = [this] { return now(); };
          return h;
      }())
{
}

RecurringJson &RecurringOperations::settings() const { return m_context.settings->settings(); }

void RecurringOperations::log(const QString &text, const QString &color) const
{
    if (m_context.signals)
        Q_EMIT m_context.signals->log(text, color);
}

// The scheduler's clock callback leads here as well, so the editor and the scheduler reckon with
// the same time.
LocalDateTime RecurringOperations::now() const { return m_hooks.now ? m_hooks.now() : local_now(); }

// ---------------------------------------------------------------- timer

void RecurringOperations::_initialize_recurring_operation()
{
    // The timer belongs to the window if there is one, and to this object otherwise. The
    // connection is tied to this object in both cases, so no check is called after its
    // destruction.
    QObject *owner = m_context.window ? static_cast<QObject *>(m_context.window) : this;
    _recurring_operation_timer = new QTimer(owner);
    _recurring_operation_timer->setInterval(30000);
    connect(_recurring_operation_timer, &QTimer::timeout, this, [this] { _check_recurring_operation(); });
    _recurring_operation_timer->start();
    _sync_recurring_operation_ui();
    // An early first check after 1.5 seconds, so that a run already due at start does not wait for
    // the first 30-second tick.
    QTimer::singleShot(1500, this, [this] { _check_recurring_operation(); });
}

// Returns true only if the folder exists and was announced; on false neither signal has been sent.
bool RecurringOperations::_present_recurring_operation_root(const RecurringJson &schedule)
{
    if (!schedule.is_object())
        return false;
    const QString root =
        recurring_text(recurring_field(_normalized_sort_operation_spec(recurring_field(schedule, "operation")), "root"))
            .trimmed();
    // Also catches a folder that has since been moved or deleted, or whose drive is not connected.
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return false;
    const QString current = m_context.library_root ? m_context.library_root().trimmed() : QString();
    // A mere difference in spelling, such as a trailing slash, does not count as another folder.
    // This signal precedes the next one, so directly connected receivers switch the folder before
    // the page is presented.
    if (current.isEmpty() || comparable_folder(current) != comparable_folder(root))
        Q_EMIT scheduledFolderChosen(root);
    Q_EMIT scheduledFolderPresented(root);
    return true;
}

// ---------------------------------------------------------------- status and lock

bool RecurringOperations::_notify_recurring_operation(const QString &title, const QString &message,
                                                      const QString &level)
{
    if (!m_hooks.show_tray_message)
        return false;
    const QString kind = level.trimmed().toLower();
    // Any other level, an empty one included, is shown as information.
    const QSystemTrayIcon::MessageIcon icon = kind == QLatin1String("warning")    ? QSystemTrayIcon::Warning
                                              : kind == QLatin1String("critical") ? QSystemTrayIcon::Critical
                                                                                  : QSystemTrayIcon::Information;
    // An exception from the hook counts as a message not shown, so a failed notification does not
    // interrupt the run or the saving that caused it.
    try {
        return m_hooks.show_tray_message(title.isEmpty() ? APP_NAME : title, message, icon, 10000);
    } catch (...) {
        return false;
    }
}

bool RecurringOperations::recurring_operation_registered() const
{
    if (!m_context.ops)
        return false;
    // A recurring operation is known by its label alone. "Recurring sort" matches in any letter
    // case, while "Recurring" by itself does not, because the space must follow. Changing such
    // labels elsewhere would therefore break the lock.
    for (const auto &entry : m_context.ops->_active_operations().entries())
        if (entry.second.label.trimmed().toLower().startsWith(QLatin1String("recurring ")))
            return true;
    return false;
}

bool RecurringOperations::_recurring_execution_is_busy() const
{
    // Either sign is enough, so the lock also holds while the scheduler's flag and the registered
    // operation do not agree.
    return m_scheduler._recurring_run_in_progress || recurring_operation_registered();
}

void RecurringOperations::_sync_recurring_execution_lock()
{
    const bool locked = _recurring_execution_is_busy();
    apply_lock(m_hooks.loaded_page, locked);
    // Sent on every sync, not just on a change, so receivers must cope with the same value several
    // times in a row.
    Q_EMIT executionLockApplied(locked);
    apply_lock(m_hooks.btn_help, locked);
    apply_lock(m_hooks.btn_about, locked);
    apply_lock(m_hooks.btn_contact, locked);
}

void RecurringOperations::_sync_recurring_operation_ui()
{
    // A scheduled run whose operation is gone without a result reaching the
    // bookkeeping is booked as failed here (this runs whenever the registry changes).
    m_scheduler._release_run_without_result(recurring_operation_registered());

    // Read after the release above, so that a run booked as failed there already shows in the
    // widgets below.
    RecurringJson &record = settings();
    const bool has_last = _last_sort_operation(record).has_value();
    const RecurringJson *active = _active_recurring_operation(record);
    const RecurringJson *schedule = _recurring_operation_record(record);
    const bool busy = m_context.ops && m_context.ops->any_operation();
    const bool recurring_busy = _recurring_execution_is_busy();

    if (QPushButton *button = m_hooks.btn_recurring) {
        // This button is not among the widgets locked below, so the recurring state has to be
        // tested here.
        button->setEnabled(!busy && !recurring_busy);
        button->setToolTip(!schedule ? QStringLiteral("View recurring operations, or create one after completing Sort "
                                                      "or Compress Only.")
                                     : QStringLiteral("View and edit the saved %1 recurring schedule.")
                                           .arg(active ? QStringLiteral("active") : QStringLiteral("inactive")));
    }
    // Asked for on every sync instead of being stored, because the hook may be unset or return no
    // button.
    if (QPushButton *button = m_hooks.recurring_operation_btn ? m_hooks.recurring_operation_btn() : nullptr) {
        // Needs something to work on: a saved schedule, or a completed operation to make one from.
        // If both exist, the schedule wins and the button offers editing.
        button->setEnabled((has_last || schedule) && !busy);
        button->setText(schedule ? QStringLiteral("Edit recurring operation...")
                                 : QStringLiteral("Make the last operation recurring..."));
        button->setToolTip(schedule    ? QStringLiteral("Review and edit the saved recurring schedule.")
                           : has_last ? QStringLiteral("Review the last completed operation and create its recurring "
                                                       "schedule.")
                                      : QStringLiteral("Complete a Sort or Compress Only operation first."));
    }
    if (QLabel *label = m_hooks.recurring_operation_status) {
        if (!schedule) {
            label->clear();
            label->setToolTip(QString());
            label->hide();
        } else {
            const OperationState *sorting =
                m_context.ops ? m_context.ops->operation(SORTING_TAB_KEY) : nullptr;
            const RecurringJson operation = _normalized_sort_operation_spec(recurring_field(*schedule, "operation"));
            const QString text =
                recurring_status_text(*schedule, operation, recurring_busy, sorting && sorting->stop_requested);
            label->setTextFormat(Qt::PlainText);  // folder names and result texts are outside text
            label->setText(text);
            label->setToolTip(text);  // the line is clipped in a narrow window
            label->show();
        }
    }
    _sync_recurring_execution_lock();
}

// ---------------------------------------------------------------- the editor

void RecurringOperations::show_recurring_operation_dialog()
{
    RecurringJson &record_settings = settings();
    const RecurringJson *stored = _recurring_operation_record(record_settings);
    // A copy, because the settings may change while the dialog is open, for instance through a
    // timer check.
    const RecurringJson current = stored ? *stored : RecurringJson::object();
    // The schedule's own operation comes before the last completed one. Editing the times of a
    // schedule therefore does not swap its operation for a sort done since.
    std::optional<RecurringJson> operation_spec;
    if (recurring_field(current, "operation").is_object())
        operation_spec = current["operation"];
    else
        operation_spec = _last_sort_operation(record_settings);
    if (!operation_spec) {
        _show_info(m_context.window, QStringLiteral("No recurring operation yet"),
                   QStringLiteral("No recurrence has been created. Complete a Sort or Compress Only operation, then "
                                  "use Make the last operation recurring on the Sorting tab."));
        return;
    }

    RecurringScheduleDialog dialog(m_context.window, current, *operation_spec, now());
    int result = QDialog::Rejected;
    {
        // The timer keeps firing during the modal loop, and this flag tells the scheduler that the
        // editor is open. The inner block ends the guard before anything is saved or reported.
        EditorOpenGuard guard(m_scheduler._recurring_editor_open);
        result = _exec_centered_popup(&dialog, m_context.window);
    }
    if (result != QDialog::Accepted)
        return;

    // Taken again because the dialog may have been open for a long time; the new record must be
    // reckoned from the moment of saving.
    const LocalDateTime save_time = now();
    // Stopping also arrives as an accepted dialog, so it is handled before the entered values are
    // used.
    if (dialog.stop_requested()) {
        settings()[RECURRING_OPERATION_KEY] = stopped_recurring_record(current, save_time);
        if (m_context.settings)
            m_context.settings->_save_settings();
        _sync_recurring_operation_ui();
        log(QStringLiteral("Recurring Tidyfold operation stopped."), COLOR_NOTE);
        _notify_recurring_operation(QStringLiteral("Recurring operation stopped"),
                                    QStringLiteral("The recurring operation was stopped. No further runs are scheduled."),
                                    QStringLiteral("warning"));
        return;
    }

    // Built from the copy taken before the dialog, the entered values and the normalized
    // operation. Nothing is stored yet.
    const RecurringEditorRecord out = build_recurring_editor_record(
        dialog.values(), current, _normalized_sort_operation_spec(*operation_spec), save_time);
    // If, say, the schedule ends on 10 March and its first run would fall on 12 March, there is no
    // run to plan. The method leaves before storing, so an earlier schedule stays as it was.
    if (!out.first_occurrence) {
        _show_warning(m_context.window, QStringLiteral("Schedule has no run date"),
                      QStringLiteral("The first run would occur after the selected end date. Choose a later end date."));
        return;
    }
    // The record goes into the settings before the sync, which reads it back for the status line
    // and the buttons.
    settings()[RECURRING_OPERATION_KEY] = out.record;
    if (m_context.settings)
        m_context.settings->_save_settings();
    _sync_recurring_operation_ui();
    log(QStringLiteral("Recurring operation scheduled. Next run: ") + recurring_due_text(*out.first_occurrence) +
            QLatin1Char('.'),
        COLOR_SUCCESS);
}

}  // namespace tidyfold
