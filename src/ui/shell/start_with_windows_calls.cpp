/*
 * Fills each slot of the call table with a lambda that forwards to the tidyfold function of the
 * same name, so a caller can swap single entries in its copy.
 */
#include "ui/shell/start_with_windows_calls.h"

#include "app/start_at_login.h"

namespace tidyfold {

StartWithWindowsCalls default_start_with_windows_calls()
{
    StartWithWindowsCalls calls;
    calls._startup_command = [] { return tidyfold::_startup_command(); };
    calls._start_with_windows_enabled = [] { return tidyfold::_start_with_windows_enabled(); };
    calls._set_start_with_windows = [](bool enabled) { return tidyfold::_set_start_with_windows(enabled); };
    calls._initialize_start_with_windows = [] { return tidyfold::_initialize_start_with_windows(); };
    return calls;
}

}  // namespace tidyfold
