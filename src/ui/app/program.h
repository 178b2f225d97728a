#pragma once
// Program entry: start-up, the command line, the diagnostic mode, the hand-over to
// a running copy, and the normal run of the main window.
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

class QWidget;

namespace tidyfold {

// What start-up needs of the main window.
struct MainWindowHooks {
    std::unique_ptr<QWidget> window;
    // Whether the notification-area icon exists (a hidden start needs one).
    std::function<bool()> has_tray_icon;
    // Brings the window out of the notification area to the front; may throw.
    std::function<void()> show_from_tray;
    // Runs after the event loop has returned, before the window is destroyed.
    std::function<void()> after_event_loop;
};

struct ProgramParts {
    // Builds the main window (not shown yet). Runs after the application object exists.
    std::function<MainWindowHooks()> create_main_window;
    // The application icon.
    std::function<QIcon()> app_icon;
    // Start-up's activation of the optional runtime, given the program folder:
    // runs before any Qt object exists (also before the diagnostic mode).
    std::function<void(const QString &program_folder)> start_optional_runtime;
};

// The command-line flag set: every argument after the program path, trimmed and
// lower-cased.
QSet<QString> argv_flags(const QStringList &arguments);

// Qt's message filter: every message goes to the error stream as it is, except
// Qt's "QFont::setPointSize: Point size <= 0 (-1), ..." warning, which is dropped.
void _qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Brings the window to the front: show_from_tray, or, when that fails, un-minimise,
// show, raise and activate (stopping silently at the first step that fails).
void activate_main_window(const MainWindowHooks &hooks);

// The program: start-up (message filter, termination-signal handling), then main.
// Returns the process exit status: 0 after every normal return, 1 after a failure
// that start-up did not handle (its description is written to the error stream).
int program_main(int argc, char **argv, const ProgramParts &parts);

}  // namespace tidyfold
