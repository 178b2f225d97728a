/*
 * Exercises the calendar popup that DatePickerPopups attaches to a QDateEdit: how the field is
 * prepared, where the popup lands, which day it starts on and what a pick changes. Several tests
 * share the Form fixture, wait until its window is exposed, send mouse events to the field and
 * then read the calendar's state. A pick is made by emitting the calendar's clicked signal instead
 * of aiming at a day cell. The dates used are chosen to differ from each other, so a match shows
 * which source the value came from.
 */
#include "support/test_main.h"
#include "ui/common/date_picker_popups.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

using namespace tidyfold;

class DatePickerTest : public QObject {
    Q_OBJECT

    struct Form {
        // Declared before the popups helper and so destroyed after it: the helper goes away while
        // the field, a child of this window, still exists.
        QWidget window;
        DatePickerPopups pickers;
        QDateEdit *field = nullptr;
        // Counts datePicked emissions, which lets a test tell a real pick from a popup that merely
        // opened or closed.
        int picks = 0;
        Form()
        {
            auto *layout = new QVBoxLayout(&window);
            // Thirty days back, so a popup that starts on today cannot be mistaken for one that
            // starts on the field's date.
            field = new QDateEdit(QDate::currentDate().addDays(-30));
            layout->addWidget(field);
            layout->addStretch(1);
            QObject::connect(&pickers, &DatePickerPopups::datePicked, [this] { ++picks; });
            pickers._setup_date_picker(field);
            window.resize(400, 300);
            window.move(50, 60);
            window.show();
        }
    };

private Q_SLOTS:
    void prepared_field()
    {
        Form f;
        QCOMPARE(f.field->displayFormat(), QStringLiteral("dd MMM yyyy"));
        // Without focus, and with a read-only line edit, the date cannot be typed over.
        QCOMPARE(f.field->focusPolicy(), Qt::NoFocus);
        QVERIFY(f.field->findChild<QLineEdit *>()->isReadOnly());
        // One prepared field accounts for two event targets; destroyed_field_is_forgotten relies
        // on the same number.
        QCOMPARE(f.pickers._date_popup_event_targets.size(), 2);
    }

    void popup_position_and_preselection_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
    }

    // The popup opens right below the field, on today until a date has been
    // picked, and on the field's own date after that.
    void popup_position_and_preselection()
    {
        QFETCH(Qt::MouseButton, button);
        Form f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // Qt hands out a calendar only while the field's calendarPopup property is on, so this
        // also depends on the setup done in Form.
        QCalendarWidget *calendar = f.field->calendarWidget();

        // The press alone must open the popup: no release is sent, and visibility is checked
        // without waiting.
        QTest::mousePress(f.field, button, {}, QPoint(10, 5));
        QVERIFY(calendar->isVisible());
        // The offscreen platform adds a small frame to every window, popups included.
        const QPoint below = f.field->mapToGlobal(f.field->rect().bottomLeft());
        // The allowance is the sum of both offsets: a frame of 2 pixels across and 2 down gives 4,
        // which just passes.
        QVERIFY2((calendar->pos() - below).manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                     .arg(calendar->pos().x()).arg(calendar->pos().y()).arg(below.x()).arg(below.y())));
        QCOMPARE(f.field->date(), QDate::currentDate().addDays(-30));  // opening picks nothing
        QCOMPARE(calendar->selectedDate(), QDate::currentDate());
        QVERIFY(calendar->width() >= f.field->width());

        // Three days back matches neither today nor the field's date of thirty days back, so the
        // equality below can only come from the pick.
        const QDate picked = QDate::currentDate().addDays(-3);
        Q_EMIT calendar->clicked(picked);
        QVERIFY(!calendar->isVisible());
        QCOMPARE(f.field->date(), picked);
        QVERIFY(f.field->property(ORGANIZER_DATE_SELECTED_PROPERTY).toBool());
        QCOMPARE(f.picks, 1);

        // The date is now set from code, but the earlier pick still counts: the popup must start
        // on the field's date, ten days back, and no longer on today.
        f.field->setDate(QDate::currentDate().addDays(-10));
        QTest::mousePress(f.field, button, {}, QPoint(10, 5));
        QCOMPARE(calendar->selectedDate(), QDate::currentDate().addDays(-10));
        calendar->hide();
    }

    void popup_lies_on_the_screen_data()
    {
        QTest::addColumn<Qt::Edges>("edges");  // the screen edges the field is put against
        QTest::newRow("middle") << Qt::Edges();
        QTest::newRow("bottom edge") << Qt::Edges(Qt::BottomEdge);
        QTest::newRow("right edge") << Qt::Edges(Qt::RightEdge);
        QTest::newRow("bottom-right corner") << (Qt::BottomEdge | Qt::RightEdge);
        QTest::newRow("top-left corner") << (Qt::TopEdge | Qt::LeftEdge);
    }

    // Wherever the field sits, a click opens the calendar wholly inside the
    // screen's free area, next to the field and not over it: below it where
    // there is room, else above it.
    void popup_lies_on_the_screen()
    {
        QFETCH(Qt::Edges, edges);
        // The field fills a frameless window, so moving the window puts the field itself against
        // the screen edge, with no title bar or layout margin between.
        QWidget window(nullptr, Qt::FramelessWindowHint);
        auto *field = new QDateEdit(QDate(2027, 12, 27), &window);
        DatePickerPopups pickers;
        pickers._setup_date_picker(field);
        field->move(0, 0);
        // Takes the larger value in each direction: a hint of 110 by 24 becomes 156 by 24, and the
        // 0 leaves the height alone.
        field->resize(field->sizeHint().expandedTo(QSize(156, 0)));
        window.resize(field->size());
        const QRect room = QApplication::primaryScreen()->availableGeometry();
        QPoint at = room.center() - QPoint(window.width() / 2, window.height() / 2);
        // QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 599 free and a
        // window 24 high, the top goes to 576 and the window covers rows 576 to 599.
        if (edges & Qt::BottomEdge)
            at.setY(room.bottom() + 1 - window.height());
        if (edges & Qt::TopEdge)
            at.setY(room.top());
        if (edges & Qt::RightEdge)
            at.setX(room.right() + 1 - window.width());
        if (edges & Qt::LeftEdge)
            at.setX(room.left());
        window.move(at);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCalendarWidget *calendar = field->calendarWidget();

        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(10, field->height() / 2));
        QVERIFY(calendar->isVisible());
        // The frame is included, so the whole popup has to fit on the screen and not just its
        // contents.
        const QRect shown = calendar->frameGeometry();
        const QRect own(field->mapToGlobal(QPoint(0, 0)), field->size());
        QVERIFY2(room.contains(shown), qPrintable(QStringLiteral("calendar %1,%2 %3x%4 on a screen of %5x%6")
                                                      .arg(shown.x()).arg(shown.y()).arg(shown.width())
                                                      .arg(shown.height()).arg(room.width()).arg(room.height())));
        // A popup whose top row equals the field's bottom row overlaps it by a height of 1; an
        // empty intersection gives 0.
        QVERIFY(own.intersected(shown).height() <= 1);  // at most the shared pixel row
        if (edges & Qt::BottomEdge)
            QVERIFY(shown.bottom() <= own.top());
        else
            QVERIFY(shown.top() >= own.bottom());
        // Left edges line up wherever there is room; at the right edge the calendar has to shift
        // left to stay on the screen, so alignment is not required there.
        if (!(edges & Qt::RightEdge))
            QCOMPARE(shown.left(), own.left());
        Q_EMIT calendar->clicked(QDate(2027, 12, 20));
        QCOMPARE(field->date(), QDate(2027, 12, 20));
    }

    void right_press_opens_no_context_menu_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("field with a date") << false;
        QTest::newRow("empty field (blank special text)") << true;
    }

    // A right-button press delivered as the desktop delivers it (through the
    // window, which follows a right press with a context-menu request) opens
    // the calendar and no menu of the field or of its line edit.
    void right_press_opens_no_context_menu()
    {
        QFETCH(bool, empty);
        Form f;
        // Qt shows the special text in place of the date while the field holds its minimum date,
        // which makes the field look empty.
        if (empty) {
            f.field->setMinimumDate(QDate(1900, 1, 1));
            f.field->setSpecialValueText(QStringLiteral(" "));
            f.field->setDate(f.field->minimumDate());
        }
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // A context menu may run its own event loop and block the press. The timer keeps firing
        // inside that loop, counts the menu and closes it, so a failure shows up as a count and
        // not as a hang.
        int menus = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&menus] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (qobject_cast<QMenu *>(top) && top->isVisible()) {
                    ++menus;
                    top->close();
                }
        });
        closer.start(20);
        // On the text, then on the drop-down arrow, which is the field's own.
        for (const int x : {8, f.field->width() - 6}) {
            // The events go to the window handle, so the point must be in window coordinates.
            const QPoint at = f.field->mapTo(&f.window, QPoint(x, f.field->height() / 2));
            QTest::mousePress(f.window.windowHandle(), Qt::RightButton, {}, at);
            QTest::mouseRelease(f.window.windowHandle(), Qt::RightButton, {}, at);
            // Three times the timer's 20 ms interval, which gives a late menu time to appear and
            // be counted.
            QTest::qWait(60);
            QVERIFY(f.field->calendarWidget()->isVisible());
            // Closed again so that the press on the arrow has to open the calendar anew.
            f.field->calendarWidget()->hide();
        }
        QCOMPARE(menus, 0);
    }

    void disabled_field_and_invalid_date()
    {
        Form f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        const QDate before = f.field->date();
        f.field->setEnabled(false);
        // Built by hand and passed straight to the filter, because the return value is what
        // matters: true stops the event from reaching the field.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), f.field->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The press is consumed even though nothing opens.
        QVERIFY(f.pickers.eventFilter(f.field, &press));
        QVERIFY(!f.field->calendarWidget()->isVisible());

        f.field->setEnabled(true);
        f.pickers._show_date_picker_popup(f.field);
        // An invalid date closes the popup but must leave the date, the pick count and the picked
        // mark untouched.
        f.pickers._select_date_from_popup(f.field, f.field->calendarWidget(), QDate());
        QVERIFY(!f.field->calendarWidget()->isVisible());
        QCOMPARE(f.field->date(), before);
        QCOMPARE(f.picks, 0);
        QVERIFY(!f.field->property(ORGANIZER_DATE_SELECTED_PROPERTY).toBool());
    }

    void destroyed_field_is_forgotten()
    {
        DatePickerPopups pickers;
        auto *field = new QDateEdit;
        pickers._setup_date_picker(field);
        QCOMPARE(pickers._date_popup_event_targets.size(), 2);
        // No event loop runs between the delete and the check, so both targets must be dropped
        // during the delete itself.
        delete field;
        QCOMPARE(pickers._date_popup_event_targets.size(), 0);
    }
};

TIDYFOLD_TEST_CLASS(DatePickerTest);
#include "test_date_picker.moc"
