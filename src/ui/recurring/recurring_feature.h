#pragma once
// The window's side of the recurring schedule: the 30-second check timer, the
// header status line and the two recurring buttons, the lock that keeps the
// library page and the header buttons disabled while a scheduled run executes,
// notification-area messages, showing the schedule's folder before a run, and
// the schedule editor. The decisions themselves live in recurring/.
#include "recurring/recurring_scheduler.h"
#include "ui/common/feature.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace tidyfold {

// What the feature needs of the window; the shell fills it. What the feature
// has done that others act on is announced by its signals.
struct RecurringHooks {
    // Header widgets and the Sort tab's button (each may be absent).
    QPointer<QPushButton> btn_recurring, btn_help, btn_about, btn_contact;
    QPointer<QWidget> loaded_page;
    QPointer<QLabel> recurring_operation_status;
    std::function<QPushButton *()> recurring_operation_btn;
    // A notification-area message; false when there is no notification area.
    std::function<bool(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon, int ms)>
        show_tray_message;
    // The sort engine's entries, called with the recurring flag.
    std::function<bool(const RecurringJson &spec)> sort_folder_by_mode;
    std::function<bool(const RecurringJson &spec)> compress_folder_only;
    // The local clock; the real one when unset.
    LocalClock now;
};

class RecurringOperations : public QObject, public Feature {
    Q_OBJECT
public:
    RecurringOperations(FeatureContext context, RecurringHooks hooks, QObject *parent = nullptr);

    RecurringHooks &hooks() { return m_hooks; }

Q_SIGNALS:
    // The lock of the library page and header buttons was applied again
    // ("Check Updates", which asks _recurring_execution_is_busy(), follows it).
    void executionLockApplied(bool locked);
    // A scheduled run's folder `root` differs from the library folder shown:
    // it is to be shown instead (folder field, caches, size chart, organizer's
    // folder), without being stored as the saved folder.
    void scheduledFolderChosen(const QString &root);
    // The scheduled run's folder is about to run: the library page is to be
    // shown with `root` in its folder bar.
    void scheduledFolderPresented(const QString &root);

public:
    RecurringScheduler &scheduler() { return m_scheduler; }

    // ---- Feature ----
    void start() override { _initialize_recurring_operation(); }
    void sync_enabled_states() override { _sync_recurring_operation_ui(); }
    bool shows_media_browser() const override { return false; }

    // ---- timer and check ----
    void _initialize_recurring_operation();
    void _check_recurring_operation() { m_scheduler._check_recurring_operation(); }
    bool _present_recurring_operation_root(const RecurringJson &schedule);
    // The sort engine's done handler hands every scheduled run's result here.
    void _finish_recurring_operation(const RecurringJson &result) { m_scheduler._finish_recurring_operation(result); }
    bool recurring_run_in_progress() const { return m_scheduler._recurring_run_in_progress; }
    QString recurring_run_due_iso() const { return m_scheduler._recurring_run_due_iso; }

    // ---- status, buttons, lock, notifications ----
    bool _notify_recurring_operation(const QString &title, const QString &message,
                                     const QString &level = QStringLiteral("information"));
    bool _recurring_execution_is_busy() const;
    void _sync_recurring_execution_lock();
    void _sync_recurring_operation_ui();

    // ---- the editor ----
    void show_recurring_operation_dialog();

    QTimer *_recurring_operation_timer = nullptr;

private:
    RecurringJson &settings() const;
    void log(const QString &text, const QString &color) const;
    LocalDateTime now() const;
    bool recurring_operation_registered() const;

    FeatureContext m_context;
    RecurringHooks m_hooks;
    RecurringScheduler m_scheduler;
};

}  // namespace tidyfold
