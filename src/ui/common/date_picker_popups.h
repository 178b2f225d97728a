#pragma once
// Click-to-pick date fields shared by the People finder and the Organizer.
// A prepared field can be neither focused nor typed into, and the mouse wheel
// over it scrolls what lies around it instead of stepping its date; a mouse
// press on it opens the field's own calendar as a popup right below the field
// (above it, or moved, where the screen has no room below), and a click on a
// day sets the date, marks the field as holding a picked date and closes the
// popup.
#include <QDate>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QCalendarWidget;
class QDateEdit;
class QPoint;
class QSize;
class QWidget;

namespace tidyfold {

class DatePickerPopups : public QObject {
    Q_OBJECT
public:
    explicit DatePickerPopups(QObject *parent = nullptr);

    void _setup_date_picker(QDateEdit *date_edit);
    void _show_date_picker_popup(QDateEdit *date_edit);
    void _select_date_from_popup(QDateEdit *date_edit, QCalendarWidget *calendar, const QDate &qdate);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // A date was picked from a popup into its field (the Organizer
    // re-evaluates its "Move Files" button).
    void datePicked();

public:

    // Watched object (a field or the line edit inside it) to its field.
    // Entries are dropped when the watched object is destroyed.
    QHash<QObject *, QPointer<QDateEdit>> _date_popup_event_targets;

private:
    void register_target(QObject *watched, QDateEdit *date_edit);
};

// Where a calendar of size `popup` opens for `date_edit`, in screen
// coordinates: right below the field when it fits there, else above it, and
// always inside the field's screen's available area as far as its size allows.
QPoint _date_picker_popup_position(const QWidget *date_edit, const QSize &popup);

// The dynamic properties that mark a picked date on a field.
inline constexpr const char *ORGANIZER_DATE_SELECTED_PROPERTY = "_organizer_date_selected";
inline constexpr const char *ORGANIZER_EMPTY_DATE_PROPERTY = "_organizer_empty_date";

}  // namespace tidyfold
