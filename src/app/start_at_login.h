#pragma once
// Starting with the user's login: an XDG autostart entry whose command runs the
// packaged program with --startup-launch, and a flag in the program's own key store
// that records that the default (on) has been applied once.
//
// Only the packaged build has a command; in the development tree every operation
// that needs one reports false and touches nothing. No failure is shown here: the
// results say what happened and the caller decides what the user sees.
#include <QString>
#include <optional>

namespace tidyfold {

// The packaged program's path: the running executable's folder (links resolved)
// joined with STARTUP_EXECUTABLE_NAME. No value outside the packaged build.
std::optional<QString> _startup_executable_path();
// The quoted program path, a blank and STARTUP_ARGUMENT. No value without a path.
std::optional<QString> _startup_command();

std::optional<QString> _read_startup_entry();  // trimmed; no value when missing or empty
bool _write_startup_entry(const QString &command);
bool _delete_startup_entry();  // true also when there is no entry
bool _startup_preference_initialized();
bool _mark_startup_preference_initialized();

// True only when a command exists and the entry equals it exactly.
bool _start_with_windows_enabled();
// First-run default and repair, called once by the main window's constructor.
bool _initialize_start_with_windows();
// The "start with login" switch of the notification-area menu.
bool _set_start_with_windows(bool enabled);

}  // namespace tidyfold
