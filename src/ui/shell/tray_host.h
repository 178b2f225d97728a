#pragma once
// The notification-area icon behind a small seam, so tests can stand in for a
// desktop with and without a notification area. The real host wraps
// QSystemTrayIcon.
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class QMenu;

namespace tidyfold {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &tip) = 0;
    virtual void setContextMenu(QMenu *menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual void showMessage(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon,
                             int milliseconds) = 0;

Q_SIGNALS:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool isSystemTrayAvailable() const = 0;
    // A new icon with the given parent (which owns it).
    virtual TrayIcon *create_icon(QObject *parent) = 0;
};

// The desktop's own notification area.
std::shared_ptr<TrayHost> system_tray_host();

}  // namespace tidyfold
