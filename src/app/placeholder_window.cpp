/*
 * Shows the program's name centred in a window, and brings that window back when asked.
 */
#include "app/placeholder_window.h"

#include "app/constants.h"

#include <QLabel>

namespace tidyfold {

PlaceholderWindow::PlaceholderWindow()
{
    setWindowTitle(APP_NAME);
    auto *label = new QLabel(APP_NAME, this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(1280, 860);
}

void PlaceholderWindow::_show_from_tray()
{
    // Clears the minimized bit alone, so a window that was maximized before returns maximized.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible())
        showMaximized();
    raise();
    activateWindow();
}

}  // namespace tidyfold
