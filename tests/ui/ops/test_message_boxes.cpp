/*
 * Checks the size, text, default answer and position of the program's popups. Functions that open
 * a modal box block until it closes, so those tests first arm when_modal, whose timer fires inside
 * the box's own event loop, inspects the box and closes it. The sizing test works on a box that is
 * never shown, and the centring tests call _center_popup directly on plain dialogs. The
 * application font and the popup main window are global, so a test that changes one puts it back.
 */
#include "ui/ops/message_boxes.h"
#include "support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

using namespace tidyfold;

namespace {

// Runs `inspect` on the next modal box once it is on screen, then presses `key` on it.
void when_modal(std::function<void(QMessageBox *)> inspect, Qt::Key key = Qt::Key_Return)
{
    // The timer lives on the heap because this function returns before the box opens. It must be
    // armed before the blocking call, since nothing after that call runs until the box is closed.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect, key] {
        // The cast gives null both when no modal widget is active and when it is some other
        // dialog; polling then goes on.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before inspecting, so that an event loop run by inspect cannot enter this
        // handler again. deleteLater is needed because the timer is still emitting its signal.
        poll->stop();
        poll->deleteLater();
        inspect(box);
        // Key_unknown means that inspect closes the box itself. A failed QVERIFY in inspect
        // returns from that lambda alone, so the key is still sent and the blocked caller
        // continues.
        if (key != Qt::Key_unknown)
            QTest::keyClick(box, key);
    });
    poll->start(5);
}

// Reads the minimum width because the box in fitting() is never shown and so has no final layout.
// The object name is the one QMessageBox gives its text label.
int label_width(QMessageBox &box) { return box.findChild<QLabel *>("qt_msgbox_label")->minimumWidth(); }

}  // namespace

class MessageBoxesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("measured");  // the line that alone should decide the width
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short") << "Done." << "Done.";
        QTest::newRow("medium") << QString("word ").repeated(20).trimmed() << QString("word ").repeated(20).trimmed();
        QTest::newRow("long wraps") << QString("x").repeated(600) << QString("x").repeated(600);
        QTest::newRow("markup is not measured") << "<b>" + QString("m").repeated(30) + "</b>" << QString("m").repeated(30);
        // The tag must be removed before the text is split into lines; otherwise its two halves
        // would be measured as text.
        QTest::newRow("tag across a line break") << "<span\nstyle='x'>" + QString("n").repeated(20)
                                                 << QString("n").repeated(20);
        // A "<" that no ">" closes is ordinary text and counts towards the width.
        QTest::newRow("lone less-than") << "a < b" + QString("c").repeated(40) << "a < b" + QString("c").repeated(40);
        // "\r\n", "\r" and "\n" each end a line. This text gives four lines, and the widest, the
        // second, decides.
        QTest::newRow("line endings") << "ab\r\ncdefghijklmnopqrstuvwxyzcdefghijklmnop\rq\nr"
                                      << "cdefghijklmnopqrstuvwxyzcdefghijklmnop";
        // A run of spaces and tabs counts as one space, and the space at the end is dropped.
        QTest::newRow("white space runs") << QString("k  \t ").repeated(25) << QString("k ").repeated(25).trimmed();
    }
    void fitting()
    {
        QFETCH(QString, text);
        QFETCH(QString, measured);
        QMessageBox box;
        // The title is far wider than any text here, to show that it has no influence on the
        // width.
        box.setWindowTitle(QString("A very long title ").repeated(40));
        box.setText(text);
        _fit_message_box_to_content(&box, {text});
        const int advance = measured.isEmpty() ? 0 : box.fontMetrics().horizontalAdvance(measured);
        // An advance of 100 gives 128, raised to 340, with a box minimum of 500. An advance of 400
        // gives 428 and 588; one of 900 gives 928, cut to 760, and 920.
        const int expected = advance > 0 ? std::clamp(advance + 28, 340, 760) : 340;
        QCOMPARE(label_width(box), expected);
        QCOMPARE(box.minimumWidth(), std::max(440, expected + 160));
        QVERIFY(box.findChild<QLabel *>("qt_msgbox_label")->wordWrap());
    }

    // The shown box draws its text in the style sheet's font, whatever the
    // application's font is (the fallback on a desktop without the theme's
    // family): each confirmation keeps its line whole, and a word too wide for
    // any box (a long file name) wraps instead of being cut.
    void confirmation_text_fits_its_label_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("app_pixel_size");
        const QStringList texts{"Send duplicate copies to Trash and keep one per group?",
                                "Keep only the Suggested Best in 12 group(s) and send 345 other image(s) to Trash?",
                                "Send 1 file(s) to Trash?",
                                "Sorting left 4 empty folder(s). Do you want to delete them?"};
        // One small and one large application font, so that a width measured in the application's
        // font instead of the label's would show up as a mismatch.
        for (int pixels : {7, 20}) {
            for (const QString &text : texts)
                QTest::addRow("%dpx %s", pixels, qPrintable(text.left(24))) << text << pixels;
            // Nothing selected: the box names the file, one word wider than any box.
            QTest::addRow("%dpx long file name", pixels)
                << "Send 1 file(s) to Trash?\n\n/tmp/library/" + QString("IMG_beach_sunset_").repeated(15) + ".jpg"
                << pixels;
        }
    }
    void confirmation_text_fits_its_label()
    {
        QFETCH(QString, text);
        QFETCH(int, app_pixel_size);
        // A failing check returns early from the test function, so the destructor restores the
        // font that later tests share.
        struct FontGuard {
            QFont before = QApplication::font();
            ~FontGuard() { QApplication::setFont(before); }
        } guard;
        QFont app_font = guard.before;
        app_font.setPixelSize(app_pixel_size);
        QApplication::setFont(app_font);
        bool seen = false;
        when_modal([&](QMessageBox *box) {
            seen = true;
            const QLabel *label = box->findChild<QLabel *>("qt_msgbox_label");
            QVERIFY(label);
            const QFontMetrics metrics = label->fontMetrics();
            // The box may hold zero-width spaces (U+200B) that let a long word wrap. Apart from
            // these the text must be unchanged.
            QCOMPARE(box->text().remove(QChar(0x200B)), text);
            // Every piece between two wrap points fits the label's width.
            static const QRegularExpression wrap_points(QStringLiteral("[\\s\\x{200B}]+"));
            for (const QString &piece : box->text().split(wrap_points, Qt::SkipEmptyParts))
                QVERIFY2(metrics.horizontalAdvance(piece) <= label->contentsRect().width(),
                         qPrintable(QString("%1: %2 px, label %3 px")
                                        .arg(piece)
                                        .arg(metrics.horizontalAdvance(piece))
                                        .arg(label->contentsRect().width())));
            // A height under two line spacings means that the text stayed on one line. The file
            // name text has line breaks of its own and is exempt.
            if (!text.contains(u'\n'))
                QVERIFY(label->heightForWidth(label->width()) < 2 * metrics.lineSpacing());
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        });
        // The default Return key closes the box; the answer does not matter here.
        _ask_confirmation(nullptr, "Confirm", text);
        QVERIFY(seen);
    }

    void boxes_show_outside_text_as_plain_text()
    {
        QWidget owner;
        owner.setGeometry(100, 100, 900, 700);
        owner.show();
        const QString text = "Could not move <b>holiday</b> & <img src='x.png'>.jpg";
        bool seen = false;
        when_modal([&](QMessageBox *box) {
            seen = true;
            QCOMPARE(box->windowTitle(), QString("Sorting"));
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->text(), text);
            QVERIFY(!box->iconPixmap().isNull());
            QCOMPARE(box->parentWidget(), &owner);
            // A few pixels of tolerance absorb the rounding of odd and even sizes.
            const QPoint offset = box->frameGeometry().center() - owner.frameGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 3, "the box is centred on its owner");
        });
        _show_info(&owner, "Sorting", text);
        QVERIFY(seen);
    }

    void confirmation_defaults_to_no_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("enter") << int(Qt::Key_Return) << false;
        QTest::newRow("escape") << int(Qt::Key_Escape) << false;
        // Y is never typed: the test takes this key as a sign to click the Yes button, and
        // when_modal then sends nothing.
        QTest::newRow("yes") << int(Qt::Key_Y) << true;
    }
    void confirmation_defaults_to_no()
    {
        QFETCH(int, key);
        QFETCH(bool, answer);
        when_modal(
            [key](QMessageBox *box) {
                QCOMPARE(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::No));
                if (key == Qt::Key_Y)
                    box->button(QMessageBox::Yes)->click();
            },
            Qt::Key(key == Qt::Key_Y ? Qt::Key_unknown : key));
        QCOMPARE(_ask_confirmation(nullptr, "Delete", "Send 3 files to the trash?"), answer);
    }

    void centring()
    {
        QWidget owner;
        // The odd sizes pin down the rounding. Without a window frame the owner's centre is (500,
        // 419), and the 201 by 99 dialog goes to (400, 370), as its halves round down to 100 and
        // 49.
        owner.setGeometry(100, 120, 801, 600);
        owner.show();
        QDialog dialog;
        dialog.setFixedSize(201, 99);
        _center_popup(&dialog, &owner);
        const QPoint centre = owner.frameGeometry().center();
        QCOMPARE(dialog.pos(), QPoint(centre.x() - 100, centre.y() - 49));

        // A hidden owner is passed over in favour of the centre of the primary screen's free area.
        owner.hide();
        _center_popup(&dialog, &owner);
        const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
        QCOMPARE(dialog.pos(), QPoint(screen.x() - 100, screen.y() - 49));

        // Without a parent, the main window is the owner.
        owner.show();
        set_popup_main_window(&owner);
        _center_popup(&dialog);
        QCOMPARE(dialog.pos(), QPoint(centre.x() - 100, centre.y() - 49));
        // The pointer is global and owner is a local, so it must be cleared before owner is
        // destroyed.
        set_popup_main_window(nullptr);
    }

    // A dialog sized by its builder keeps that size when centred (a smaller
    // size hint does not shrink it); one larger than the screen is fitted to it.
    void centring_keeps_a_given_size()
    {
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(QStringLiteral("small")));
        // Makes sure the size hint is well below the size set next; otherwise shrinking to the
        // hint might go unnoticed.
        QVERIFY(dialog.sizeHint().width() < 300);
        dialog.resize(screen.width() - 20, screen.height() - 30);
        _center_popup(&dialog);
        QCOMPARE(dialog.size(), QSize(screen.width() - 20, screen.height() - 30));
        dialog.resize(screen.width() + 400, screen.height() + 300);
        _center_popup(&dialog);
        QCOMPARE(dialog.size(), screen);
    }

    // A dialog with a size of its own is kept inside the screen's free area
    // even when the window it is centred on stands at the screen's edge.
    void given_size_stays_on_the_screen()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget owner;
        owner.resize(300, 200);
        // Puts the owner's centre almost on the bottom right corner of the free area. Plain
        // centring would push the 500 by 400 dialog about 250 pixels past the right edge and 200
        // past the bottom.
        owner.move(screen.right() - 150, screen.bottom() - 100);
        owner.show();
        // The window system may place the window late, so its position is used only once it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QDialog dialog(&owner);
        dialog.resize(500, 400);
        _center_popup(&dialog, &owner);
        QVERIFY2(screen.contains(QRect(dialog.pos(), dialog.size())),
                 qPrintable(QStringLiteral("%1,%2").arg(dialog.x()).arg(dialog.y())));
    }

    void info_icon_is_a_purple_disc()
    {
        const QImage small = _info_icon_pixmap(20).toImage();
        const QImage large = _info_icon_pixmap(100).toImage();
        QCOMPARE(small.size(), QSize(20, 20));
        // The point (50, 2) lies just inside the top of a disc 100 pixels wide. The corner is
        // about 71 pixels from the centre, beyond the radius of 50, and must stay transparent.
        QCOMPARE(large.pixelColor(50, 2).name(), QString("#7b1fa2"));
        QCOMPARE(large.pixelColor(0, 0).alpha(), 0);
    }
};

TIDYFOLD_TEST_CLASS(MessageBoxesTest);
#include "test_message_boxes.moc"
