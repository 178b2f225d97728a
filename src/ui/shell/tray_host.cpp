/*
 * Puts Qt's QSystemTrayIcon behind the tray interfaces: the host creates a wrapper, calls pass
 * down to the wrapped icon, and its clicks come back as the wrapper's own signals.
 */
#include "ui/shell/tray_host.h"

#include <QMenu>

namespace tidyfold {

namespace {

class SystemTrayIcon final : public TrayIcon {
public:
    explicit SystemTrayIcon(QObject *parent) : TrayIcon(parent), m_icon(new QSystemTrayIcon(this))
    {
        // Signal-to-signal connections, so listeners connect to TrayIcon alone and never see the
        // Qt icon.
        connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
        connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
    }
    void setIcon(const QIcon &icon) override { m_icon->setIcon(icon); }
    void setToolTip(const QString &tip) override { m_icon->setToolTip(tip); }
    void setContextMenu(QMenu *menu) override { m_icon->setContextMenu(menu); }
    void show() override { m_icon->show(); }
    void hide() override { m_icon->hide(); }
    bool isVisible() const override { return m_icon->isVisible(); }
    void showMessage(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon,
                     int milliseconds) override
    {
        m_icon->showMessage(title, text, icon, milliseconds);
    }

private:
    // A QObject child of this wrapper, deleted with it; hence no destructor.
    QSystemTrayIcon *m_icon;
};

class SystemTrayHost final : public TrayHost {
public:
    bool isSystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    TrayIcon *create_icon(QObject *parent) override { return new SystemTrayIcon(parent); }
};

}  // namespace

// Each call makes a new host; the host holds no state, so separate ones behave alike.
std::shared_ptr<TrayHost> system_tray_host() { return std::make_shared<SystemTrayHost>(); }

}  // namespace tidyfold
