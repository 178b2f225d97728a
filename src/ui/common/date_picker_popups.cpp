#include "ui/common/date_picker_popups.h"

#include "ui/common/wheel_guard.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSignalBlocker>

namespace tidyfold {

DatePickerPopups::DatePickerPopups(QObject *parent) : QObject(parent) {}

void DatePickerPopups::register_target(QObject *watched, QDateEdit *date_edit)
{
    const bool known = _date_popup_event_targets.contains(watched);
    _date_popup_event_targets.insert(watched, date_edit);
    watched->installEventFilter(this);
    if (!known) {
        // A later object at the same address must not inherit a stale entry.
        connect(watched, &QObject::destroyed, this,
                [this](QObject *gone) { _date_popup_event_targets.remove(gone); });
    }
}

void DatePickerPopups::_setup_date_picker(QDateEdit *date_edit)
{
    if (!date_edit)
        return;
    date_edit->setCalendarPopup(true);
    date_edit->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
    date_edit->setMinimumWidth(156);
    date_edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    date_edit->setFocusPolicy(Qt::NoFocus);
    date_edit->setCursor(Qt::PointingHandCursor);

    if (QLineEdit *line_edit = date_edit->findChild<QLineEdit *>()) {
        line_edit->setReadOnly(true);
        line_edit->setFocusPolicy(Qt::NoFocus);
        line_edit->setCursor(Qt::PointingHandCursor);
        register_target(line_edit, date_edit);
    }
    register_target(date_edit, date_edit);
    // The date changes only from the calendar: the field never has the focus,
    // so a wheel turn over it goes on to its parents and the Organizer's rows
    // scroll on instead of stopping at the first field under the pointer.
    _guard_wheel(date_edit);

    if (QCalendarWidget *calendar = date_edit->calendarWidget()) {
        calendar->setWindowFlag(Qt::Popup, true);
        QPointer<QDateEdit> field(date_edit);
        QPointer<QCalendarWidget> cal(calendar);
        connect(calendar, &QCalendarWidget::clicked, this, [this, field, cal](const QDate &date) {
            if (field && cal)
                _select_date_from_popup(field, cal, date);
        });
    }
}

bool DatePickerPopups::eventFilter(QObject *watched, QEvent *event)
{
    auto it = _date_popup_event_targets.constFind(watched);
    if (it != _date_popup_event_targets.constEnd() && event->type() == QEvent::MouseButtonPress) {
        // Consumed whether or not the popup opens: the field never sees the
        // press, so neither its stepping nor its standard popup runs.
        _show_date_picker_popup(it.value());
        return true;
    }
    if (it != _date_popup_event_targets.constEnd() && event->type() == QEvent::ContextMenu) {
        // The desktop follows a right-button press with a context-menu request
        // of its own; the press has opened the calendar, so no menu of the
        // field (Step up, Step down) or of its line edit (Copy, Select All).
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QPoint _date_picker_popup_position(const QWidget *date_edit, const QSize &popup)
{
    const QPoint below = date_edit->mapToGlobal(date_edit->rect().bottomLeft());
    const QScreen *screen = date_edit->screen();
    if (!screen)
        return below;
    const QRect room = screen->availableGeometry();
    QPoint at = below;
    if (below.y() + popup.height() > room.bottom() + 1) {
        // No room below: the calendar opens above the field, its last pixel
        // row on the field's first, or as high as the screen lets it.
        const int above = date_edit->mapToGlobal(QPoint(0, 0)).y() - popup.height() + 1;
        at.setY(above >= room.top() ? above : room.bottom() + 1 - popup.height());
    }
    // Near the right edge it moves left; a calendar larger than the screen
    // keeps its top-left corner (its header and first days) on the screen.
    at.setX(qMin(at.x(), room.right() + 1 - popup.width()));
    at.setX(qMax(at.x(), room.left()));
    at.setY(qMax(at.y(), room.top()));
    return at;
}

void DatePickerPopups::_show_date_picker_popup(QDateEdit *date_edit)
{
    if (!date_edit || !date_edit->isEnabled())
        return;
    QCalendarWidget *calendar = date_edit->calendarWidget();
    if (!calendar)
        return;
    const bool picked = date_edit->property(ORGANIZER_DATE_SELECTED_PROPERTY).toBool();
    {
        // The field listens to the calendar's selection; preselecting a day
        // must not change the field's date before the user picks one.
        const QSignalBlocker quiet(calendar);
        calendar->setSelectedDate(picked ? date_edit->date() : QDate::currentDate());
    }
    calendar->setWindowFlag(Qt::Popup, true);
    const QSize hint = calendar->sizeHint();
    calendar->resize(qMax(hint.width(), date_edit->width()), hint.height());
    calendar->move(_date_picker_popup_position(date_edit, calendar->size()));
    calendar->show();
    // Shown, the window's frame is known: the frame, not only the calendar
    // inside it, is kept on the screen.
    const QRect frame = calendar->frameGeometry();
    const QPoint fitted = _date_picker_popup_position(date_edit, frame.size());
    if (fitted != frame.topLeft())
        calendar->move(calendar->pos() + (fitted - frame.topLeft()));
    calendar->raise();
    calendar->activateWindow();
}

void DatePickerPopups::_select_date_from_popup(QDateEdit *date_edit, QCalendarWidget *calendar,
                                                const QDate &qdate)
{
    if (qdate.isValid() && date_edit) {
        // A field that can show "no date" gets its format back before the pick.
        if (date_edit->property(ORGANIZER_EMPTY_DATE_PROPERTY).isValid())
            date_edit->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
        date_edit->setDate(qdate);
        date_edit->setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, true);
        Q_EMIT datePicked();
    }
    if (calendar)
        calendar->hide();
}

}  // namespace tidyfold
