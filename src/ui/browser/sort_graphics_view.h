#pragma once
// A graphics view whose vertical wheel asks its owner to zoom, which shows a
// grabbing hand while the left button is held, and which reports left double
// clicks. It never zooms or moves anything itself.
#include <QGraphicsView>

namespace tidyfold {

class SortGraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    using QGraphicsView::QGraphicsView;

Q_SIGNALS:
    // Wheel notches: positive away from the user, fractional on fine wheels.
    void wheel_zoom_requested(double steps);
    void double_clicked();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

}  // namespace tidyfold
