/*
 * Two handlers turn an event into a signal and accept it, so the base class does not see it. The
 * press and release handlers only swap the cursor and always pass the event on to QGraphicsView.
 */
#include "ui/browser/sort_graphics_view.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace tidyfold {

void SortGraphicsView::wheelEvent(QWheelEvent *event)
{
    // angleDelta().y() is 120 for a usual notch, so 30 gives 0.25; a purely horizontal scroll
    // gives 0 and goes to the base class.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0) {
        Q_EMIT wheel_zoom_requested(steps);
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void SortGraphicsView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setCursor(Qt::ClosedHandCursor);
    QGraphicsView::mousePressEvent(event);
}

void SortGraphicsView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setCursor(Qt::OpenHandCursor);
    QGraphicsView::mouseReleaseEvent(event);
}

void SortGraphicsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT double_clicked();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

}  // namespace tidyfold
