// The program's main(). The main window is made by create_main_window() below.
#include "engine/allocator.h"
#include "runtime/runtime_location.h"
#include "runtime/runtime_status.h"
#include "ui/app/program.h"
#include "ui/ops/operations.h"
#include "ui/common/app_icon.h"
#include "ui/shell/tidyfold_window.h"

#include <QIcon>

namespace {

tidyfold::MainWindowHooks create_main_window()
{
    auto window = std::make_unique<tidyfold::TidyfoldWindow>();
    tidyfold::TidyfoldWindow *w = window.get();
    tidyfold::MainWindowHooks hooks;
    hooks.has_tray_icon = [w] { return w->_tray_icon != nullptr; };
    hooks.show_from_tray = [w] { w->_show_from_tray(); };
    // A worker still running after the event loop must not see the window destroyed under it.
    hooks.after_event_loop = [] { tidyfold::leave_process_if_workers_running(0); };
    hooks.window = std::move(window);
    return hooks;
}

}  // namespace

int main(int argc, char **argv)
{
    tidyfold::limit_allocator_pools();
    tidyfold::ProgramParts parts;
    parts.create_main_window = &create_main_window;
    parts.app_icon = [] { return tidyfold::app_icon(); };
    parts.start_optional_runtime = [](const QString &program_folder) {
        tidyfold::runtime::activate_runtime_at_startup(program_folder);
        tidyfold::runtime::register_additional_features_diagnostic();
    };
    return tidyfold::program_main(argc, argv, parts);
}
