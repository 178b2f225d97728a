#include "ui/shell/start_with_windows_calls.h"

namespace tidyfold {

// Stand-in until the application frame's start-at-login functions land: a
// build without a startup command, so the menu entry is disabled and nothing
// is written.
StartWithWindowsCalls default_start_with_windows_calls()
{
    StartWithWindowsCalls calls;
    calls._startup_command = [] { return std::optional<QString>(); };
    calls._start_with_windows_enabled = [] { return false; };
    calls._set_start_with_windows = [](bool) { return false; };
    calls._initialize_start_with_windows = [] { return false; };
    return calls;
}

}  // namespace tidyfold
