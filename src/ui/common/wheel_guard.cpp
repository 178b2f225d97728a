#include "ui/common/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace tidyfold {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *control = qobject_cast<QWidget *>(watched);
        if (!control || control->hasFocus())
            return false;
        // Left unaccepted, the application hands the turn on to the parents.
        event->ignore();
        return true;
    }
};

QObject *shared_guard()
{
    static QPointer<WheelGuard> guard;
    if (!guard)
        guard = new WheelGuard(QCoreApplication::instance());
    return guard;
}

bool holds_a_setting(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
           (qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget));
}

// The wheel itself would hand the focus over before any filter sees the turn.
void no_focus_from_wheel(QWidget *widget)
{
    if (widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

void _guard_wheel(QWidget *control)
{
    if (!control || !holds_a_setting(control))
        return;
    no_focus_from_wheel(control);
    // The text field of a spin box or of an editable combo box lies under the
    // pointer first.
    for (QLineEdit *text : control->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
        no_focus_from_wheel(text);
    control->installEventFilter(shared_guard());
}

void _guard_wheels_in(QWidget *root)
{
    if (!root)
        return;
    _guard_wheel(root);
    for (QWidget *child : root->findChildren<QWidget *>())
        _guard_wheel(child);
}

}  // namespace tidyfold
