#pragma once
// What each feature's GUI object gets through its constructor. Only GUI-thread
// code uses it; a worker never gets it (a worker captures only what it owns and
// shared_ptrs to shared state, see Operations::shared_signals()).
#include <QString>
#include <QWidget>
#include <functional>

namespace tidyfold {

class SettingsStore;
class UISignals;
class Operations;

struct WindowContext {
    QWidget *window = nullptr;
    SettingsStore *settings = nullptr;
    UISignals *signals = nullptr;
    Operations *ops = nullptr;
    std::function<QString()> library_root;
    // Told when a scan found the library folder gone, so the window stops
    // showing it as the current library.
    std::function<void(const QString &folder)> library_root_missing = {};
};

}  // namespace tidyfold
