/*
 * Tests the small browser widgets by feeding them events and watching their signals and state. A
 * drop zone takes a folder by drag and drop or asks for one on a press, a list toggles items on
 * left presses, a graphics view turns the wheel into zoom steps, and a spinner with its message
 * block shows that work goes on. Mouse events for the list and the view are built by hand, so a
 * double click happens only when a test sends one. The presses before it matter, since the list
 * records the state it has to restore.
 */
#include "support/test_main.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/folder_drop_zone.h"
#include "ui/browser/loading_spinner.h"
#include "ui/browser/sort_graphics_view.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QGraphicsScene>
#include <QLabel>
#include <QScrollBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

using namespace tidyfold;

namespace {

// The caller owns the result. Texts starting with "http" become web URLs and the rest local file
// URLs, whether or not the path exists.
QMimeData *mime_for(const QStringList &paths)
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << (p.startsWith(QLatin1String("http")) ? QUrl(p) : QUrl::fromLocalFile(p));
    mime->setUrls(urls);
    return mime;
}

// Drag events straight to the widget: the application only routes them
// during a real drag.
void send_drag_event(QWidget *target, QEvent *event) { static_cast<QObject *>(target)->event(event); }

// The handlers have run by the time this returns. buttons() holds the state after the event, so it
// is empty for a release and holds the button for a press. pos is in the target's own coordinates.
void send_mouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, const QPoint &pos,
                Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent ev(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button,
                   type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), mods);
    QApplication::sendEvent(target, &ev);
}

}  // namespace

class FolderDropZoneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_dropped_folder_data()
    {
        // The first item that is an existing folder wins, and files before it are passed over.
        // "albums/./2020/../" is reduced to "albums"; a web URL does not count even though its
        // path ends in a folder name.
        QTest::addColumn<QStringList>("items");  // relative to a scratch folder; "http..." stays a URL
        QTest::addColumn<QString>("expected");   // relative, or empty for none
        QTest::newRow("files then folder then another") << QStringList{"a.jpg", "b.txt", "albums", "more"} << "albums";
        QTest::newRow("files only") << QStringList{"a.jpg", "b.txt"} << "";
        QTest::newRow("trailing slash and dot parts") << QStringList{"albums/./2020/../"} << "albums";
        QTest::newRow("vanished folder") << QStringList{"gone", "a.jpg"} << "";
        QTest::newRow("not a local file") << QStringList{"http://example.com/albums"} << "";
    }

    void first_dropped_folder()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("albums/2020"));
        QDir(dir.path()).mkpath(QStringLiteral("more"));
        for (const char *f : {"a.jpg", "b.txt"}) {
            QFile file(dir.filePath(QLatin1String(f)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QStringList paths;
        // Joined as text so that slashes and dot parts reach the function as they are.
        for (const QString &item : items)
            paths << (item.startsWith(QLatin1String("http")) ? item : dir.path() + QLatin1Char('/') + item);
        std::unique_ptr<QMimeData> mime(mime_for(paths));
        QCOMPARE(_first_dropped_folder(mime.get()), expected.isEmpty() ? QString() : dir.filePath(expected));
        QCOMPARE(_first_dropped_folder(nullptr), QString());
    }

    void drag_and_drop_of_folder_or_files()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("albums"));
        FolderDropZone zone;
        QSignalSpy dropped(&zone, &FolderDropZone::folderDropped);
        // The events below keep only a pointer to their mime data, so both sets must outlive them.
        std::unique_ptr<QMimeData> files(mime_for({dir.filePath(QStringLiteral("x.jpg"))}));
        std::unique_ptr<QMimeData> folder(mime_for({dir.filePath(QStringLiteral("albums/"))}));

        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        send_drag_event(&zone, &refused);
        QVERIFY(!refused.isAccepted());
        QVERIFY(!zone.property("dragActive").toBool());

        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
        send_drag_event(&zone, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(zone.property("dragActive").toBool());

        // dragActive is still set from the accepted enter. A drop has to clear it even when it
        // holds no folder and no signal follows; otherwise the zone would stay marked as a target.
        QDropEvent drop_files(QPointF(10, 10), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        send_drag_event(&zone, &drop_files);
        QCOMPARE(dropped.count(), 0);
        QVERIFY(!zone.property("dragActive").toBool());

        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
        send_drag_event(&zone, &drop);
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.at(0).at(0).toString(), dir.filePath(QStringLiteral("albums")));
    }

    void left_press_anywhere_requests_browse()
    {
        FolderDropZone zone;
        zone.resize(760, 340);
        zone.show();
        // The presses below go through windowHandle(), which is null until the widget has a native
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(&zone));
        QSignalSpy browse(&zone, &FolderDropZone::browseRequested);
        auto *title = zone.findChild<QLabel *>(QStringLiteral("folderDropTitle"));
        // The label lies over the zone. This attribute makes Qt pass it over when it looks for the
        // widget under the point, so the press reaches the zone.
        QVERIFY(title && title->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QPoint on_title = title->geometry().center();
        QTest::mousePress(zone.windowHandle(), Qt::RightButton, {}, on_title);
        QTest::mouseRelease(zone.windowHandle(), Qt::RightButton, {}, on_title);
        QCOMPARE(browse.count(), 0);
        QTest::mousePress(zone.windowHandle(), Qt::LeftButton, {}, on_title);
        QCOMPARE(browse.count(), 1);  // on press, not on release
        QTest::mouseRelease(zone.windowHandle(), Qt::LeftButton, {}, on_title);
        QCOMPARE(browse.count(), 1);
    }
};

class BrowserListWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<BrowserListWidget> make_list(int n)
    {
        auto list = std::make_unique<BrowserListWidget>();
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // 40 pixels for each row of 30 leaves empty space under the last item, which
        // other_buttons_and_empty_space_go_to_base() clicks on: two rows fill 60 of 100 pixels.
        list->resize(300, 40 * n + 20);
        for (int i = 0; i < n; ++i) {
            auto *item = new QListWidgetItem(QStringLiteral("item %1").arg(i));
            item->setData(Qt::UserRole, QStringLiteral("/lib/p%1.jpg").arg(i));
            item->setSizeHint(QSize(200, 30));
            list->addItem(item);
        }
        list->show();
        return list;
    }
    // visualItemRect() is in viewport coordinates, which is why the tests send the events to the
    // viewport and not to the list.
    QPoint pos_of(BrowserListWidget *list, int row) { return list->visualItemRect(list->item(row)).center(); }
    QList<int> selected_rows(BrowserListWidget *list)
    {
        QList<int> rows;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected())
                rows << i;
        return rows;
    }

private Q_SLOTS:
    void click_toggles_one_item_whatever_the_modifiers()
    {
        auto list = make_list(4);
        QWidget *vp = list->viewport();
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 1), Qt::ControlModifier);
        // In a plain extended selection the Shift press would select a range and row 2 with it.
        // Here row 3 is just added.
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 3), Qt::ShiftModifier);
        QCOMPARE(selected_rows(list.get()), (QList<int>{0, 1, 3}));
        // Drops the record of the last press so that the next one stands on its own.
        list->_clear_last_click_restore();
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 1));
        QCOMPARE(selected_rows(list.get()), (QList<int>{0, 3}));
    }

    void double_click_keeps_prior_selection_data()
    {
        QTest::addColumn<bool>("selected_before");
        QTest::newRow("unselected") << false;
        QTest::newRow("selected") << true;
    }

    void double_click_keeps_prior_selection()
    {
        QFETCH(bool, selected_before);
        auto list = make_list(3);
        // Traced for "unselected": the press selects the item and records that it was not, and the
        // double click puts that back. Press and release are sent first because a real double
        // click comes after them.
        list->item(1)->setSelected(selected_before);
        QSignalSpy opened(list.get(), &QListWidget::itemDoubleClicked);
        QWidget *vp = list->viewport();
        const QPoint p = pos_of(list.get(), 1);
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, p);
        send_mouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, p);
        QCOMPARE(list->item(1)->isSelected(), !selected_before);
        send_mouse(vp, QEvent::MouseButtonDblClick, Qt::LeftButton, p);
        QCOMPARE(list->item(1)->isSelected(), selected_before);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).value<QListWidgetItem *>(), list->item(1));
        // The double click uses up the record and stops its timer, so neither can affect a later
        // press.
        QVERIFY(!list->last_click_restore());
        QVERIFY(!list->last_click_restore_timer()->isActive());
    }

    void two_quick_clicks_and_a_crossed_double_click()
    {
        auto list = make_list(3);
        QWidget *vp = list->viewport();
        // Two presses on one item that are not a double click: back to the start,
        // and the record still holds the state from before the first press.
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        // Toggled on and off again. Had the second press made a new record, it would say selected,
        // as the item was by then.
        QVERIFY(!list->item(0)->isSelected());
        QVERIFY(list->last_click_restore() && !list->last_click_restore()->selected);
        // The 50 ms on top let the record outlive a double click that arrives at the very end of
        // the interval.
        QCOMPARE(list->last_click_restore_timer()->interval(), QApplication::doubleClickInterval() + 50);

        // First press on A, the double click reported over B: A stays toggled, B untouched.
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        QSignalSpy opened(list.get(), &QListWidget::itemDoubleClicked);
        // Row 2 is not the recorded item, so nothing is restored, but the signal still names the
        // item under the pointer.
        send_mouse(vp, QEvent::MouseButtonDblClick, Qt::LeftButton, pos_of(list.get(), 2));
        QCOMPARE(selected_rows(list.get()), QList<int>{0});
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).value<QListWidgetItem *>(), list->item(2));
    }

    void record_expires_after_interval()
    {
        auto list = make_list(2);
        QWidget *vp = list->viewport();
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        QVERIFY(list->last_click_restore());
        // The record lives 50 ms longer than the interval, so 1000 ms leaves room for a slow
        // machine. The item stays selected.
        QTRY_VERIFY_WITH_TIMEOUT(!list->last_click_restore(), QApplication::doubleClickInterval() + 1000);
        // A new press starts a new record, so a double click restores its own first state.
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, pos_of(list.get(), 0));
        // The second press unselected the item and recorded "selected"; the double click brings
        // that back, here even with the right button. The expired record would have given
        // unselected.
        send_mouse(vp, QEvent::MouseButtonDblClick, Qt::RightButton, pos_of(list.get(), 0));
        QVERIFY(list->item(0)->isSelected());
    }

    void other_buttons_and_empty_space_go_to_base()
    {
        auto list = make_list(2);
        list->item(0)->setSelected(true);
        QWidget *vp = list->viewport();
        const QPoint empty(150, list->viewport()->height() - 5);
        // Guards the test itself: were there an item here, the press would toggle it.
        QVERIFY(!list->itemAt(empty));
        send_mouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, empty);
        send_mouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, empty);
        QVERIFY(!list->last_click_restore());
        QVERIFY(selected_rows(list.get()).isEmpty());  // plain QListWidget clears on empty space
        send_mouse(vp, QEvent::MouseButtonPress, Qt::RightButton, pos_of(list.get(), 1));
        QVERIFY(!list->last_click_restore());
    }
};

class SortGraphicsViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wheel_steps_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<double>("steps");  // 0 = no signal
        // A wheel notch is 120 units, so steps are the vertical angle over 120, with sign and
        // fractions kept: 30 / 120 = 0.25.
        QTest::newRow("away") << QPoint(0, 120) << 1.0;
        QTest::newRow("towards") << QPoint(0, -120) << -1.0;
        QTest::newRow("two notches") << QPoint(0, 240) << 2.0;
        QTest::newRow("fine wheel") << QPoint(0, 30) << 0.25;
        QTest::newRow("horizontal only") << QPoint(120, 0) << 0.0;
    }

    void wheel_steps()
    {
        QFETCH(QPoint, delta);
        QFETCH(double, steps);
        // The scene is ten times the size of the view so that the scroll bar has room to move.
        // With nothing to scroll, an unchanged value would prove nothing.
        QGraphicsScene scene(0, 0, 2000, 2000);
        SortGraphicsView view(&scene);
        view.resize(200, 200);
        view.show();
        QSignalSpy zoom(&view, &SortGraphicsView::wheel_zoom_requested);
        const int v_before = view.verticalScrollBar()->value();
        QWheelEvent ev(QPointF(50, 50), view.mapToGlobal(QPointF(50, 50)), QPoint(), delta, Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &ev);
        if (steps == 0.0) {
            QCOMPARE(zoom.count(), 0);
        } else {
            QCOMPARE(zoom.count(), 1);
            QCOMPARE(zoom.at(0).at(0).toDouble(), steps);
            // The wheel zooms instead of scrolling, so the view must not be scrolled by the same
            // event.
            QCOMPARE(view.verticalScrollBar()->value(), v_before);
        }
    }

    void cursor_and_double_click()
    {
        QGraphicsScene scene(0, 0, 100, 100);
        SortGraphicsView view(&scene);
        view.show();
        QSignalSpy dbl(&view, &SortGraphicsView::double_clicked);
        // A shape that is neither hand, so a right press that changed the cursor would show.
        view.setCursor(Qt::IBeamCursor);
        send_mouse(view.viewport(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 5));
        QCOMPARE(view.cursor().shape(), Qt::IBeamCursor);
        send_mouse(view.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5));
        QCOMPARE(view.cursor().shape(), Qt::ClosedHandCursor);
        send_mouse(view.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(5, 5));
        QCOMPARE(view.cursor().shape(), Qt::OpenHandCursor);
        send_mouse(view.viewport(), QEvent::MouseButtonDblClick, Qt::RightButton, QPoint(5, 5));
        QCOMPARE(dbl.count(), 0);
        send_mouse(view.viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(5, 5));
        QCOMPARE(dbl.count(), 1);
    }
};

class LoadingSpinnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spinner_turns_and_stops_in_place()
    {
        QWidget parent;
        parent.resize(400, 400);
        LoadingSpinner spinner(&parent);
        QCOMPARE(spinner.size(), QSize(44, 44));
        QCOMPARE(spinner.angle(), 0);
        QVERIFY(!spinner.is_running());
        spinner.start();
        // A second start() while running must not add another timer.
        spinner.start();
        QVERIFY(spinner.is_running());
        QCOMPARE(spinner.timer()->interval(), 70);
        QCOMPARE(spinner.findChildren<QTimer *>().size(), 1);
        // The parent is never shown, so isVisible() would be false whatever the spinner does;
        // isVisibleTo() leaves the parent's state out.
        QVERIFY(spinner.isVisibleTo(&parent));
        // Steps are made by hand, and the event loop does not run meanwhile, so the timer cannot
        // add any. 14 * 24 = 336 is the last stop of the turn; the 15th step below gives 360,
        // which wraps to 0.
        for (int i = 0; i < 14; ++i) {
            spinner._advance();
            QVERIFY(spinner.angle() >= 0 && spinner.angle() <= 336 && spinner.angle() % 24 == 0);
        }
        QCOMPARE(spinner.angle(), 336);
        spinner.stop();
        QVERIFY(!spinner.is_running());
        QVERIFY(spinner.isVisibleTo(&parent));
        QCOMPARE(spinner.angle(), 336);
        spinner._advance();
        QCOMPARE(spinner.angle(), 0);
        // Grabbing makes the widget paint itself, so the drawing code runs although nothing is on
        // screen.
        QVERIFY(!spinner.grab().isNull());
    }

    void block_keeps_its_last_message()
    {
        LoadingBlock block;
        QCOMPARE(block.objectName(), QStringLiteral("loadingBlock"));
        QCOMPARE(block.label->objectName(), QStringLiteral("loadingBlockLabel"));
        QCOMPARE(block.label->text(), QStringLiteral("Loading..."));
        block.start(QStringLiteral("Reading thumbnails"));
        QVERIFY(block.spinner->is_running());
        QCOMPARE(block.label->text(), QStringLiteral("Reading thumbnails"));
        // No argument and a null string both keep the message that is there.
        block.start();
        block.start(QString());
        QCOMPARE(block.label->text(), QStringLiteral("Reading thumbnails"));
        block.start(QString::number(42));
        QCOMPARE(block.label->text(), QStringLiteral("42"));
        block.show();
        block.stop();
        // Stopping halts the spinner inside but leaves the block and its text in place.
        QVERIFY(!block.spinner->is_running());
        QVERIFY(block.isVisible());
        QCOMPARE(block.label->text(), QStringLiteral("42"));
    }
};

// The classes carry Q_OBJECT in a .cpp, so the moc output included below is needed for them to
// link.
TIDYFOLD_TEST_CLASS(FolderDropZoneTest);
TIDYFOLD_TEST_CLASS(BrowserListWidgetTest);
TIDYFOLD_TEST_CLASS(SortGraphicsViewTest);
TIDYFOLD_TEST_CLASS(LoadingSpinnerTest);
#include "test_widgets.moc"
