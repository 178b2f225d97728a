#pragma once
// A stand-in notification area and the window options tests build on.
#include "people/people_scan.h"
#include "ui/shell/tidyfold_window.h"

#include <QMenu>
#include <QStringList>
#include <memory>

namespace tidyfold::testing {

class FakeTrayIcon : public TrayIcon {
public:
    using TrayIcon::TrayIcon;
    void setIcon(const QIcon &i) override { icon = i; }
    void setToolTip(const QString &t) override { tooltip = t; }
    void setContextMenu(QMenu *m) override { menu = m; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void showMessage(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon, int ms) override
    {
        messages << title + QStringLiteral("|") + text + QStringLiteral("|") + QString::number(ms);
    }

    QIcon icon;
    QString tooltip;
    QMenu *menu = nullptr;
    bool visible = false;
    QStringList messages;
};

class FakeTrayHost : public TrayHost {
public:
    explicit FakeTrayHost(bool tray_available) : available(tray_available) {}
    bool isSystemTrayAvailable() const override { return available; }
    TrayIcon *create_icon(QObject *parent) override
    {
        icon = new FakeTrayIcon(parent);
        return icon;
    }
    bool available;
    FakeTrayIcon *icon = nullptr;
};

// Options for a window on a desktop with or without a notification area; the
// folder dialog returns `chosen_folder` and quitting is only counted.
struct ShellRig {
    std::shared_ptr<FakeTrayHost> tray;
    QString chosen_folder;
    int quits = 0;
    int folder_dialogs = 0;
    bool startup_enabled = false;
    bool startup_write_works = true;
    std::optional<QString> startup_command = QStringLiteral("\"/opt/tidyfold/tidyfold\" --startup-launch");

    explicit ShellRig(bool tray_available = true) : tray(std::make_shared<FakeTrayHost>(tray_available)) {}

    ShellOptions options()
    {
        ShellOptions o;
        o.tray_host = tray;
        o.quit_application = [this] { ++quits; };
        // No test reaches the vendor's server: the start-up check finds nothing.
        o.update_services.check_for_updates = [](const QString &) {
            return Json{{"update_available", false}, {"entries", Json::array()}};
        };
        o.choose_folder = [this](QWidget *, const QString &, const QString &) {
            ++folder_dialogs;
            return chosen_folder;
        };
        StartWithWindowsCalls calls;
        calls._startup_command = [this] { return startup_command; };
        calls._start_with_windows_enabled = [this] { return startup_enabled; };
        calls._set_start_with_windows = [this](bool on) {
            if (!startup_write_works)
                return false;
            startup_enabled = on;
            return true;
        };
        calls._initialize_start_with_windows = [] { return true; };
        o.start_with_windows = calls;
        return o;
    }
};

// A People Finder hit for `path` with nothing else set.
inline PeopleHit people_hit(const QString &path)
{
    PeopleHit hit;
    hit.path = path;
    return hit;
}

}  // namespace tidyfold::testing
