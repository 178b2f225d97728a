/*
 * Toggles an item on a left press and takes the toggle back if the press turns out to begin a
 * double click. The press handler records the item's path and earlier selection, the double-click
 * handler restores it and emits itemDoubleClicked, and a timer drops the record once no double
 * click can follow.
 */
#include "ui/browser/browser_list_widget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

namespace tidyfold {

namespace {
QString item_path(const QListWidgetItem *item)
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}
}  // namespace

BrowserListWidget::BrowserListWidget(QWidget *parent)
    : QListWidget(parent)
{
    _last_click_restore_timer = new QTimer(this);
    _last_click_restore_timer->setSingleShot(true);
    connect(_last_click_restore_timer, &QTimer::timeout, this, &BrowserListWidget::_clear_last_click_restore);
}

void BrowserListWidget::_clear_last_click_restore() { _last_click_restore.reset(); }

void BrowserListWidget::_set_item_selected_by_path(const QString &path, bool selected)
{
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *it = item(row);
        if (it && item_path(it) == path) {
            // Stops at the first row with this path.
            it->setSelected(selected);
            return;
        }
    }
}

void BrowserListWidget::mousePressEvent(QMouseEvent *event)
{
    QListWidgetItem *it = itemAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !it) {
        QListWidget::mousePressEvent(event);
        return;
    }
    const QString path = item_path(it);
    // A record for the same path is kept, so it holds the state before the first of several quick
    // presses, not the state a toggle left.
    if (!_last_click_restore || _last_click_restore->path != path)
        _last_click_restore = ClickRestore{path, it->isSelected()};
    // Each press restarts the timer; the extra 50 ms let the record outlive the double-click
    // interval.
    _last_click_restore_timer->start(QApplication::doubleClickInterval() + 50);
    // The base handler is not called on this path, as its own selection rules would change other
    // items too.
    it->setSelected(!it->isSelected());
    event->accept();
}

void BrowserListWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListWidgetItem *it = itemAt(event->position().toPoint());
    if (!it) {
        QListWidget::mouseDoubleClickEvent(event);
        return;
    }
    const ClickRestore pending = _last_click_restore.value_or(ClickRestore{});
    if (!pending.path.isEmpty() && pending.path == item_path(it))
        _set_item_selected_by_path(pending.path, pending.selected);
    _last_click_restore_timer->stop();
    _last_click_restore.reset();
    Q_EMIT itemDoubleClicked(it);
    event->accept();
}

}  // namespace tidyfold
