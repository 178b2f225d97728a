#pragma once
// Background operations: the per-tab operation registry, the worker runner,
// stop requests and shutdown, the log and status bar, and the busy lock over
// the window's controls.
//
// Threads and lifetime. Operations lives on the GUI thread. A worker thread
// started by run_worker is detached and holds only what it owns plus shared
// pointers: the registry core (for _is_current_operation), the UISignals hub
// and its cancel event. Destroying the window (and this object) while a worker
// runs is therefore safe; the worker's later emissions and its hand-over reach
// nobody and are dropped. At process end call leave_process_if_workers_running()
// so that static destructors never run under a live worker. Other detached
// threads count as workers by starting through platform::start_detached_worker
// (or holding a platform::RunningWorkerGuard).
//
// Wiring. The window connects its Stop button to stop_current_operation.
// The constructor connects the hub's log, status and stop_btn signals
// to _log, _set_status and _set_stop_button_enabled, and the application's
// aboutToQuit to _prepare_for_shutdown; the window must not connect them again.
// The window hands over the widgets this object writes or locks with
// set_status_widgets() and set_lock_widgets(), the current tab key with
// set_current_tab_key_hook(), and each feature's enabled-state rule with
// add_contextual_sync() (run in the order added) and set_recurring_sync().
#include "ops/cancel_event.h"
#include "ops/ui_signals.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTextEdit;
class QWidget;

namespace tidyfold {

class FfmpegProcesses;
class PostSortLoading;

// The record of one registered operation.
struct OperationState {
    qint64 id = 0;
    CancelEvent cancel;
    QString label;
    bool stop_requested = false;
    QString current_status;
    bool lock_ui = true;
};

// Tab key to OperationState, at most one entry per key, in insertion order:
// replacing a present key keeps its place; a removed key registered again goes last.
class OperationRegistry {
public:
    OperationState *find(const QString &tab_key);
    const OperationState *find(const QString &tab_key) const;
    void put(const QString &tab_key, OperationState state);
    bool remove(const QString &tab_key);
    bool empty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }
    QStringList keys() const;
    std::vector<std::pair<QString, OperationState>> &entries() { return m_entries; }
    const std::vector<std::pair<QString, OperationState>> &entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, OperationState>> m_entries;
};

// Creates the signal hub with shared ownership. The last owner may be a worker
// thread; the hub is then deleted later on its own (GUI) thread.
std::shared_ptr<UISignals> make_ui_signals();

class Operations : public QObject {
    Q_OBJECT
public:
    using WorkFn = std::function<QVariant(const CancelEvent &)>;
    using DoneSignal = void (UISignals::*)(const QVariant &);
    using ErrorResultFactory = std::function<QVariant(const QString &error_text)>;

    explicit Operations(std::shared_ptr<UISignals> signals = make_ui_signals(), QObject *parent = nullptr);
    ~Operations() override;

    UISignals *signals() const { return m_signals.get(); }
    // For work functions and other threads that emit on the hub.
    std::shared_ptr<UISignals> shared_signals() const { return m_signals; }

    // --- registry and worker runner (GUI thread unless noted) ---
    // A null done_signal runs the work without a result signal. A failed run logs
    // "<label> failed: <error>" in red and leaves that text on the status line;
    // a thread that cannot start does the same, unregisters and returns false.
    bool run_worker(const QString &label, WorkFn fn, DoneSignal done_signal, const QString &tab_key = {},
                    bool emit_done_on_cancel = false, bool lock_ui = true,
                    ErrorResultFactory error_result_factory = {});
    std::pair<CancelEvent, std::optional<qint64>> _start_operation(const QString &tab_key, const QString &label,
                                                                   bool lock_ui = true);
    bool _is_current_operation(const QString &tab_key, qint64 op_id) const;  // any thread
    void _finish_operation(const QString &tab_key, qint64 op_id);

    const OperationRegistry &_active_operations() const;
    const OperationState *operation(const QString &tab_key) const;
    bool has_operation(const QString &tab_key) const { return operation(tab_key) != nullptr; }
    bool any_operation() const { return !_active_operations().empty(); }
    // Busy: at least one registered operation locks the window's controls.
    bool is_busy() const;
    qint64 _op_counter() const;
    // Worker threads of this process that have not ended yet: those of run_worker
    // and every other thread counted by platform/worker_threads.h.
    static int running_workers();

    // --- stop requests and shutdown ---
    void stop_current_operation();
    void stop_operation(const QString &tab_key);
    void _prepare_for_shutdown();
    bool _shutdown_prepared() const { return m_shutdown_prepared; }
    // Set once by _prepare_for_shutdown, never cleared; tested by workers.
    CancelEvent _shutdown_requested() const { return m_shutdown_requested; }
    // The running ffmpeg processes, shared with the workers that start them.
    std::shared_ptr<FfmpegProcesses> ffmpeg_processes() const { return m_ffmpeg; }

    // --- log, status bar and progress texts ---
    QString _stop_requested_status_message(const QString &tab_key, const OperationState *state = nullptr) const;
    QString _active_stop_requested_status_message() const;
    // Maps loop progress onto a band of the bar and emits `status`. Any thread.
    static void _emit_operation_progress(UISignals &signals, const QString &label, qint64 current, qint64 total,
                                         int start_pct = 5, int end_pct = 95);
    static std::optional<int> _operation_progress_percent(qint64 current, qint64 total, int start_pct = 5,
                                                          int end_pct = 95);

    // --- busy lock and stop-button sync ---
    void _sync_status_stop_button();
    void _sync_operation_locked_controls();
    void _sync_contextual_action_states();
    // For the contextual rules that follow one tab key: enables each widget that
    // exists exactly when no operation is registered under tab_key (the Sort
    // tab's "Reset All Options"; the Organizer's browse, reset and rules area).
    void sync_enabled_while_idle(const QString &tab_key, const QList<QWidget *> &widgets) const;

    // --- wiring by the window ---
    void set_status_widgets(QTextEdit *log_box, QLabel *status_text, QProgressBar *progress,
                            QPushButton *status_stop_btn);
    void set_lock_widgets(QWidget *loaded_page, QTabWidget *tabs, QWidget *central_widget, QStatusBar *status_bar);
    void set_current_tab_key_hook(std::function<QString()> hook) { m_current_tab_key = std::move(hook); }
    void add_contextual_sync(std::function<void()> sync) { m_contextual_syncs.push_back(std::move(sync)); }
    void set_recurring_sync(std::function<void()> sync) { m_recurring_sync = std::move(sync); }
    // The post-sort loading overlay and loading window, or null before the window sets one up.
    void set_post_sort_loading(PostSortLoading *loading);
    PostSortLoading *post_sort_loading() const;

public Q_SLOTS:
    void _log(const QString &message, const QString &color = QStringLiteral("#3A2A21"));
    void _set_status(const QString &text, int progress);
    void _set_stop_button_enabled(const QString &tab_key, bool enabled);

protected:
    // Keeps Ctrl+Tab and Ctrl+Shift+Tab from switching tabs while the tab bar is locked.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Starts a detached thread running body; throws when the thread cannot start.
    virtual void start_detached_thread(std::function<void()> body);

private:
    // _finish_operation; when the run failed, the failure stays on the status
    // line in place of "Ready".
    void finish_operation(const QString &tab_key, qint64 op_id, const QString &failure);

    struct Core;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<UISignals> m_signals;
    std::shared_ptr<FfmpegProcesses> m_ffmpeg;
    CancelEvent m_shutdown_requested;
    bool m_shutdown_prepared = false;

    QPointer<QTextEdit> m_log_box;
    QPointer<QLabel> m_status_text;
    QPointer<QProgressBar> m_progress;
    QPointer<QPushButton> m_status_stop_btn;
    QPointer<QWidget> m_loaded_page;
    QPointer<QTabWidget> m_tabs;
    QPointer<QWidget> m_central_widget;
    QPointer<QStatusBar> m_status_bar;
    std::function<QString()> m_current_tab_key;
    std::vector<std::function<void()>> m_contextual_syncs;
    std::function<void()> m_recurring_sync;
    QPointer<PostSortLoading> m_loading;
};

// Call when the event loop has returned and shutdown was prepared: if a worker
// thread is still running, ends the process at once with exit_code (flushing the
// standard streams) so that no destructor runs under it; otherwise returns.
void leave_process_if_workers_running(int exit_code);

}  // namespace tidyfold
