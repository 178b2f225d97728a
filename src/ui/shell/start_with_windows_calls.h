#pragma once
// Start at login: the calls the notification-area menu and the window's
// start-up make, gathered so that tests can stand in for them. They keep their
// "start with Windows" names; on this desktop each means Start at login (the
// name the user sees, START_AT_LOGIN_NAME), an XDG autostart entry.
#include <QString>
#include <functional>
#include <optional>

namespace tidyfold {

struct StartWithWindowsCalls {
    // The command the login entry must hold; none in a development layout.
    std::function<std::optional<QString>()> _startup_command;
    // Whether the login entry holds exactly the startup command.
    std::function<bool()> _start_with_windows_enabled;
    // Writes (true) or removes (false) the login entry; whether it worked.
    std::function<bool(bool)> _set_start_with_windows;
    // First-run creation and repair of the login entry.
    std::function<bool()> _initialize_start_with_windows;
};

// The program's own calls.
StartWithWindowsCalls default_start_with_windows_calls();

}  // namespace tidyfold
