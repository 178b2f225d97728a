// The program's main(). The main window is made by create_main_window() below.
#include "app/placeholder_window.h"
#include "app/program.h"

#include <QIcon>

namespace {

tidyfold::MainWindowHooks create_main_window()
{
    auto window = std::make_unique<tidyfold::PlaceholderWindow>();
    // The raw pointer is taken before the window is moved into the hooks. The move hands over
    // ownership but not a new address, so both lambdas stay valid for as long as the window lives.
    tidyfold::PlaceholderWindow *w = window.get();
    tidyfold::MainWindowHooks hooks;
    hooks.has_tray_icon = [w] { return w->_tray_icon != nullptr; };
    hooks.show_from_tray = [w] { w->_show_from_tray(); };
    hooks.window = std::move(window);
    return hooks;
}

}  // namespace

int main(int argc, char **argv)
{
    tidyfold::ProgramParts parts;
    parts.create_main_window = &create_main_window;
    parts.app_icon = [] { return QIcon(); };
    return tidyfold::program_main(argc, argv, parts);
}
