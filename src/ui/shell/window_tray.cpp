// The notification-area icon and its menu, the rules that send the window to
// the notification area and bring it back, the maximised rule and the exit.
#include "ui/shell/tidyfold_window.h"

#include "platform/desktop_texts.h"
#include "app/constants.h"
#include "ui/ops/operations.h"
#include "ui/common/app_icon.h"
#include "ui/ops/post_sort_loading.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace tidyfold {

namespace {
// A non-maximised state change this soon after an automatic re-maximise is
// the window manager's answer to it.
constexpr qint64 AUTO_MAXIMIZE_ANSWER_MS = 1000;
}  // namespace

// The minimise and close rules depend on this: the window is hidden only while an icon is there to
// bring it back.
bool TidyfoldWindow::_tray_icon_visible() const { return _tray_icon && _tray_icon->isVisible(); }

// Without a notification area this returns early and leaves _tray_icon unset. Minimising and
// closing then act as in an ordinary window, since both ask _tray_icon_visible first.
void TidyfoldWindow::_setup_tray_icon()
{
    if (!m_tray_host || !m_tray_host->isSystemTrayAvailable())
        return;

    TrayIcon *icon = m_tray_host->create_icon(this);
    icon->setIcon(app_icon());
    icon->setToolTip(APP_NAME);

    auto *menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    _tray_action_startup = new QAction(START_AT_LOGIN_NAME, this);
    _tray_action_change_folder = new QAction(QStringLiteral("Change Folder..."), this);
    _tray_action_toggle = new QAction(this);
    _tray_action_exit = new QAction(QStringLiteral("Exit"), this);

    // The initial check mark is set before any signal is connected, so it writes nothing.
    _tray_action_startup->setCheckable(true);
    _tray_action_startup->setToolTip(START_AT_LOGIN_TOOLTIP);
    // The entry can be used only when there is a command to register for start-up.
    _tray_action_startup->setEnabled(m_start_with_windows._startup_command().has_value());
    _tray_action_startup->setChecked(m_start_with_windows._start_with_windows_enabled());

    connect(_tray_action_toggle, &QAction::triggered, this, [this] { _toggle_window_from_tray(); });
    connect(_tray_action_change_folder, &QAction::triggered, this, [this] { _show_and_pick_scan_root(); });
    connect(_tray_action_startup, &QAction::toggled, this,
            [this](bool checked) { _set_start_with_windows_from_tray(checked); });
    connect(_tray_action_exit, &QAction::triggered, this, [this] { _exit_from_tray(); });

    menu->addAction(_tray_action_startup);
    menu->addAction(_tray_action_change_folder);
    menu->addAction(_tray_action_toggle);
    menu->addSeparator();
    menu->addAction(_tray_action_exit);

    icon->setContextMenu(menu);
    // The check mark is read again each time the menu opens, so a change made outside this menu
    // shows up.
    connect(menu, &QMenu::aboutToShow, this, [this] { _sync_tray_actions(); });
    connect(icon, &TrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { _on_tray_activated(reason); });
    connect(icon, &TrayIcon::messageClicked, this, [this] { _show_from_tray(); });

    icon->show();
    _tray_icon = icon;
    _tray_menu = menu;
    // The toggle action was created without a text and gets its first one here.
    _update_tray_toggle_action_text();
    _sync_tray_actions();
}

void TidyfoldWindow::_sync_tray_actions() { _sync_start_with_windows_action(); }

void TidyfoldWindow::_sync_start_with_windows_action()
{
    if (!_tray_action_startup)
        return;
    // Signals are blocked so that setChecked does not fire toggled, which would write the setting
    // again through _set_start_with_windows_from_tray. The earlier blocking state is put back
    // afterwards instead of being forced off.
    const bool was_blocked = _tray_action_startup->blockSignals(true);
    _tray_action_startup->setEnabled(m_start_with_windows._startup_command().has_value());
    _tray_action_startup->setChecked(m_start_with_windows._start_with_windows_enabled());
    _tray_action_startup->blockSignals(was_blocked);
}

void TidyfoldWindow::_set_start_with_windows_from_tray(bool enabled)
{
    const bool ok = m_start_with_windows._set_start_with_windows(enabled);
    // The action is set from the stored state after the attempt, so when the change did not take
    // hold the check mark goes back by itself.
    _sync_start_with_windows_action();
    if (!ok && _tray_icon) {
        _tray_icon->showMessage(QStringLiteral("Startup setting unavailable"),
                                START_AT_LOGIN_FAILED_TEXT,
                                QSystemTrayIcon::Warning, 6000);
    }
}

void TidyfoldWindow::_update_tray_toggle_action_text()
{
    if (!_tray_action_toggle)
        return;
    _tray_action_toggle->setText((isVisible() ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + APP_NAME);
}

void TidyfoldWindow::_hide_to_tray()
{
    hide();
    _update_tray_toggle_action_text();
}

void TidyfoldWindow::_show_from_tray()
{
    // Only the minimised bit is removed. A window that was maximised before it was minimised keeps
    // its maximised bit and takes the first branch below.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (isMaximized())
        showMaximized();
    else
        show();
    // If the window is still not maximised after being shown, maximising is asked for again on the
    // next turn of the event loop.
    if (!isMaximized())
        QTimer::singleShot(0, this, [this] { showMaximized(); });
    raise();
    activateWindow();
    _update_tray_toggle_action_text();
}

void TidyfoldWindow::_toggle_window_from_tray()
{
    if (isVisible())
        _hide_to_tray();
    else
        _show_from_tray();
}

void TidyfoldWindow::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click only ever shows the window, while a single click switches between shown and
    // hidden.
    if (reason == QSystemTrayIcon::DoubleClick)
        _show_from_tray();
    else if (reason == QSystemTrayIcon::Trigger)
        _toggle_window_from_tray();
}

void TidyfoldWindow::_show_and_pick_scan_root()
{
    // The window comes back first, so the folder dialog opens over a visible parent.
    _show_from_tray();
    pick_scan_root();
}

void TidyfoldWindow::_exit_from_tray()
{
    // The flag must be set before close(), or closeEvent would hide the window to the notification
    // area instead of letting it close. closeEvent calls _prepare_for_shutdown as well, so that
    // call has to tolerate being made twice.
    _exit_requested = true;
    ops->_prepare_for_shutdown();
    if (_tray_icon)
        _tray_icon->hide();
    close();
    if (m_options.quit_application)
        m_options.quit_application();
    else
        QCoreApplication::quit();
}

// Keeps a visible window maximised without fighting the window manager. If a normal size arrives
// 300 ms after our own request, it is accepted and the clock is cleared; the next such change,
// with the clock cleared, starts a new request.
void TidyfoldWindow::_ensure_maximized_state()
{
    if (!isVisible() || isMinimized() || isMaximized())
        return;
    if (m_auto_maximize_clock.isValid() && !m_auto_maximize_clock.hasExpired(AUTO_MAXIMIZE_ANSWER_MS)) {
        // The window manager kept the window in its normal size after our
        // re-maximise: accept that rather than asking again and again.
        m_auto_maximize_clock.invalidate();
        return;
    }
    QTimer::singleShot(0, this, [this] {
        // The state is tested again because the window may have been hidden, minimised or
        // maximised before the timer fired. The clock starts just before the request, so the
        // answer to it is timed from there.
        if (isVisible() && !isMinimized() && !isMaximized()) {
            m_auto_maximize_clock.start();
            showMaximized();
        }
    });
}

void TidyfoldWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && !_exit_requested &&
        _tray_icon_visible()) {
        // Hiding waits for the next turn of the event loop, so the window is not hidden while its
        // state change is still being handled.
        QTimer::singleShot(0, this, [this] { _hide_to_tray(); });
        event->accept();
        return;
    }
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        _ensure_maximized_state();
}

void TidyfoldWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Catches shows that do not come through _show_from_tray, so the menu text still matches the
    // window.
    _update_tray_toggle_action_text();
    post_sort_loading->_update_global_loading_overlay_geometry();
}

void TidyfoldWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The overlay covers the whole central widget at every size.
    post_sort_loading->_update_global_loading_overlay_geometry();
}

void TidyfoldWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    _update_tray_toggle_action_text();
}

void TidyfoldWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window normally just hides it. The event is accepted only after an exit request,
    // or when no icon is visible to bring the window back.
    if (!_exit_requested && _tray_icon_visible()) {
        event->ignore();
        _hide_to_tray();
        return;
    }
    if (_tray_icon)
        _tray_icon->hide();
    ops->_prepare_for_shutdown();
    post_sort_loading->_set_global_loading_overlay(false);
    event->accept();
    QMainWindow::closeEvent(event);
}

}  // namespace tidyfold
