/*
 * Shows a loading notice while at least one named reason is open, through a separate helper
 * process if it can be started and otherwise through an overlay in the window. Beginning a phase
 * adds reasons, and ending the last one takes the notice down. The window's central widget and
 * status bar are disabled while the helper is up. A helper shown too briefly is stopped later by a
 * timer, which then also unlocks the window. Another timer polls for the helper's exit and treats
 * an unexpected one as a dismissal by the user.
 */
#include "ui/ops/post_sort_loading.h"

#include "app/constants.h"
#include "ops/ui_signals.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace tidyfold {

namespace {

constexpr int LOADING_HELPER_WATCH_MS = 250;
constexpr int LOADING_HELPER_TERMINATE_GRACE_MS = 1200;
constexpr int LOADING_HELPER_KILL_GRACE_MS = 1000;
const QString COLOR_MUTED = QStringLiteral("#8A6A50");

// Reasons are compared trimmed and in lower case, so one opened as " Preview " can be closed as
// "preview".
QString normalized_reason(const QString &reason) { return reason.trimmed().toLower(); }

// A plain block for windows that were not given the shared loading block.
LoadingBlockHandle plain_block(const QString &default_message, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *label = new QLabel(default_message, block);
    label->setObjectName(QStringLiteral("loadingBlockLabel"));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    // The returned function can outlive the label, which is destroyed with its parent; the guard
    // makes a late call do nothing.
    QPointer<QLabel> guard(label);
    return {block,
            [guard](const QString &message) {
                if (guard && !message.isEmpty())
                    guard->setText(message);
            },
            [] {}};
}

}  // namespace

PostSortLoading::PostSortLoading(QWidget *window, std::shared_ptr<UISignals> signals, QString helper_program,
                                 QObject *parent)
    : QObject(parent), m_window(window), m_signals(std::move(signals)), m_helper_program(std::move(helper_program))
{
    // The watch timer repeats for as long as a helper is tracked, while the stop timer fires once
    // per delayed stop.
    m_watch_timer.setInterval(LOADING_HELPER_WATCH_MS);
    connect(&m_watch_timer, &QTimer::timeout, this, &PostSortLoading::_check_loading_helper_process_exit);
    m_stop_timer.setSingleShot(true);
    connect(&m_stop_timer, &QTimer::timeout, this, &PostSortLoading::_finish_loading_helper_stop);
}

PostSortLoading::~PostSortLoading()
{
    // Disconnecting first keeps process signals from reaching an object under destruction. Ending
    // the helper here bounds the wait; otherwise it would still be running when the child QProcess
    // is destroyed.
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(LOADING_HELPER_KILL_GRACE_MS);
        }
    }
}

QWidget *PostSortLoading::central_widget() const
{
    // A window that is gone or is not a QMainWindow gives null, and the locking code then skips
    // this part.
    auto *main_window = qobject_cast<QMainWindow *>(m_window.data());
    return main_window ? main_window->centralWidget() : nullptr;
}

QStatusBar *PostSortLoading::status_bar() const
{
    auto *main_window = qobject_cast<QMainWindow *>(m_window.data());
    // findChild, since statusBar() would create one.
    return main_window ? main_window->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QString PostSortLoading::loading_helper_program() const
{
    return m_helper_program.isEmpty() ? LOADING_HELPER_SCRIPT() : m_helper_program;
}

void PostSortLoading::log_muted(const QString &text)
{
    if (m_signals)
        Q_EMIT m_signals->log(text, COLOR_MUTED);
}

// ---------------------------------------------------------------- overlay

std::pair<QWidget *, QWidget *> PostSortLoading::_build_global_loading_overlay(QWidget *parent)
{
    auto *overlay = new QWidget(parent);
    overlay->setObjectName(QStringLiteral("globalLoadingOverlay"));
    overlay->setAttribute(Qt::WA_StyledBackground, true);
    overlay->hide();
    auto *layout = new QVBoxLayout(overlay);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    LoadingBlockHandle block =
        m_block_factory ? m_block_factory(m_message, overlay) : plain_block(m_message, overlay);
    // A factory may return a handle without a widget; the plain block then takes its place,
    // because the lines below use the pointer untested.
    if (!block.widget)
        block = plain_block(m_message, overlay);
    block.widget->setObjectName(QStringLiteral("globalLoadingBlock"));
    block.widget->setAttribute(Qt::WA_StyledBackground, true);
    block.widget->setMaximumWidth(380);
    layout->addWidget(block.widget, 0, Qt::AlignCenter);
    layout->addStretch(1);
    m_overlay = overlay;
    m_block = block;
    m_block_widget = block.widget;
    return {overlay, block.widget};
}

void PostSortLoading::_update_global_loading_overlay_geometry()
{
    if (!m_overlay || !m_overlay->parentWidget())
        return;
    // The overlay is in no layout of its parent, so its size has to be copied from there. Raising
    // it puts it above siblings added or raised since.
    m_overlay->setGeometry(m_overlay->parentWidget()->rect());
    m_overlay->raise();
}

void PostSortLoading::stop_block_and_hide_overlay()
{
    if (!m_overlay || !m_block_widget)
        return;
    if (m_block.stop)
        m_block.stop();
    m_overlay->hide();
}

// ---------------------------------------------------------------- loading window

qint64 PostSortLoading::loading_helper_elapsed_ms() const
{
    // A clock that was not started, or was invalidated by a stop, counts as 0 ms.
    return m_started_at.isValid() ? std::max<qint64>(0, m_started_at.elapsed()) : 0;
}

// Makes sure a helper with this message is running and returns whether it is; false sends the
// caller to the overlay. A blank message falls back to m_message and then to a fixed text.
bool PostSortLoading::_start_loading_helper_process(const QString &message)
{
    QString text = message.trimmed();
    if (text.isEmpty())
        text = m_message.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Loading...");

    // A new request cancels a delayed stop of the previous phase, whose timer would otherwise end
    // the helper now needed.
    m_stop_timer.stop();
    m_stop_pending = false;

    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The text is passed on the command line, so a different message needs a new process. The
        // old one is stopped by force, without regard to its minimum visible time.
        if (m_helper_message == text)
            return true;
        _stop_loading_helper_process(true);
    }

    // No portable runtime here: the loading window is a program of its own.
    const QString program = loading_helper_program();
    const QFileInfo info(program);
    if (program.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;

    int x = 0, y = 0, w = 0, h = 0;
    qulonglong owner_id = 0;
    if (m_window) {
        // The helper is a separate process, so it gets the window's position in global
        // coordinates. Without a window all the geometry values and the id are 0.
        const QPoint corner = m_window->mapToGlobal(m_window->rect().topLeft());
        x = corner.x();
        y = corner.y();
        w = m_window->width();
        h = m_window->height();
        // internalWinId does not create a native window when there is none.
        owner_id = qulonglong(m_window->internalWinId());
    }
    const QStringList arguments = {
        QStringLiteral("--message"),    text,
        QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--owner-hwnd"), QString::number(owner_id),
        QStringLiteral("--owner-x"),    QString::number(x),
        QStringLiteral("--owner-y"),    QString::number(y),
        QStringLiteral("--owner-w"),    QString::number(w),
        QStringLiteral("--owner-h"),    QString::number(h),
    };

    // The forced stop above may have set this flag. Left true, it would make the user's closing of
    // the new helper look like an expected exit.
    m_expected_exit = false;
    auto *process = new QProcess(this);
    process->setWorkingDirectory(APP_DIR());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    // Blocks the GUI thread for up to five seconds, since the caller needs the answer at once to
    // choose between helper and overlay.
    if (!process->waitForStarted(5000)) {
        const QString error = process->errorString();
        process->kill();
        process->waitForFinished(LOADING_HELPER_KILL_GRACE_MS);
        delete process;
        m_process = nullptr;
        m_helper_message.clear();
        m_started_at.invalidate();
        log_muted(QStringLiteral("External loading helper could not be started: ") + error);
        return false;
    }
    m_process = process;
    m_helper_message = text;
    // The minimum visible time is counted from here.
    m_started_at.start();
    m_watch_timer.start();
    return true;
}

// Returns true when no helper is left and false when the stop was put off. With a minimum of, say,
// 1000 ms and a helper that has been up for 300 ms, an unforced stop starts the timer with 700 ms.
bool PostSortLoading::_stop_loading_helper_process(bool force)
{
    if (m_process && !force && m_process->state() != QProcess::NotRunning && m_started_at.isValid()) {
        const qint64 remaining = std::max<qint64>(0, LOADING_HELPER_MIN_VISIBLE_MS - loading_helper_elapsed_ms());
        if (remaining > 0) {
            m_stop_pending = true;
            m_stop_timer.start(int(remaining));
            return false;
        }
    }
    m_stop_timer.stop();
    m_stop_pending = false;
    m_expected_exit = true;
    // The process moves to a local pointer and the members are reset first, so this object counts
    // as having no helper while the process is being ended.
    QPointer<QProcess> process = m_process;
    m_process = nullptr;
    m_helper_message.clear();
    m_started_at.invalidate();
    m_watch_timer.stop();
    if (!process)
        return true;
    if (process->state() != QProcess::NotRunning) {
        // Asks the helper to quit and kills it if it has not done so after 1200 ms. In the worst
        // case the two waits block the GUI thread for 1200 + 1000 = 2200 ms.
        process->terminate();
        if (!process->waitForFinished(LOADING_HELPER_TERMINATE_GRACE_MS)) {
            process->kill();
            process->waitForFinished(LOADING_HELPER_KILL_GRACE_MS);
        }
    }
    delete process.data();
    return true;
}

void PostSortLoading::_finish_loading_helper_stop()
{
    // The flag is cleared when a new phase begins or the poll sees the helper exit, and a timeout
    // arriving after that must do nothing.
    if (!m_stop_pending)
        return;
    m_stop_pending = false;
    _stop_loading_helper_process(true);
    if (!m_reasons.isEmpty())
        return;
    _set_post_sort_loading_ui_locked(false);
    stop_block_and_hide_overlay();
}

void PostSortLoading::_check_loading_helper_process_exit()
{
    if (!m_process) {
        m_stop_pending = false;
        m_watch_timer.stop();
        return;
    }
    if (m_process->state() != QProcess::NotRunning)
        return;
    // Both flags are read before the resets below, because the decision at the end depends on
    // their old values.
    const bool unexpected = !m_expected_exit;
    const bool stop_was_pending = m_stop_pending;
    QPointer<QProcess> process = m_process;
    m_process = nullptr;
    m_helper_message.clear();
    m_expected_exit = false;
    m_started_at.invalidate();
    m_stop_pending = false;
    m_stop_timer.stop();
    m_watch_timer.stop();
    if (process)
        process->deleteLater();
    // An exit nobody asked for while reasons are open is taken as the user closing the loading
    // window, so the phase ends without waiting for the remaining reasons.
    if (unexpected && !m_reasons.isEmpty()) {
        _dismiss_post_sort_loading_by_user();
    } else if (stop_was_pending && m_reasons.isEmpty()) {
        // The delayed stop it cancels would have unlocked the window; do it here.
        _set_post_sort_loading_ui_locked(false);
        stop_block_and_hide_overlay();
    }
}

// ---------------------------------------------------------------- phase

void PostSortLoading::_dismiss_post_sort_loading_by_user()
{
    // Called while m_reasons is still filled; the reasons are cleared only afterwards.
    if (m_dismiss_hook)
        m_dismiss_hook();
    m_reasons.clear();
    stop_block_and_hide_overlay();
    _set_post_sort_loading_ui_locked(false);
    log_muted(QStringLiteral("Loading window closed. The current refresh was skipped."));
}

// Ends the phase at once: the forced stop ignores the minimum visible time and cancels a delayed
// stop, so the unlock below need not wait for a timer.
void PostSortLoading::_force_stop_post_sort_loading_ui()
{
    m_reasons.clear();
    _stop_loading_helper_process(true);
    _set_post_sort_loading_ui_locked(false);
    stop_block_and_hide_overlay();
}

void PostSortLoading::_set_post_sort_loading_ui_locked(bool locked)
{
    if (QWidget *central = central_widget())
        central->setEnabled(!locked);
    if (QStatusBar *bar = status_bar())
        bar->setEnabled(!locked);
}

void PostSortLoading::_set_global_loading_overlay(bool loading, const QString &message)
{
    if (!loading) {
        // If the stop was put off, the helper is still on screen, so the window stays locked until
        // _finish_loading_helper_stop or the exit poll unlocks it.
        if (_stop_loading_helper_process(false))
            _set_post_sort_loading_ui_locked(false);
        stop_block_and_hide_overlay();
        return;
    }
    const QString text = message.isEmpty() ? m_message : message;
    const bool started = _start_loading_helper_process(text);
    // The lock goes with the helper. If none could be started, this also lifts a lock left from an
    // earlier one, and the overlay takes over below.
    _set_post_sort_loading_ui_locked(started);
    if (started) {
        stop_block_and_hide_overlay();
        return;
    }
    if (!m_overlay || !m_block_widget)
        return;
    _update_global_loading_overlay_geometry();
    if (m_block.start)
        m_block.start(text);
    m_overlay->show();
    m_overlay->raise();
    // Lets the overlay be painted before control returns to the caller. Other pending events are
    // delivered too, so slots may run inside this call.
    QApplication::processEvents();
}

void PostSortLoading::_begin_post_sort_loading(const QStringList &reasons, const QString &message)
{
    QSet<QString> keys;
    for (const QString &reason : reasons) {
        const QString key = normalized_reason(reason);
        if (!key.isEmpty())
            keys.insert(key);
    }
    if (keys.isEmpty())
        return;
    // Reasons form a set and are not counted: opening the same one twice needs a single close.
    m_reasons.unite(keys);
    if (!message.isEmpty())
        m_message = message;
    _set_global_loading_overlay(true, m_message);
}

void PostSortLoading::_end_post_sort_loading_reason(const QString &reason)
{
    const QString key = normalized_reason(reason);
    if (key.isEmpty())
        return;
    m_reasons.remove(key);
    // With "a" and "b" open, ending "a" returns here, and only ending "b" takes the notice down.
    if (!m_reasons.isEmpty())
        return;
    _set_global_loading_overlay(false);
}

}  // namespace tidyfold
