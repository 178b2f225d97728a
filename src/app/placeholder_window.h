#pragma once
// A plain main window that stands in until the real one is wired into main.cpp.
// It has what start-up asks of a main window: no notification-area icon, and a way
// to be brought to the front.
#include <QMainWindow>

class QSystemTrayIcon;

namespace tidyfold {

class PlaceholderWindow : public QMainWindow {
public:
    PlaceholderWindow();

    QSystemTrayIcon *_tray_icon = nullptr;
    void _show_from_tray();
};

}  // namespace tidyfold
