#pragma once
// The media browser's result list: a plain left click toggles one item alone,
// and a double click opens an item without changing its selection.
#include <QListWidget>
#include <QString>
#include <optional>

class QTimer;

namespace tidyfold {

class BrowserListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit BrowserListWidget(QWidget *parent = nullptr);

    // The press waiting to be undone by a double click: the item's path and its
    // selection before the first of the recent clicks on it.
    struct ClickRestore {
        QString path;
        bool selected = false;
    };
    const std::optional<ClickRestore> &last_click_restore() const { return _last_click_restore; }
    QTimer *last_click_restore_timer() const { return _last_click_restore_timer; }

    void _clear_last_click_restore();
    void _set_item_selected_by_path(const QString &path, bool selected);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    std::optional<ClickRestore> _last_click_restore;
    QTimer *_last_click_restore_timer = nullptr;
};

}  // namespace tidyfold
