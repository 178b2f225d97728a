#pragma once
// Mouse-wheel turns delivered as the desktop delivers them, and a counter of
// the turns that reach a widget.
#include <QApplication>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace tidyfold::testing {

// One notch of a mouse wheel (up for `notch` 1, down for -1) over `target` at
// `at`. Spontaneous, so the application hands an unaccepted turn on to the
// parents and gives the focus to a control that takes it from the wheel.
inline void turn_wheel(QWidget *target, const QPoint &at, int notch)
{
    QWheelEvent wheel(QPointF(at), target->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notch), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(target, &wheel);
}

// Counts the wheel turns that reach a widget.
struct WheelCounter : QObject {
    int turns = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        turns += event->type() == QEvent::Wheel;
        return false;
    }
};

}  // namespace tidyfold::testing
