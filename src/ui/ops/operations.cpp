/*
 * Runs work on detached threads and shows its state through the stop button, log, status line and
 * control lock. run_worker registers a run under its tab key and starts the thread, which reports
 * through the shared signal hub and finally posts a call that unregisters the run on the GUI
 * thread. Registry entries are added and removed under a mutex, because workers read them to learn
 * whether their id is still current. Stopping is cooperative: a request sets the run's cancel
 * event, and the entry stays until the worker hands over. Button and lock states are recomputed
 * from the registry on each stop_btn signal.
 */
#include "ui/ops/operations.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "ops/ffmpeg_processes.h"
#include "ops/json_record.h"
#include "ops/operation_progress.h"
#include "ui/ops/post_sort_loading.h"
#include "platform/worker_threads.h"

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTime>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace tidyfold {

namespace {

// Fallback text color of _log for an invalid color name; the same value is the default argument of
// _log.
const QString COLOR_DEFAULT = QStringLiteral("#3A2A21");
// Dynamic property that holds a widget's own enabled state while the busy lock is on. When it is
// not set, the lock does not hold the widget.
const char *const BUSY_PROPERTY = "_busy_original_enabled";

// Rethrows the stored exception to get its type back: a std::exception gives its what() text, read
// in the local 8-bit encoding, and anything else gives a fixed text.
QString failure_text(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The cancelled record: the factory's value with `cancelled` set to true. A
// JSON record or a value that converts to a QVariantMap gets the key (the
// latter converted back to its own type when Qt knows how); anything else
// gives {cancelled: true}.
QVariant cancelled_record(const Operations::ErrorResultFactory &factory, const QString &error_text)
{
    QVariantMap plain{{QStringLiteral("cancelled"), true}};
    if (!factory)
        return plain;
    QVariant value;
    // A factory that throws must not hide the cancellation, so the plain record takes the place of
    // its result.
    try {
        value = factory(error_text);
    } catch (...) {
        return plain;
    }
    if (!value.isValid() || value.isNull())
        return plain;
    // JSON records stay JSON: an object gets the key and is wrapped again, while an array or a
    // scalar cannot carry a key and gives the plain record.
    if (value.metaType() == QMetaType::fromType<nlohmann::ordered_json>()) {
        nlohmann::ordered_json record = value.value<nlohmann::ordered_json>();
        if (!record.is_object())
            return plain;
        record["cancelled"] = true;
        return json_variant(std::move(record));
    }
    if (value.metaType() != QMetaType::fromType<QVariantMap>() && !value.canConvert<QVariantMap>())
        return plain;
    QVariantMap map = value.toMap();
    map.insert(QStringLiteral("cancelled"), true);
    const QMetaType own = value.metaType();
    // Converting back gives the receiver the type the factory produced. If that conversion fails,
    // the map is returned and still carries the key.
    if (own != QMetaType::fromType<QVariantMap>()
        && QMetaType::canConvert(QMetaType::fromType<QVariantMap>(), own)) {
        QVariant back = QVariant::fromValue(map);
        if (back.convert(own))
            return back;
    }
    return map;
}

bool contains_ci(const QString &text, const char *needle)
{
    return text.contains(QLatin1String(needle), Qt::CaseInsensitive);
}

}  // namespace

// ---------------------------------------------------------------- registry

OperationState *OperationRegistry::find(const QString &tab_key)
{
    // The pointer returned refers into the vector, so adding a new key or removing an entry can
    // invalidate it; look the entry up again after either.
    for (auto &[key, state] : m_entries)
        if (key == tab_key)
            return &state;
    return nullptr;
}

const OperationState *OperationRegistry::find(const QString &tab_key) const
{
    // The other overload only searches, so casting constness away lets both share one loop without
    // a write.
    return const_cast<OperationRegistry *>(this)->find(tab_key);
}

void OperationRegistry::put(const QString &tab_key, OperationState state)
{
    // Assignment replaces the whole state, so a stop request or status text of the older run does
    // not carry over to the new one.
    if (OperationState *present = find(tab_key))
        *present = std::move(state);
    else
        m_entries.emplace_back(tab_key, std::move(state));
}

bool OperationRegistry::remove(const QString &tab_key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == tab_key) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

QStringList OperationRegistry::keys() const
{
    QStringList out;
    for (const auto &entry : m_entries)
        out << entry.first;
    return out;
}

// What a worker shares with the GUI thread: the registry and its lock.
struct Operations::Core {
    // Protects the entries while the GUI thread adds or removes one and a worker calls is_current.
    // Reads on the GUI thread go without it, since the entries change on that same thread.
    mutable QMutex lock;
    OperationRegistry registry;
    // Last id handed out. The first run gets 1, so id 0 matches no run registered by
    // _start_operation.
    qint64 counter = 0;

    // False when the key is gone and also when a newer run has taken it over. If run 3 is replaced
    // by run 4 under the same key, is_current(key, 3) is false, and the late hand-over of run 3
    // leaves the entry of run 4 alone.
    bool is_current(const QString &tab_key, qint64 op_id) const
    {
        QMutexLocker locker(&lock);
        const OperationState *state = registry.find(tab_key);
        return state && state->id == op_id;
    }
};

std::shared_ptr<UISignals> make_ui_signals()
{
    // A QObject must not be deleted on a foreign thread while its own thread may be delivering
    // events to it, hence the deferred delete when the last reference goes elsewhere.
    return std::shared_ptr<UISignals>(new UISignals, [](UISignals *hub) {
        if (QThread::currentThread() == hub->thread())
            delete hub;
        else
            hub->deleteLater();
    });
}

Operations::Operations(std::shared_ptr<UISignals> signals, QObject *parent)
    : QObject(parent),
      m_core(std::make_shared<Core>()),
      m_signals(std::move(signals)),
      m_ffmpeg(std::make_shared<FfmpegProcesses>()),
      m_shutdown_requested(make_cancel_event())
{
    // A caller may pass null; the other methods use m_signals without testing it.
    if (!m_signals)
        m_signals = make_ui_signals();
    // These are automatic connections: an emission from a worker thread is queued to this object's
    // thread, so the slots touch widgets only there, while an emission on that thread runs the
    // slot at once.
    connect(m_signals.get(), &UISignals::log, this, &Operations::_log);
    connect(m_signals.get(), &UISignals::status, this, &Operations::_set_status);
    connect(m_signals.get(), &UISignals::stop_btn, this, &Operations::_set_stop_button_enabled);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Operations::_prepare_for_shutdown);
}

Operations::~Operations() = default;

const OperationRegistry &Operations::_active_operations() const { return m_core->registry; }

const OperationState *Operations::operation(const QString &tab_key) const
{
    if (tab_key.isEmpty())
        return nullptr;
    return m_core->registry.find(tab_key);
}

// A run started with lock_ui false stays registered and can be stopped, but does not count here.
bool Operations::is_busy() const
{
    for (const auto &entry : m_core->registry.entries())
        if (entry.second.lock_ui)
            return true;
    return false;
}

qint64 Operations::_op_counter() const { return m_core->counter; }

int Operations::running_workers() { return platform::running_worker_threads(); }

// Registers a run and returns its cancel event and id. An empty key registers nothing and gives a
// default CancelEvent and no id, so such a run can be neither stopped by key nor replaced.
std::pair<CancelEvent, std::optional<qint64>> Operations::_start_operation(const QString &tab_key,
                                                                           const QString &label, bool lock_ui)
{
    if (tab_key.isEmpty())
        return {CancelEvent(), std::nullopt};
    CancelEvent cancel = make_cancel_event();
    qint64 op_id = 0;
    {
        QMutexLocker locker(&m_core->lock);
        // A second start under the same key asks the older run to stop before put overwrites its
        // entry. The older thread holds its own copy of the cancel event, so it still sees the
        // request afterwards.
        if (OperationState *older = m_core->registry.find(tab_key))
            older->cancel->set();
        op_id = ++m_core->counter;
        OperationState state;
        state.id = op_id;
        state.cancel = cancel;
        state.label = label;
        state.lock_ui = lock_ui;
        m_core->registry.put(tab_key, std::move(state));
    }
    // Emitted after the lock is released: on the GUI thread the slots run at once, and one that
    // called _is_current_operation would deadlock on the non-recursive mutex.
    Q_EMIT m_signals->stop_btn(tab_key, true);
    return {cancel, op_id};
}

bool Operations::_is_current_operation(const QString &tab_key, qint64 op_id) const
{
    return m_core->is_current(tab_key, op_id);
}

void Operations::_finish_operation(const QString &tab_key, qint64 op_id)
{
    finish_operation(tab_key, op_id, QString());
}

// Ends a run on the GUI thread. A stale id skips the removal, so a replaced run cannot unregister
// its successor.
void Operations::finish_operation(const QString &tab_key, qint64 op_id, const QString &failure)
{
    if (tab_key.isEmpty())
        return;
    if (_is_current_operation(tab_key, op_id)) {
        {
            QMutexLocker locker(&m_core->lock);
            m_core->registry.remove(tab_key);
        }
        // Emitted after the removal, so that the sync it triggers finds the key free and lifts the
        // lock if no other locking run remains.
        Q_EMIT m_signals->stop_btn(tab_key, false);
    }
    // While another run is registered, the status line is left to that run. Only when the registry
    // is empty does it change to "Ready" or to the failure, and only if a stop button was set.
    if (m_core->registry.empty() && m_status_stop_btn) {
        m_status_stop_btn->setText(QStringLiteral("Stop"));
        Q_EMIT m_signals->status(failure.isEmpty() ? QStringLiteral("Ready") : failure, 0);
    }
}

void Operations::start_detached_thread(std::function<void()> body)
{
    // Detaching leaves no joinable std::thread behind, whose destructor would end the process. The
    // constructor throws if no thread can be started, and run_worker catches that.
    std::thread(std::move(body)).detach();
}

// Registers first and starts the thread second, so the worker finds its id current from the
// outset. A normal end delivers the result if the run is still current, a cancelled one only with
// emit_done_on_cancel, and a failed one delivers the factory's value if there is a factory. The
// return value tells only whether the thread started.
bool Operations::run_worker(const QString &label, WorkFn fn, DoneSignal done_signal, const QString &tab_key,
                            bool emit_done_on_cancel, bool lock_ui, ErrorResultFactory error_result_factory)
{
    auto [cancel, id] = _start_operation(tab_key, label, lock_ui);
    // A run without a key gets id 0, which is never compared, because each use is preceded by a
    // test of the key or of the optional id.
    const qint64 op_id = id.value_or(0);

    // Everything the thread touches is owned by it or shared by reference count.
    std::shared_ptr<Core> core = m_core;
    std::shared_ptr<UISignals> hub = m_signals;
    // Tested only inside the call posted to the GUI thread. A test on the worker could race with
    // the destruction of this object.
    QPointer<Operations> self(this);
    // Counted from before the thread starts until its last use of shared state.
    auto counted = std::make_shared<platform::RunningWorkerGuard>();
    // The lambda is mutable so that the captured function, factory and pointers can be cleared at
    // its end.
    auto body = [counted, core, hub, self, label, fn = std::move(fn), done_signal, tab_key, emit_done_on_cancel,
                 factory = std::move(error_result_factory), cancel = cancel, op_id]() mutable {
        UISignals *signals = hub.get();
        const auto emit_done = [signals, done_signal](const QVariant &value) {
            if (done_signal)
                (signals->*done_signal)(value);
        };
        QString failure;  // a failed run keeps its failure on the status line
        try {
            Q_EMIT signals->status(label + QStringLiteral("..."), 5);
            QVariant result = fn(cancel);
            // Tested after fn returns, so a request that arrives during its last step still counts
            // as a cancellation, even if the work was completed.
            if (is_cancelled(cancel)) {
                // With the flag, the result so far is delivered and the run is reported as
                // "stopped"; without it, the result is dropped and the run is reported as
                // "cancelled". _set_status lets both words through while a stop notice is showing.
                if (emit_done_on_cancel) {
                    emit_done(result);
                    Q_EMIT signals->log(label + QStringLiteral(" stopped."), COLOR_NOTE);
                    Q_EMIT signals->status(label + QStringLiteral(" stopped"), 0);
                } else {
                    Q_EMIT signals->log(label + QStringLiteral(" cancelled."), COLOR_NOTE);
                    Q_EMIT signals->status(QStringLiteral("Cancelled"), 0);
                }
            } else if (tab_key.isEmpty() || core->is_current(tab_key, op_id)) {
                // The id test covers a replacement that happens just after the cancel test: the
                // result of the replaced run is then dropped without a message.
                emit_done(result);
                Q_EMIT signals->status(label + QStringLiteral(" complete"), 100);
            }
        } catch (...) {
            const QString error_text = failure_text(std::current_exception());
            try {
                // An exception after a cancel request is treated as an effect of stopping. Its
                // text goes at most to the factory, not to the log.
                if (is_cancelled(cancel)) {
                    if (emit_done_on_cancel)
                        emit_done(cancelled_record(factory, error_text));
                    Q_EMIT signals->log(label + QStringLiteral(" cancelled."), COLOR_NOTE);
                    Q_EMIT signals->status(QStringLiteral("Cancelled"), 0);
                } else {
                    // Kept for the hand-over too, where finish_operation shows it in place of
                    // "Ready"; otherwise the status emitted here would soon be overwritten.
                    failure = label + QStringLiteral(" failed: ") + error_text;
                    Q_EMIT signals->log(failure, COLOR_FAILURE);
                    Q_EMIT signals->status(failure, 0);
                    // A throwing factory is ignored, since the failure is already reported and the
                    // hand-over below must still run. An exception that left the thread function
                    // would end the process.
                    if (factory) {
                        try {
                            emit_done(factory(error_text));
                        } catch (...) {
                        }
                    }
                }
            } catch (...) {
            }
        }
        // The hand-over is posted to the hub (alive while we hold it), behind
        // every emission above; it reaches the registry only if the operations
        // object still exists.
        if (!tab_key.isEmpty()) {
            // Queued, because a direct call would change the registry and widgets from the worker
            // thread. The id goes along so that finish_operation can recognize a run replaced in
            // the meantime.
            QMetaObject::invokeMethod(
                signals,
                [self, tab_key, op_id, failure] {
                    if (self)
                        self->finish_operation(tab_key, op_id, failure);
                },
                Qt::QueuedConnection);
        }
        // Release what the work captured before the thread counts as ended.
        fn = nullptr;
        factory = nullptr;
        // The raw pointer taken from the hub must not be used after this line. If this was the
        // last reference, the deferred delete is posted while the thread still counts as running.
        hub.reset();
        core.reset();
        // Must stay last: once the count drops, leave_process_if_workers_running may return and
        // let the process go on to its static destructors.
        counted->release();
    };

    try {
        start_detached_thread(std::move(body));
    } catch (...) {
        // The thread never ran, so its cleanup happens here: the count is released, the failure
        // reported, and a registered run unregistered directly instead of through a posted call.
        counted->release();
        const QString failure = label + QStringLiteral(" failed: ") + failure_text(std::current_exception());
        Q_EMIT m_signals->log(failure, COLOR_FAILURE);
        Q_EMIT m_signals->status(failure, 0);
        if (id)
            finish_operation(tab_key, op_id, failure);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- stop and shutdown

void Operations::stop_current_operation()
{
    if (!m_tabs && !m_current_tab_key)
        return;
    // Without a hook the key is empty and nothing is stopped, even when tabs are set.
    const QString key = m_current_tab_key ? m_current_tab_key() : QString();
    if (!key.isEmpty())
        stop_operation(key);
}

// Only asks for a stop: the entry stays registered, and its lock stays on, until the worker hands
// over. A repeated request returns early, so the notice is logged once per run.
void Operations::stop_operation(const QString &tab_key)
{
    OperationState *state = m_core->registry.find(tab_key);
    if (!state || state->stop_requested)
        return;
    // Set before the signal, because the slot reads it to choose between "Stopping..." and "Stop".
    state->stop_requested = true;
    state->cancel->set();
    Q_EMIT m_signals->stop_btn(tab_key, false);
    // The slot above may have changed the registry; look the entry up again.
    state = m_core->registry.find(tab_key);
    // The state may be null by now; the message then uses the generic label.
    const QString message = _stop_requested_status_message(tab_key, state);
    if (m_status_stop_btn)
        m_status_stop_btn->setText(QStringLiteral("Stopping..."));
    // Keeps the bar where it is. A bar that was reset reports a value below its minimum, -1 for
    // the default range, which becomes 0 here.
    const int value = m_progress ? std::max(0, m_progress->value()) : 0;
    Q_EMIT m_signals->status(message, value);
    Q_EMIT m_signals->log(message, COLOR_NOTE);
}

// Asks every registered run to stop without waiting for the workers. The flag makes a second call
// do nothing, so an explicit call and the aboutToQuit signal can both occur.
void Operations::_prepare_for_shutdown()
{
    if (m_shutdown_prepared)
        return;
    m_shutdown_prepared = true;
    // Also reaches work that runs without a key, and so has no registry entry, provided that work
    // tests this event.
    m_shutdown_requested->set();
    for (auto &entry : m_core->registry.entries()) {
        try {
            if (entry.second.cancel)
                entry.second.cancel->set();
            entry.second.stop_requested = true;
        } catch (...) {
        }
    }
    // Comes after the cancel events, so that a worker whose ffmpeg process ends here already finds
    // its own event set.
    if (m_ffmpeg)
        m_ffmpeg->_terminate_active_ffmpeg_processes();
    if (m_loading)
        m_loading->_force_stop_post_sort_loading_ui();
}

// ---------------------------------------------------------------- log and status

void Operations::_log(const QString &message, const QString &color)
{
    // Messages that arrive before a box is set or after it was destroyed are dropped; the QPointer
    // becomes null in the second case.
    if (!m_log_box)
        return;
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // The color goes into an attribute, so only a valid color name is used; the
    // message is outside text (file names, error texts) and shown as plain text.
    const QString safe_color = QColor::isValidColorName(color) ? color : COLOR_DEFAULT;
    // Escaping comes first, or the break tags inserted next would be escaped as well. The
    // two-character line end is replaced before the single characters, so it yields one break and
    // not two.
    QString text = message.toHtmlEscaped();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    m_log_box->append(QStringLiteral("<span style='color:") + safe_color + QStringLiteral("'>[") + time
                      + QStringLiteral("] ") + text + QStringLiteral("</span>"));
}

void Operations::_set_status(const QString &text, int progress)
{
    int pct = std::clamp(progress, 0, 100);
    QString message = text.trimmed();
    QString lower = message.toLower();
    // Remembered before the stop notice can replace the text below, because that notice quotes the
    // latest sorting status.
    if (lower.startsWith(QLatin1String("sorting file "))) {
        if (OperationState *sorting = m_core->registry.find(SORTING_TAB_KEY))
            sorting->current_status = message;
    }
    const QString stop_message = _active_stop_requested_status_message();
    // While a run is stopping, ordinary progress texts are replaced by the stop notice. Texts that
    // contain "stopped", "cancelled" or "complete", or that are exactly "ready", report an end and
    // pass through.
    if (!stop_message.isEmpty() && !contains_ci(lower, "stopped") && !contains_ci(lower, "cancelled")
        && !contains_ci(lower, "complete") && lower != QLatin1String("ready")) {
        message = stop_message;
        // The bar does not move back while stopping: with the bar at 60 and an incoming 40, it
        // stays at 60.
        pct = std::max(m_progress ? m_progress->value() : 0, pct);
        lower = message.toLower();
    }
    if (m_status_text)
        m_status_text->setText(message);
    if (!m_progress)
        return;
    m_progress->setValue(pct);
    // QProgressBar replaces %p with the percentage. "Scanning" at 40 reads "Scanning (40%)"; at 0
    // or 100, or when the text already has a percent sign, the text stands alone, as sorting and
    // stop texts do.
    QString format;
    if (lower.isEmpty() || lower == QLatin1String("ready"))
        format = QStringLiteral("%p%");
    else if (lower.startsWith(QLatin1String("sorting file ")))
        format = message;
    else if (lower.contains(QLatin1String("stop requested")) || lower.startsWith(QLatin1String("stopping ")))
        format = message;
    else if (pct > 0 && pct < 100 && !message.contains(QLatin1Char('%')))
        format = message + QStringLiteral(" (%p%)");
    else
        format = message;
    m_progress->setFormat(format);
}

QString Operations::_stop_requested_status_message(const QString &tab_key, const OperationState *state) const
{
    QString label = state ? state->label : QString();
    if (label.isEmpty())
        label = QStringLiteral("Operation");
    if (tab_key != SORTING_TAB_KEY)
        return QStringLiteral("Stop requested. ") + label
               + QStringLiteral(" will stop after the current work finishes.");
    // Only the part after the first bar is quoted: "Sorting file 3 | a.jpg" gives "a.jpg". Without
    // a bar the whole status is used.
    QString detail = state ? state->current_status.trimmed() : QString();
    const int bar = detail.indexOf(QLatin1Char('|'));
    if (bar >= 0)
        detail = detail.mid(bar + 1).trimmed();
    const QString sentence = QStringLiteral("Stop requested. Sorting will stop after the current file finishes.");
    if (detail.isEmpty())
        return sentence;
    return sentence + QLatin1Char(' ') + detail;
}

QString Operations::_active_stop_requested_status_message() const
{
    // If several runs are stopping, the first in registry order supplies the text.
    for (const auto &[key, state] : m_core->registry.entries())
        if (state.stop_requested)
            return _stop_requested_status_message(key, &state);
    return QString();
}

std::optional<int> Operations::_operation_progress_percent(qint64 current, qint64 total, int start_pct,
                                                           int end_pct)
{
    // The qualifier selects the free function; the bare name would find this member and recurse.
    return tidyfold::_operation_progress_percent(current, total, start_pct, end_pct);
}

void Operations::_emit_operation_progress(UISignals &signals, const QString &label, qint64 current, qint64 total,
                                          int start_pct, int end_pct)
{
    tidyfold::_emit_operation_progress(signals, label, current, total, start_pct, end_pct);
}

// ---------------------------------------------------------------- busy lock and stop-button sync

void Operations::set_status_widgets(QTextEdit *log_box, QLabel *status_text, QProgressBar *progress,
                                    QPushButton *status_stop_btn)
{
    m_log_box = log_box;
    m_status_text = status_text;
    m_progress = progress;
    m_status_stop_btn = status_stop_btn;
}

void Operations::set_lock_widgets(QWidget *loaded_page, QTabWidget *tabs, QWidget *central_widget,
                                  QStatusBar *status_bar)
{
    m_loaded_page = loaded_page;
    // Taking the filter off the previous tab widget first keeps a replaced widget from still
    // sending its events here.
    if (m_tabs)
        m_tabs->removeEventFilter(this);
    m_tabs = tabs;
    if (m_tabs)
        m_tabs->installEventFilter(this);
    m_central_widget = central_widget;
    m_status_bar = status_bar;
}

void Operations::set_post_sort_loading(PostSortLoading *loading) { m_loading = loading; }

PostSortLoading *Operations::post_sort_loading() const { return m_loading.data(); }

// Both arguments are ignored: the signal may name a tab that is not in view, while the button
// describes the current one, so its state is read from the registry.
void Operations::_set_stop_button_enabled(const QString &, bool)
{
    _sync_status_stop_button();
}

void Operations::_sync_status_stop_button()
{
    if (!m_status_stop_btn)
        return;
    QString key;
    if (m_current_tab_key)
        key = m_current_tab_key();
    // An empty key gives null, so a missing hook or a tab without a key leaves the button
    // disabled.
    const OperationState *current = operation(key);
    if (current && current->stop_requested) {
        m_status_stop_btn->setText(QStringLiteral("Stopping..."));
        m_status_stop_btn->setEnabled(false);
    } else {
        m_status_stop_btn->setText(QStringLiteral("Stop"));
        m_status_stop_btn->setEnabled(current != nullptr);
    }
    _sync_operation_locked_controls();
    // Needed although the call above may already have run these rules: it does so only when idle
    // and with a loaded page.
    _sync_contextual_action_states();
}

namespace {

// May be called repeatedly in either state. The enabled state is saved only by the first busy
// call; a second save would record the lock's own effect and leave the widget disabled after
// unlocking.
void apply_busy_lock(QWidget *widget, bool busy)
{
    const QVariant remembered = widget->property(BUSY_PROPERTY);
    if (busy) {
        // WA_ForceDisabled tells whether the widget itself was disabled. isEnabled() is also false
        // under a disabled parent, and restoring that value would leave the widget disabled after
        // its parent is enabled again.
        if (!remembered.isValid())
            widget->setProperty(BUSY_PROPERTY, !widget->testAttribute(Qt::WA_ForceDisabled));
        widget->setEnabled(false);
    } else if (remembered.isValid()) {
        widget->setEnabled(remembered.toBool());
        // An invalid value removes the dynamic property, so the next lock saves a fresh state.
        widget->setProperty(BUSY_PROPERTY, QVariant());
    }
}

}  // namespace

void Operations::_sync_operation_locked_controls()
{
    if (!m_loaded_page)
        return;
    const bool busy = is_busy();
    for (QAbstractButton *button : m_loaded_page->findChildren<QAbstractButton *>())
        apply_busy_lock(button, busy);
    // Locks the tab bar and not the tab widget, since disabling the latter would disable its pages
    // too.
    if (m_tabs)
        apply_busy_lock(m_tabs->tabBar(), busy);
    if (!busy) {
        // The loading phase disables the central widget and status bar as well, so they stay as
        // they are while it has open reasons.
        const bool loading_pending = m_loading && m_loading->has_open_reasons();
        if (!loading_pending) {
            if (m_central_widget && !m_central_widget->isEnabled())
                m_central_widget->setEnabled(true);
            if (m_status_bar && !m_status_bar->isEnabled())
                m_status_bar->setEnabled(true);
        }
        _sync_contextual_action_states();
    }
    if (m_recurring_sync)
        m_recurring_sync();
}

void Operations::_sync_contextual_action_states()
{
    // The rules follow the results on show and the registered keys, not the
    // busy lock: run after the lock, a control that its rule enables (the
    // similar-image actions during a duplicate scan) is usable while the lock
    // holds. Starting under a running key replaces that run, and every
    // deletion checks its keeper again, so nothing unsafe follows.
    for (const auto &sync : m_contextual_syncs)
        if (sync)
            sync();
}

bool Operations::eventFilter(QObject *watched, QEvent *event)
{
    // Disabling the tab bar stops clicks on it, but QTabWidget handles Ctrl+Tab in its own key
    // handler, so the key press has to be consumed before it arrives there.
    if (watched == m_tabs && event->type() == QEvent::KeyPress && !m_tabs->tabBar()->isEnabled()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void Operations::sync_enabled_while_idle(const QString &tab_key, const QList<QWidget *> &widgets) const
{
    const bool idle = !has_operation(tab_key);
    for (QWidget *widget : widgets)
        if (widget)
            widget->setEnabled(idle);
}

void leave_process_if_workers_running(int exit_code)
{
    if (Operations::running_workers() <= 0)
        return;
    // std::_Exit runs no static destructors or exit handlers and may leave buffered output
    // unwritten, hence the explicit flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

}  // namespace tidyfold
