// The Sort button of the main window, end to end: the window's own catalog,
// services and sort-done handling on a small library.
#include "shell_fixtures.h"
#include "support/media_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include "app/settings.h"
#include "ui/ops/post_sort_loading.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QDirIterator>
#include <QPushButton>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Counts how often a widget is shown.
class ShowCounter : public QObject {
public:
    // The filter only counts and lets each event through. Being a filter on the widget, it sees
    // shows that happen between two checks of the test, which polling isVisible() could miss.
    explicit ShowCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
    int shows = 0;
};

}  // namespace

class SortFromWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sort_button_sorts_the_library()
    {
        TempHome home;
        QTemporaryDir lib;
        const QString root = lib.path();
        // Both photos start in "inbox" and their dates send them to 2019/April and 2021/December.
        // That leaves exactly one empty folder, the "deleted 1" expected in the log.
        QVERIFY(write_image(root + "/inbox/a.jpg", 24, 16, ExifFields{"Cam", "X", "", "2019:04:02 09:00:00", ""}));
        QVERIFY(write_image(root + "/inbox/b.jpg", 24, 16, ExifFields{"Cam", "X", "", "2021:12:24 18:30:00", ""}));
        SettingsStore store;
        store.settings()["last_scan_root"] = root.toStdString();
        QVERIFY(store._save_settings());

        ShellRig rig;
        // No loading window here: the in-window overlay covers the window instead.
        ShellOptions options = rig.options();
        // Nothing exists at this path, so the helper cannot be started and the window has to fall
        // back on its overlay.
        options.loading_helper_program = home.filePath("no-such-helper");
        TidyfoldWindow w(std::move(options));
        QCOMPARE(w.root_edit->text(), root);
        // With both compression options off, the click only has to sort.
        w.sort->sort_tab()->image_compression_check->setChecked(false);
        w.sort->sort_tab()->video_compression_check->setChecked(false);
        ShowCounter overlay_shows(w.global_loading_overlay);
        // Keeps the application running if its last visible window closes while the test is still
        // waiting.
        QApplication::setQuitOnLastWindowClosed(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Yes is also the answer to the cleanup question, which is why "inbox" must be gone
        // afterwards.
        ModalResponder modal(QMessageBox::Yes);
        w.sort->sort_tab()->sort_compress_btn->click();
        // The cleanup dialog is the one waited for; "Sorting Complete" is then checked without a
        // wait, so it must have appeared by that time.
        QTRY_VERIFY_WITH_TIMEOUT(modal.titles.contains("Empty Folder Cleanup"), 20000);
        QVERIFY(modal.titles.contains("Sorting Complete"));
        QVERIFY(QFileInfo::exists(root + "/2019/April/a.jpg"));
        QVERIFY(QFileInfo::exists(root + "/2021/December/b.jpg"));
        QVERIFY(!QFileInfo::exists(root + "/inbox"));
        // The overlay covered the window while the results came in, and went.
        QCOMPARE(overlay_shows.shows, 1);
        QTRY_VERIFY(!w.global_loading_overlay->isVisible());
        QVERIFY(!w.post_sort_loading->has_open_reasons());
        QTRY_VERIFY(
w.log_box->toPlainText().contains("Empty folder cleanup complete: deleted 1, failed 0."));
    }
};

TIDYFOLD_TEST_CLASS(SortFromWindowTest);
#include "test_sort_from_window.moc"
