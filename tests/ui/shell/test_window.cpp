/*
 * Drives a complete TidyfoldWindow through QTest and checks what a user would meet: folder choice
 * and its refusal, tab pages, wheel turns, date rows, reset, closing, and the notification area.
 * Every window test builds a TempHome first, then a ShellRig, then the window from rig.options(),
 * so the window is destroyed before what it was built on. The rig's fields set the replies to
 * folder dialogs and login start beforehand and record what the window asked for. State is often
 * written straight into the window's members and then read back through widgets, the log text or a
 * newly made SettingsStore. Slots ending in _data supply the rows that the slot of the same name
 * reads with QFETCH.
 */
#include "app/constants.h"
#include "app/settings.h"
#include "ui/ops/operations.h"
#include "shell_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/media_browser.h"
#include "ui/common/wheel_events.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

using namespace tidyfold;
using tidyfold::testing::people_hit;
using tidyfold::testing::ShellRig;
using tidyfold::testing::TempHome;
using tidyfold::testing::turn_wheel;
using tidyfold::testing::WheelCounter;

namespace {

// The path is asked for at call time and not kept in a constant, because each test has a TempHome
// of its own.
QString settings_path() { return SettingsStore()._settings_file(); }

// Reads through a store made on the spot, so a test compares what was saved and not what the
// window's own objects hold in memory.
nlohmann::ordered_json stored_settings()
{
    SettingsStore store;
    return store._load_settings();
}

// Tests that look for the effect of one step clear log_box before it, so that a line from an
// earlier step cannot satisfy the check.
QString log_text(TidyfoldWindow &w) { return w.log_box->toPlainText(); }

// Shows the window over the library folder `root` at `size`; true once it is
// on screen.
bool show_at(TidyfoldWindow &w, const QString &root, QSize size)
{
    // The folder goes in before the window is shown, so the first layout is already that of the
    // loaded page and its tabs, which the size-dependent tests measure.
    w._set_scan_root(root);
    w.resize(size);
    w.show();
    // Runs the event loop until the window is exposed and gives false on a timeout, so callers
    // wrap the call in QVERIFY to stop the test there.
    return QTest::qWaitForWindowExposed(&w);
}

}  // namespace

// QTest runs the private slots as tests in the order they are declared. The class has no fields,
// so nothing passes from one test to the next except what lives in the application object.
class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this once, before the first test. Several tests close or hide their last window
    // and carry on; with Qt's default, closing it would ask the application to quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // The key cannot be derived from the caption: two buttons share "advanced", and "Index
    // Timeline" runs under "sorting". A new button needs its key written out here.
    void dashboard_buttons_start_their_operations_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tab_key");
        QTest::newRow("duplicates") << "Scan Duplicates" << "duplicates";
        QTest::newRow("similar") << "Scan Similar" << "similar";
        QTest::newRow("screenshots") << "Scan Screenshots" << "advanced";
        QTest::newRow("index") << "Index Timeline" << "sorting";
        QTest::newRow("quality") << "Scan Blur/Dark/Corrupted" << "advanced";
    }
    void dashboard_buttons_start_their_operations()
    {
        QFETCH(QString, button);
        QFETCH(QString, tab_key);
        TempHome home;
        QTemporaryDir lib;
        // One file with a single byte gives the operation something to go through while leaving it
        // little work.
        QVERIFY(testing::write_file(lib.filePath(QStringLiteral("a.jpg")), "x"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());
        QPushButton *found = nullptr;
        // Buttons are matched by their caption among all descendants of the dashboard. A changed
        // caption leaves the pointer null, and the check after the loop then fails instead of the
        // click crashing.
        for (QPushButton *b : w.tab_dashboard->findChildren<QPushButton *>())
            if (b->text() == button)
                found = b;
        QVERIFY(found);
        found->click();
        // Checked straight after the click with no event loop in between, so the operation has to
        // be registered by the time the click handler returns.
        QVERIFY(w.ops->has_operation(tab_key));
        // The window and the temporary folder go at the end of the scope, so the test first waits,
        // for up to 20 seconds, until no operation is left.
        QTRY_VERIFY_WITH_TIMEOUT(!w.ops->any_operation(), 20000);
    }

    void construction_without_saved_folder()
    {
        TempHome home;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        // Construction alone must not put the window on screen; showing it is left to the caller.
        QVERIFY(!w.isVisible());
        QCOMPARE(w.windowTitle(), APP_NAME);
        QCOMPARE(w.content_stack->currentWidget(), w.landing_page);
        // After construction the tab change count is expected to be exactly one, so adding the six
        // pages must not count as six changes.
        QCOMPARE(w._tab_change_count, 1);
        // isHidden is used because the window itself is not shown: isVisible would be false for
        // every child and prove nothing. isHidden is true just for widgets that are hidden
        // themselves, whatever their parents do. The casts give the list's elements one common
        // type.
        for (QWidget *hidden : {static_cast<QWidget *>(w.statusBar()), w.library_root_bar,
                                static_cast<QWidget *>(w.recurring_operation_status),
                                static_cast<QWidget *>(w.log_box), static_cast<QWidget *>(w.status_text),
                                static_cast<QWidget *>(w.root_edit), w.tab_dashboard, w.global_loading_overlay})
            QVERIFY(hidden->isHidden());
        QStringList titles;
        for (int i = 0; i < w.tabs->count(); ++i)
            titles << w.tabs->tabText(i);
        QCOMPARE(titles, QStringList({"Sorting", "Organizer", "Duplicate Finder", "Similar Grouping",
                                      "People Finder", "Advanced Cleanup"}));
        // The dashboard page exists and its buttons start operations, as the test above shows, but
        // it has no tab, so indexOf gives -1.
        QCOMPARE(w.tabs->indexOf(w.tab_dashboard), -1);
        QCOMPARE(w.tabs->currentWidget(), w.tab_library);
        QVERIFY(w.media_browser->media_browser_panel->isHidden());
        // QWIDGETSIZE_MAX is Qt's value for no height limit; the Sorting page has no browser panel
        // below it that would need the room.
        QCOMPARE(w.tabs->maximumHeight(), QWIDGETSIZE_MAX);
        // The Sorting tab is current, yet the browser's key names the duplicates: pages without a
        // browser panel leave the key as it is, which tab_switching checks again.
        QCOMPARE(w.media_browser->_active_browser_tab_key, QStringLiteral("duplicates"));
        QCOMPARE(w.progress->format(), QStringLiteral("%p%"));
        QVERIFY(!w.status_stop_btn->isEnabled());
        QVERIFY(w.root_edit->text().isEmpty());
        QVERIFY(log_text(w).endsWith(QStringLiteral("Application started.")));
        QCOMPARE(w.header_icon->pixmap().size(), QSize(28, 28));
        QCOMPARE(w.lbl_app_title->text(), APP_NAME);
        QVERIFY(w.styleSheet().contains(QStringLiteral("QPushButton[buttonTier=\"highlight\"]")));
    }

    void saved_folder_is_restored()
    {
        TempHome home;
        QTemporaryDir lib;
        SettingsStore store;
        // The saved spelling is deliberately untidy. A folder /tmp/lib stored as /tmp/lib//./ has
        // to come back as /tmp/lib, both in the edit field and in the settings.
        store.settings()["last_scan_root"] = (lib.path() + QStringLiteral("//./")).toStdString();
        // The save comes before the window is built, since the constructor is what restores the
        // folder.
        QVERIFY(store._save_settings());

        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QCOMPARE(w.content_stack->currentWidget(), w.loaded_page);
        QCOMPARE(w.root_edit->text(), lib.path());
        QVERIFY(!w.statusBar()->isHidden());
        QVERIFY(!w.library_root_bar->isHidden());
        // The tidy spelling is also written back, so the stored value no longer matches what the
        // test saved.
        QCOMPARE(QString::fromStdString(stored_settings()["last_scan_root"].get<std::string>()), lib.path());
    }

    // A start at login may come before the drive of the library is mounted: the
    // saved folder is kept, the landing page says it is not reachable, and
    // the user's choice then replaces it.
    void saved_folder_that_is_away_is_kept()
    {
        TempHome home;
        // Nothing in this test creates the folder, so the path names something that is absent when
        // the window starts.
        const QString away = home.filePath(QStringLiteral("media/usb/Photos"));
        SettingsStore store;
        store.settings()["last_scan_root"] = away.toStdString();
        QVERIFY(store._save_settings());
        QTemporaryDir lib;
        ShellRig rig;
        // The reply to the folder dialog is set up now but used by pick_scan_root further down;
        // construction must not depend on it.
        rig.chosen_folder = lib.path();
        TidyfoldWindow w(rig.options());
        QCOMPARE(w.content_stack->currentWidget(), w.landing_page);
        QVERIFY(w.root_edit->text().isEmpty());
        QVERIFY(!w.m_library_unreachable_note->isHidden());
        QVERIFY(w.m_library_unreachable_note->text().contains(away + QStringLiteral(" is not reachable")));
        QVERIFY(log_text(w).contains(away + QStringLiteral(" is not reachable")));
        // The field is empty at this point while the settings still hold the old path. Saving the
        // empty field over it would lose the library of a user whose drive is merely mounted late.
        QCOMPARE(QString::fromStdString(stored_settings()["last_scan_root"].get<std::string>()), away);
        w.pick_scan_root();
        QVERIFY(w.m_library_unreachable_note->isHidden());
        QCOMPARE(QString::fromStdString(stored_settings()["last_scan_root"].get<std::string>()), lib.path());
    }

    void chosen_and_dropped_folders_are_stored()
    {
        TempHome home;
        QTemporaryDir lib;
        QTemporaryDir other;
        ShellRig rig;
        // The dialog's reply ends in a slash, whereas the field, the log and the settings are
        // expected to hold the path without it.
        rig.chosen_folder = lib.path() + QStringLiteral("/");
        {
            // The inner scope destroys this window before the next one is built, so the second
            // window can learn the folder from the settings alone.
            TidyfoldWindow w(rig.options());
            w.pick_scan_root();
            QCOMPARE(rig.folder_dialogs, 1);
            QCOMPARE(w.root_edit->text(), lib.path());
            QCOMPARE(w.content_stack->currentWidget(), w.loaded_page);
            QVERIFY(log_text(w).contains(QStringLiteral("Scan root set to: ") + lib.path()));

            // A drag whose first item is a file and whose second is a folder applies the folder.
            QVERIFY(tidyfold::testing::write_file(other.filePath(QStringLiteral("a.jpg")), "x"));
            // The drag and drop events keep just a pointer to the mime data, so it has to outlive
            // both of them.
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(other.filePath(QStringLiteral("a.jpg"))),
                          QUrl::fromLocalFile(other.path())});
            // The events are sent directly, with no real drag going on. The drop would therefore
            // arrive even after a refused enter, which is why acceptance of the enter is checked
            // on its own.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &drop);
            QCOMPARE(w.root_edit->text(), other.path());

            // A drag that holds files and no folder has nothing to offer as a library and is
            // refused at the enter event, before any drop.
            QMimeData files_only;
            files_only.setUrls({QUrl::fromLocalFile(other.filePath(QStringLiteral("a.jpg")))});
            QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &files_only, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &refused);
            QVERIFY(!refused.isAccepted());
        }
        // The dropped folder replaced the one from the dialog, so the last change is the one a new
        // start has to find.
        TidyfoldWindow again(rig.options());
        QCOMPARE(again.root_edit->text(), other.path());
    }

    // message is what the blocking check reports, refused is whether the folder change is turned
    // down. They differ on purpose: with "busy, same folder" the check still reports the
    // operation, but setting the folder that is already set goes through.
    void folder_change_refusal_data()
    {
        QTest::addColumn<bool>("current_set");
        QTest::addColumn<bool>("same_folder");
        QTest::addColumn<QString>("busy");  // "", "operation", "recurring", "both"
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refused");
        const QString op = QStringLiteral(
            "Operation is in progress. Wait for it to finish before changing the library folder.");
        const QString rec = QStringLiteral(
            "Recurring operation is in progress. Wait for it to finish before changing the library folder.");
        QTest::newRow("idle, other folder") << true << false << "" << "" << false;
        QTest::newRow("idle, nothing set") << false << false << "" << "" << false;
        QTest::newRow("busy, other folder") << true << false << "operation" << op << true;
        QTest::newRow("busy, same folder") << true << true << "operation" << op << false;
        QTest::newRow("busy, nothing set") << false << false << "operation" << op << true;
        QTest::newRow("recurring, other folder") << true << false << "recurring" << rec << true;
        // With both kinds of work under way a single message is given, and the recurring one takes
        // precedence.
        QTest::newRow("recurring wins over operation") << true << false << "both" << rec << true;
        QTest::newRow("recurring, same folder") << true << true << "recurring" << rec << false;
    }

    void folder_change_refusal()
    {
        QFETCH(bool, current_set);
        QFETCH(bool, same_folder);
        QFETCH(QString, busy);
        QFETCH(QString, message);
        QFETCH(bool, refused);
        TempHome home;
        QTemporaryDir first;
        QTemporaryDir second;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        if (current_set)
            w._set_scan_root(first.path());
        // first is in use as the library when current_set is true, so a row with same_folder needs
        // current_set as well; otherwise the request would not be for the current folder.
        const QString requested = same_folder ? first.path() : second.path();
        const QString before = w.root_edit->text();
        // Stays empty unless the row asks for an operation. When it is set, it is the id needed to
        // finish that operation at the end of the test.
        std::optional<qint64> op_id;
        if (busy == QLatin1String("operation") || busy == QLatin1String("both"))
            op_id = w.ops->_start_operation(QStringLiteral("duplicates"), QStringLiteral("Duplicate scan")).second;
        // The flag alone marks a run as in progress; no scheduled run is started.
        if (busy == QLatin1String("recurring") || busy == QLatin1String("both"))
            w.recurring->scheduler()._recurring_run_in_progress = true;
        // The blocking check takes no folder, so it gives the same answer whichever folder is
        // requested next.
        QCOMPARE(w._folder_change_blocked_by_operation(), message);

        // 42 marks results that belong to the library so far. It turns to 0 when one set folder
        // gives way to another, and stays 42 if no folder was set before, if the same folder is
        // set again or if the change is refused.
        w.duplicates->duplicate_wasted = 42;
        w.log_box->clear();
        w._set_scan_root(requested);
        if (!refused) {
            QCOMPARE(w.root_edit->text(), requested);
            // Only a change to another folder resets the results.
            QCOMPARE(w.duplicates->duplicate_wasted, qint64(current_set && !same_folder ? 0 : 42));
            QVERIFY(log_text(w).contains(QStringLiteral("Scan root set to: ")));
        } else {
            // A refusal leaves everything as it was: the field, the results and the page shown,
            // which is still the landing page if no folder was set.
            QCOMPARE(w.root_edit->text(), before);
            QCOMPARE(w.duplicates->duplicate_wasted, qint64(42));
            QCOMPARE(w.statusBar()->currentMessage(), message);
            QVERIFY(log_text(w).contains(message));
            QCOMPARE(w.content_stack->currentWidget(), current_set ? w.loaded_page : w.landing_page);
        }
        // No work runs behind an operation started by hand, so nothing else would end it; it is
        // finished here before the window goes.
        if (op_id)
            w.ops->_finish_operation(QStringLiteral("duplicates"), *op_id);
    }

    // Letter case counts on this file system; rich text shows the name literally.
    void folder_identity_and_display()
    {
        TempHome home;
        QTemporaryDir base;
        // The two names differ in letter case alone, and both hold characters that mean something
        // in rich text, so one pair of folders serves both parts of the test.
        QDir(base.path()).mkpath(QStringLiteral("Photos & <Pics>"));
        QDir(base.path()).mkpath(QStringLiteral("photos & <pics>"));
        const QString upper = base.filePath(QStringLiteral("Photos & <Pics>"));
        const QString lower = base.filePath(QStringLiteral("photos & <pics>"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(upper);
        // The expected text replaces the ampersand first. Done last, it would also change the
        // ampersands that the other two replacements bring in, and &lt; would become &amp;lt;.
        QCOMPARE(w.library_root_hint->text(),
                 QStringLiteral("<b>Library folder:</b> ") +
                     QString(upper).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"));
        w.log_box->clear();
        w._set_scan_root(lower);
        QCOMPARE(w.root_edit->text(), lower);
        QVERIFY(log_text(w).contains(QStringLiteral("Library changed. In-memory scan results cleared")));

        // A scheduled run on the other-case folder is another library's run.
        w.log_box->clear();
        QVERIFY(!w._refresh_library_after_recurring_operation(upper));
        // A trailing slash does not make it another folder, and an empty path, as on the next
        // line, is taken as a run on the current library.
        QVERIFY(w._refresh_library_after_recurring_operation(lower + QStringLiteral("/")));
        QVERIFY(w._refresh_library_after_recurring_operation(QString()));
        QVERIFY(log_text(w).contains(QStringLiteral("Library refreshed automatically after the recurring operation.")));
        // Both kinds of quotes are escaped too, so the result can also stand inside an attribute
        // value.
        QCOMPARE(_escape_html(QStringLiteral("a\"b'c")), QStringLiteral("a&quot;b&#x27;c"));
    }

    // A library folder that went away: the error names it, and the folder bar
    // no longer presents it as the library.
    void vanished_library_folder_is_named()
    {
        TempHome home;
        QTemporaryDir base;
        QDir(base.path()).mkpath(QStringLiteral("Photos"));
        const QString folder = base.filePath(QStringLiteral("Photos"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(folder);
        // The folder is removed on disk after it was set, behind the window's back; the window
        // finds out at the next refresh.
        QVERIFY(QDir(folder).removeRecursively());
        // Has to be in place before refresh_library, which opens a modal message box that would
        // otherwise wait for someone to answer it. It also records the title and text of each box.
        tidyfold::testing::ModalResponder responder;
        w.refresh_library();
        QCOMPARE(responder.titles, QStringList{"Invalid folder"});
        QCOMPARE(responder.texts,
                 QStringList{"The library folder no longer exists:\n" + folder + "\n\nChoose a valid scan root first."});
        QCOMPARE(w.library_root_hint->text(), QStringLiteral("<b>Library folder not found:</b> ") + folder);

        // The drive is back: Refresh Library presents the folder as the library again.
        QVERIFY(QDir().mkpath(folder));
        w.refresh_library();
        // The count is still one: the second refresh found the folder and opened no further
        // message.
        QCOMPARE(responder.titles.size(), 1);
        QCOMPARE(w.library_root_hint->text(), QStringLiteral("<b>Library folder:</b> ") + folder);
    }

    void reset_restores_constructor_values_data()
    {
        QTest::addColumn<bool>("preserve");
        QTest::newRow("keep references") << true;
        QTest::newRow("drop references") << false;
    }

    // Gives the fields values that differ from their initial ones, runs the reset and then checks
    // three groups: what goes back to its initial value, what depends on preserve, and what is to
    // stay untouched. A new field of scan state should be added to both the filling and the
    // checking half.
    void reset_restores_constructor_values()
    {
        QFETCH(bool, preserve);
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());

        auto &d = *w.duplicates;
        auto &sim = w.similar->state;
        d.duplicate_groups = {{"a", "b"}};
        d.duplicate_wasted = 9;
        sim.similar_groups = {{"c", "d"}};
        sim.similar_group_best_paths = {"c"};
        sim.sim_group_selected_paths = {{0, {"d"}}};
        sim.sim_active_group_index = 0;
        d.dup_carousel_paths = {"a"};
        d.dup_carousel_index = 1;
        sim.sim_carousel_paths = {"c"};
        sim.sim_carousel_index = 2;
        auto &p = *w.people;
        // The test fills the profiles but not people_reference_entries. An entry found there after
        // the reset must therefore come from a rebuild out of this profile's one photo.
        PeopleProfile ann;
        ann.id = ann.name = QStringLiteral("p1");
        ann.entries = {{QStringLiteral("/refs/ann.jpg"), 1, {1.0f, 0.0f}, 1}};
        p.references.people_reference_profiles = {ann};
        p.references.people_selected_profile_id = QStringLiteral("p1");
        p.references._people_profile_counter = 3;
        p.people_active_result_kind = QStringLiteral("group");
        p.people_individual_hits = {people_hit(QStringLiteral("/a.jpg"))};
        p.people_group_hits = {people_hit(QStringLiteral("/b.jpg"))};
        auto &c = *w.cleanup;
        c.results.screenshot_hits = {"s"};
        c.results.large_hits = {{5, "l"}};
        c.results.quality_hits = {{"q", "blurry"}};
        c.results.junk_hits = {"j"};
        c.results.advanced_active_result_kind = QStringLiteral("junk");
        c._set_dashboard_preview_paths({"x", "x", "y"});
        c.dashboard_preview_index = 1;
        c._set_advanced_preview_paths({"y"});
        c._set_dashboard_result_line(QStringLiteral("Results: 7"));
        w.sort->sort_tab()->_sort_disk_space_current[QStringLiteral("images")] = 100;
        w.sort->sort_tab()->_sort_disk_space_current[QStringLiteral("image_count")] = 1;
        // An empty record still counts as a value here. That lets the check after the reset tell a
        // field with no value from one that holds an empty record.
        w.sort->sort_tab()->_sort_disk_space_before = _empty_sort_usage_record();
        w.sort->sort_tab()->_sort_disk_space_after = _empty_sort_usage_record();
        w.media_browser->_browser_tab_states[QStringLiteral("similar")].paths = {"z"};
        w.media_browser->browser_paths = {"z"};
        w.media_browser->browser_index = 4;
        // The active key is set to a tab other than the one whose state was filled, so the reset
        // has to clear the stored states as well as the active one.
        w.media_browser->_active_browser_tab_key = QStringLiteral("people");
        w.progress->setValue(60);
        w.status_text->setText(QStringLiteral("Working"));
        // Puts an operation in progress, so that the reset can be seen dealing with one. The id is
        // kept to finish it afterwards.
        const auto op_id = w.ops->_start_operation(QStringLiteral("similar"), QStringLiteral("Similar scan")).second;

        w.log_box->clear();
        w.reset_all_state(preserve);

        // The reset asks a running operation to stop but does not remove it: its entry is still
        // there to be read. Ending it is left to whoever started it, here the next line.
        QVERIFY(w.ops->operation(QStringLiteral("similar"))->stop_requested);
        w.ops->_finish_operation(QStringLiteral("similar"), op_id.value_or(0));
        QVERIFY(d.duplicate_groups.isEmpty());
        QCOMPARE(d.duplicate_wasted, qint64(0));
        QVERIFY(sim.similar_groups.isEmpty() && sim.similar_group_best_paths.isEmpty());
        QVERIFY(sim.sim_group_selected_paths.isEmpty());
        QVERIFY(!sim.sim_active_group_index.has_value());
        QCOMPARE(p.people_active_result_kind, QStringLiteral("individual"));
        QVERIFY(p.people_individual_hits.isEmpty() && p.people_group_hits.isEmpty());
        // The two rows part here. Kept references keep the selection and the counter too, so 3
        // stays 3; dropped ones start again from 0.
        if (preserve) {
            QCOMPARE(p.references.people_reference_profiles.size(), 1);
            QCOMPARE(p.references.people_selected_profile_id.value_or(QString()), QStringLiteral("p1"));
            QCOMPARE(p.references._people_profile_counter, 3);
            // The rebuild ran: the reference photo is listed again.
            QCOMPARE(p.references.people_reference_entries.size(), 1);
        } else {
            QVERIFY(p.references.people_reference_profiles.isEmpty() && p.references.people_reference_entries.isEmpty());
            QVERIFY(!p.references.people_selected_profile_id);
            QCOMPARE(p.references._people_profile_counter, 0);
        }
        QCOMPARE(c.results, AdvancedResults{});
        QVERIFY(c.dashboard_preview_paths.isEmpty() && c.advanced_preview_paths.isEmpty());
        QCOMPARE(c.dashboard_preview_index, 0);
        QCOMPARE(c.dashboard_results_line->text(), QStringLiteral("Results: 0"));
        QCOMPARE(w.sort->sort_tab()->_sort_disk_space_current, _empty_sort_usage_record());
        QVERIFY(!w.sort->sort_tab()->_sort_disk_space_before && !w.sort->sort_tab()->_sort_disk_space_after);
        // The map is not emptied: six entries are expected after the reset, each of them blank.
        QCOMPARE(w.media_browser->_browser_tab_states.size(), 6);
        for (const auto &state : w.media_browser->_browser_tab_states)
            QVERIFY(state.paths.isEmpty() && state.index == 0 && state.selected.isEmpty());
        QVERIFY(w.media_browser->browser_paths.isEmpty());
        QCOMPARE(w.media_browser->browser_index, 0);
        QCOMPARE(w.progress->value(), 0);
        QCOMPARE(w.status_text->text(), QStringLiteral("Ready"));
        // With preserve set, the message is the one for a changed library, the same text that
        // folder_identity_and_display finds in the log after switching folders.
        QVERIFY(log_text(w).endsWith(
            preserve ? QStringLiteral("Library changed. In-memory scan results cleared; People Finder references were kept.")
                     : QStringLiteral("Reset complete. In-memory scan state cleared.")));

        // Left alone: folder, carousels and the browser's key.
        QCOMPARE(w.root_edit->text(), lib.path());
        QCOMPARE(d.dup_carousel_paths, QStringList({"a"}));
        QCOMPARE(d.dup_carousel_index, 1);
        QCOMPARE(sim.sim_carousel_paths, QStringList({"c"}));
        QCOMPARE(sim.sim_carousel_index, 2);
        QCOMPARE(w.media_browser->_active_browser_tab_key, QStringLiteral("people"));
    }

    // Two tabs, three fields and two picked states give 12 rows. Each row name spells out its
    // combination, so a single one can be run by name.
    void wheel_never_changes_a_date_field_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("picked");
        for (const char *tab : {"people", "organizer"})
            for (const char *field : {"single", "start", "end"})
                for (const bool picked : {false, true})
                    QTest::addRow("%s %s, %s", tab, field, picked ? "picked" : "not picked")
                        << QString::fromLatin1(tab) << QString::fromLatin1(field) << picked;
    }

    // A wheel turn over a date field, on its text or on its arrow, leaves the
    // date and its picked mark as they were. Over the Organizer's rows it
    // scrolls the rows area on; over the People tab it reaches the field's
    // parent, as it would over a label.
    void wheel_never_changes_a_date_field()
    {
        QFETCH(QString, tab);
        QFETCH(QString, field);
        QFETCH(bool, picked);
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QVERIFY(show_at(w, lib.path(), QSize(1024, 700)));

        const bool organizer = tab == QLatin1String("organizer");
        const bool single = field == QLatin1String("single");
        QDateEdit *edit = nullptr;
        QComboBox *mode = nullptr;
        if (organizer) {
            w.tabs->setCurrentWidget(w.tab_organizer);
            // Enough rows that the rows area has room to scroll.
            while (w.organizer->organizer_rule_rows.size() < 30)
                w.organizer->_add_organizer_rule_row();
            // The first row lies at the top of the rows area, so it is in view while the scroll
            // bar stands at 0.
            const OrganizerRuleRowPtr row = w.organizer->organizer_rule_rows.front();
            mode = row->mode_combo;
            edit = single ? row->single_edit : field == QLatin1String("start") ? row->start_edit : row->end_edit;
        } else {
            w.tabs->setCurrentWidget(w.tab_people);
            mode = w.people->people_date_mode_combo;
            edit = single                             ? w.people->people_single_date_edit.data()
                   : field == QLatin1String("start") ? w.people->people_range_start_edit.data()
                                                     : w.people->people_range_end_edit.data();
        }
        // The mode is looked up by its data and not by its position or caption. It decides whether
        // the single field or the two range fields are in use, so it must match the field chosen
        // above.
        mode->setCurrentIndex(mode->findData(single ? QStringLiteral("single") : QStringLiteral("range")));
        QVERIFY(edit);
        // Goes through the handler of the calendar popup instead of calling setDate, so the field
        // is left as a user's pick would leave it, mark included.
        if (picked)
            w.date_pickers->_select_date_from_popup(edit, edit->calendarWidget(), QDate(2026, 12, 16));
        // The People tab's fields take input once the optional runtime is in.
        edit->setEnabled(true);
        // Gives the layout and queued events a moment to settle after the mode change, before
        // visibility is checked and positions are computed.
        QTest::qWait(20);
        QVERIFY(edit->isVisible() && edit->isEnabled());

        // Date, shown text and mark are noted separately, because a field could keep its date and
        // still change its text or lose its mark.
        const QDate before = edit->date();
        const QString shown = edit->text();
        const bool marked = edit->property(ORGANIZER_DATE_SELECTED_PROPERTY).toBool();
        QScrollBar *rows_bar = w.organizer->organizer_rules_scroll->verticalScrollBar();
        rows_bar->setValue(0);
        if (organizer)
            QTRY_VERIFY2(rows_bar->maximum() > 0, "the rows area has nothing to scroll");
        // Counts the wheel turns that reach the field's parent, where a turn ends up when the
        // field lets it pass.
        WheelCounter parent;
        edit->parentWidget()->installEventFilter(&parent);

        // The text part of a date field is a line edit of its own, so a wheel turn there first
        // arrives at another widget than one on the arrow.
        QLineEdit *text = edit->findChild<QLineEdit *>();
        QVERIFY(text);
        // Three notches down, then three up, on the text and on the arrow.
        for (const int notch : {-1, 1}) {
            for (int i = 0; i < 3; ++i) {
                turn_wheel(text, QPoint(8, text->height() / 2), notch);
                turn_wheel(edit, QPoint(edit->width() - 6, edit->height() / 2), notch);
            }
            // Checked after each direction. A single check at the end would miss a field that went
            // three steps down and then the same three back up.
            QCOMPARE(edit->date(), before);
            QCOMPARE(edit->text(), shown);
            QCOMPARE(edit->property(ORGANIZER_DATE_SELECTED_PROPERTY).toBool(), marked);
            if (organizer && notch < 0)
                QVERIFY2(rows_bar->value() > 0, "the rows area did not scroll down");
        }
        // Two directions, three rounds and two places make 2 * 3 * 2 = 12 turns, and every one has
        // to reach the parent.
        QCOMPARE(parent.turns, 12);
        if (organizer)
            QCOMPARE(rows_bar->value(), 0);
    }

    // Five controls, each with and without the focus, give 10 rows. The test picks the widget by
    // the start and end of these names, so renaming one means changing its branches as well.
    void wheel_reaches_a_setting_only_once_it_has_focus_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("focused");
        for (const char *control : {"organizer mode", "people date mode", "people face similarity",
                                    "sorting JPEG quality", "sorting video quality"}) {
            QTest::addRow("%s, not focused", control) << QString::fromLatin1(control) << false;
            QTest::addRow("%s, clicked or tabbed into", control) << QString::fromLatin1(control) << true;
        }
    }

    // Over a page or rows area that scrolls, a wheel turn on a combo box,
    // spin box or slider that does not have the focus scrolls on and leaves
    // the setting alone, and does not hand the control the focus; once the
    // control has the focus, the wheel changes its setting.
    void wheel_reaches_a_setting_only_once_it_has_focus()
    {
        QFETCH(QString, control);
        QFETCH(bool, focused);
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QVERIFY(show_at(w, lib.path(), QSize(1024, 700)));
        // A widget has the focus only while its window is the active one, so the focus checks
        // below mean nothing until the window has been activated.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));

        QWidget *target = nullptr;
        QWidget *page = nullptr;
        QScrollArea *scroll = nullptr;
        if (control == QLatin1String("organizer mode")) {
            page = w.tab_organizer;
            w.tabs->setCurrentWidget(page);
            while (w.organizer->organizer_rule_rows.size() < 30)
                w.organizer->_add_organizer_rule_row();
            // The third row is far enough up to be in view before anything is scrolled.
            target = w.organizer->organizer_rule_rows.at(2)->mode_combo;
            // The Organizer's rows sit in a scroll area of their own, which is the one expected to
            // move; for the other pages the area around the whole page is looked up below.
            scroll = w.organizer->organizer_rules_scroll;
        } else if (control.startsWith(QLatin1String("people"))) {
            page = w.tab_people;
            target = control.endsWith(QLatin1String("mode")) ? static_cast<QWidget *>(w.people->people_date_mode_combo)
                                                              : w.people->people_similarity_spin;
        } else {
            page = w.tab_library;
            target = control.endsWith(QLatin1String("JPEG quality"))
                         ? static_cast<QWidget *>(w.sort->sort_tab()->jpeg_quality_spin)
                         : w.sort->sort_tab()->mp4_video_quality_slider;
        }
        w.tabs->setCurrentWidget(page);
        if (!scroll)
            scroll = page->findChild<QScrollArea *>(QStringLiteral("tabScrollArea"));
        QVERIFY(target && scroll);
        // The People tab's controls take input once the optional runtime is in.
        target->setEnabled(true);
        QScrollBar *bar = scroll->verticalScrollBar();
        // Without room to scroll, the bar would stay at 0 whatever the wheel did. The wait covers
        // the time the layout needs to work out its range.
        QTRY_VERIFY2(bar->maximum() > 0, "nothing to scroll");
        bar->setValue(0);
        QTest::qWait(20);
        QVERIFY(target->isVisible() && target->isEnabled());

        // Reads the setting as one number from three kinds of control: the index of a combo box,
        // the value of a spin box, the position of a slider. The last cast is unchecked, so a
        // further kind of control needs a branch before it.
        const auto setting = [target] {
            if (auto *combo = qobject_cast<QComboBox *>(target))
                return combo->currentIndex();
            if (auto *spin = qobject_cast<QSpinBox *>(target))
                return spin->value();
            return static_cast<QAbstractSlider *>(target)->value();
        };
        const int before = setting();
        if (focused) {
            if (qobject_cast<QComboBox *>(target))
                target->setFocus(Qt::TabFocusReason);  // a click would open its list
            else
                QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
            QTRY_VERIFY(target->hasFocus());
        }
        // Read again because the click that gives the focus may itself move the setting, as on a
        // slider. The focused case compares with this value, so that a change made by the click is
        // not credited to the wheel.
        const int clicked = setting();
        // A real wheel turn goes to the innermost widget under the pointer, for a spin box its
        // line edit. The test therefore finds the child at this point and converts the position:
        // in a control of 90 by 24 the point is (30, 12).
        const QPoint at(target->width() / 3, target->height() / 2);
        QWidget *under = target->childAt(at) ? target->childAt(at) : target;
        // One notch on a focused control: a People control that changed is
        // disabled again while the optional runtime is not in.
        for (int i = 0; i < (focused ? 1 : 3); ++i)
            turn_wheel(under, under->mapFrom(target, at), -1);

        // A turn has one effect: the focused control uses it and the page stays at 0, or the page
        // scrolls and the control keeps both its setting and its lack of focus.
        if (focused) {
            // The notch goes downwards, which takes a combo box to its next item and a spin box to
            // a lower value, so the setting must not already be at that end.
            QVERIFY2(setting() != clicked, "the focused control ignored the wheel");
            QCOMPARE(bar->value(), 0);
        } else {
            QCOMPARE(setting(), before);
            QVERIFY(!target->hasFocus());
            QVERIFY2(bar->value() > 0, "the page did not scroll");
        }
    }

    // The row names give the screen, the sizes are those of the window, 30 pixels less in height
    // each time: 1050 of 1080, 670 of 700 and 570 of 600.
    void date_range_row_keeps_its_buttons_in_reach_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("one_line");  // the range's two fields side by side
        QTest::newRow("1920x1080") << QSize(1920, 1050) << true;
        QTest::newRow("1024x700") << QSize(1024, 670) << false;
        QTest::newRow("800x600") << QSize(800, 570) << false;
    }

    // With one row set to "Date Range" (by clicking its choice) among enough
    // rows to scroll, every row's Browse, "+" and "-" and both range fields
    // can be reached: inside the rows area's width, or, in a window too narrow
    // even for that, by scrolling it sideways.
    void date_range_row_keeps_its_buttons_in_reach()
    {
        QFETCH(QSize, window);
        QFETCH(bool, one_line);
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QVERIFY(show_at(w, lib.path(), window));
        w.tabs->setCurrentWidget(w.tab_organizer);
        DateOrganizer *organizer = w.organizer;
        // Rows are added by clicking the first row's own button, one row a click, so the count
        // that follows also checks that button.
        for (int i = 0; i < 20; ++i)
            QTest::mouseClick(organizer->organizer_rule_rows.front()->add_btn.data(), Qt::LeftButton);
        QCOMPARE(organizer->organizer_rule_rows.size(), size_t(ORGANIZER_INITIAL_ROWS + 20));

        const OrganizerRuleRowPtr range = organizer->organizer_rule_rows.at(1);
        QComboBox *mode = range->mode_combo;
        // The mode is chosen with real clicks and not with setCurrentIndex, so the row goes
        // through the same changes of layout and focus as for a user.
        QTest::mouseClick(mode, Qt::LeftButton);
        QTRY_VERIFY(mode->view()->isVisible());
        QTest::qWait(QApplication::doubleClickInterval() + 50);  // a release this soon would only close the list
        // The item's rectangle is in the coordinates of the list's viewport, so the click goes to
        // the viewport and not to the view. That the item at index 1 is the range mode is
        // confirmed by the comparison of its data afterwards.
        const QRect item = mode->view()->visualRect(mode->model()->index(1, 0));
        QTest::mouseClick(mode->view()->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_COMPARE(mode->currentData().toString(), QStringLiteral("range"));
        QTest::qWait(50);

        QScrollArea *scroll = organizer->organizer_rules_scroll;
        // The extra rows have to bring up the vertical bar first, since it takes width away from
        // the viewport that is measured next.
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QWidget *viewport = scroll->viewport();
        QScrollBar *sideways = scroll->horizontalScrollBar();
        // Tells whether a widget lies fully within the viewport's width, at once or after
        // scrolling sideways; its height position does not matter. In a viewport 700 wide, a
        // button at 650 with a width of 60 ends at 709 and is out of reach. If the bar can move by
        // 30, it spans 620 to 679 and is reachable.
        const auto reachable = [&](QWidget *widget) {
            const QRect at(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            if (at.left() >= 0 && at.right() < viewport->width())
                return true;
            // Scrolled sideways as far as the bar goes.
            const int before = sideways->value();
            sideways->setValue(sideways->maximum());
            const QRect moved(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            // The old position is restored before returning, so the next widget is measured from
            // the same starting point.
            sideways->setValue(before);
            // The bar has to be visible as well: its value can be set from code while it is
            // hidden, but a user could not get there.
            return sideways->isVisible() && moved.left() >= 0 && moved.right() < viewport->width();
        };
        // All rows are checked, not just the one in range mode, because a wide row can push the
        // buttons of the others outwards. The button's tooltip names it if the check fails.
        for (const OrganizerRuleRowPtr &row : organizer->organizer_rule_rows)
            for (QWidget *button : std::initializer_list<QWidget *>{row->browse_btn.data(), row->add_btn.data(),
                                                                    row->remove_btn.data()})
                QVERIFY2(reachable(button), qPrintable(button->toolTip()));
        QVERIFY(reachable(range->start_edit) && reachable(range->end_edit));
        // Equal vertical positions mean that the two fields share a line; in the narrower windows
        // the second one is expected to lie at another height.
        QCOMPARE(range->end_edit->y() == range->start_edit->y(), one_line);
        // From 1024 pixels on, the rows have to fit without a sideways bar; at 800 the bar is
        // allowed, as long as everything can be scrolled to.
        if (window.width() >= 1024)
            QVERIFY2(!sideways->isVisible(), "the rows do not fit the width");
        // Clicking the far field of the range opens its calendar.
        if (!sideways->isVisible()) {
            // The point is 10 pixels from the left edge, on the text and away from the arrow, so a
            // click on the text has to open the calendar too.
            QTest::mouseClick(range->end_edit, Qt::LeftButton, {}, QPoint(10, range->end_edit->height() / 2));
            QVERIFY(range->end_edit->calendarWidget()->isVisible());
            range->end_edit->calendarWidget()->hide();
        }
    }

    // Six pages in two sizes and two rows with an opened panel give 14 rows. The page names must
    // match the tab captions, since the test finds its page by them.
    void tab_pages_scroll_only_when_they_do_not_fit_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("open_panel");  // the results splitter's collapsed panel dragged open
        QTest::addColumn<bool>("scrolls");
        const QSize large(1920, 1050);
        const QSize small(1024, 670);
        // One line holds both expectations for a page. Sorting scrolls in the small window alone,
        // the People page in both, and the other four in neither as long as their panel is closed.
        const struct {
            const char *tab;
            bool large_scrolls, small_scrolls;
        } pages[] = {
            {"Sorting", false, true},           {"Organizer", false, false},
            {"Duplicate Finder", false, false}, {"Similar Grouping", false, false},
            {"People Finder", true, true},      {"Advanced Cleanup", false, false},
        };
        for (const auto &p : pages) {
            QTest::addRow("%s, 1920x1080", p.tab) << p.tab << large << false << p.large_scrolls;
            QTest::addRow("%s, 1024x700", p.tab) << p.tab << small << false << p.small_scrolls;
        }
        // Opened, the panel's preview needs more height than the page has.
        QTest::addRow("Duplicate Finder, panel open") << "Duplicate Finder" << large << true << true;
        QTest::addRow("Similar Grouping, panel open") << "Similar Grouping" << large << true << true;
    }

    // A tab page shows a vertical scroll bar only while its content does not
    // fit the room the tabs get (the People tab's lists and the Sorting tab's
    // chart on a small screen, a results panel dragged open), never a
    // horizontal one.
    void tab_pages_scroll_only_when_they_do_not_fit()
    {
        QFETCH(QString, tab);
        QFETCH(QSize, window);
        QFETCH(bool, open_panel);
        QFETCH(bool, scrolls);
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QVERIFY(show_at(w, lib.path(), window));
        QWidget *page = nullptr;
        for (int i = 0; i < w.tabs->count(); ++i)
            if (w.tabs->tabText(i) == tab)
                page = w.tabs->widget(i);
        QVERIFY(page);
        w.tabs->setCurrentWidget(page);
        // The scroll area is found by its object name, because a page may contain others, such as
        // the one around the Organizer's rows.
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("tabScrollArea"));
        QVERIFY(scroll);
        if (open_panel) {
            // Drag the splitter's handle to the left, as the user opens the panel.
            auto *splitter = page->findChild<QSplitter *>();
            // The drag goes 500 pixels to the left, so the splitter must first have been laid out
            // wide enough to hold it.
            QTRY_VERIFY(splitter && splitter->width() > 600);
            // Handle 1 lies between the first and the second widget; Qt keeps handle 0, at the
            // left edge, hidden.
            QSplitterHandle *handle = splitter->handle(1);
            const QPoint from(handle->width() / 2, handle->height() / 2);
            // Positions are relative to the handle, so the move to the left has a negative x, and
            // the global position is computed from the same point. buttons is what is held down
            // after the event, hence none at the release.
            const auto send = [handle](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
                QMouseEvent event(type, QPointF(at), handle->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                                  Qt::NoModifier);
                QApplication::sendEvent(handle, &event);
            };
            send(QEvent::MouseButtonPress, from, Qt::LeftButton);
            send(QEvent::MouseMove, from - QPoint(500, 0), Qt::LeftButton);
            send(QEvent::MouseButtonRelease, from - QPoint(500, 0), Qt::NoButton);
            // Shows that the drag really opened the panel; with the panel still closed, the row
            // would test the same thing as the plain one.
            QTRY_VERIFY(splitter->sizes().value(1) > 300);
        }
        // Needed for the rows that expect no bar: QTRY_COMPARE passes at once if the bar is not
        // there yet, so the layout gets time to bring one up first.
        QTest::qWait(50);
        QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    }

    void tab_switching()
    {
        TempHome home;
        QTemporaryDir lib;
        const QString a = lib.filePath(QStringLiteral("a.jpg"));
        const QString b = lib.filePath(QStringLiteral("b.jpg"));
        QVERIFY(tidyfold::testing::write_file(a, "x") && tidyfold::testing::write_file(b, "x"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *browser = w.media_browser.get();

        // What the window should look like once the page is current. The limit on the tabs' height
        // goes with the browser panel: pages without the panel have none.
        struct Expect {
            QWidget *page;
            bool panel;
            bool recycle;
            bool people_bar;
            int max_height;
        };
        const Expect table[] = {
            {w.tab_duplicates, true, true, false, TAB_MAX_HEIGHT_DEFAULT},
            {w.tab_similar, true, false, false, TAB_MAX_HEIGHT_DEFAULT},
            {w.tab_people, true, true, true, TAB_MAX_HEIGHT_PEOPLE},
            {w.tab_advanced, true, true, false, TAB_MAX_HEIGHT_ADVANCED},
            {w.tab_organizer, false, true, false, QWIDGETSIZE_MAX},
            {w.tab_library, false, true, false, QWIDGETSIZE_MAX},
        };
        // The pages are visited one after another in the same window, so each line also checks
        // that what the page before it set has been undone.
        for (const Expect &e : table) {
            w.tabs->setCurrentWidget(e.page);
            QCOMPARE(browser->media_browser_panel->isVisible(), e.panel);
            // The button sits in a panel that is hidden on the last two pages, where isVisible
            // would be false in any case. isHidden shows the button's own state, which is expected
            // to be hidden for Similar Grouping alone.
            QCOMPARE(!browser->browser_recycle_btn->isHidden(), e.recycle);
            QCOMPARE(w.people->people_results_tabbar->isVisible(), e.people_bar);
            QCOMPARE(w.tabs->maximumHeight(), e.max_height);
            // The lower limit is the same on every page: the height of the tab bar and 8 pixels
            // more.
            QCOMPARE(w.tabs->minimumHeight(), w.tabs->tabBar()->sizeHint().height() + 8);
        }

        // Duplicates, Sorting, Duplicates: the duplicate browser comes back as it was;
        // a file deleted meanwhile is dropped.
        w.tabs->setCurrentWidget(w.tab_duplicates);
        // Two files, with the second one current and selected, so both the position and the
        // selection can be followed when the first one disappears.
        browser->set_browser_paths({a, b}, b, {b}, QStringLiteral("duplicates"));
        QCOMPARE(browser->browser_paths, QStringList({a, b}));
        w.tabs->setCurrentWidget(w.tab_library);
        // Sorting has no browser panel, so going there leaves the duplicates as the active list.
        QCOMPARE(browser->_active_browser_tab_key, QStringLiteral("duplicates"));
        w.tabs->setCurrentWidget(w.tab_similar);
        // Similar Grouping has a list of its own, still empty; the duplicates must not show up in
        // it.
        QVERIFY(browser->browser_paths.isEmpty());
        // The file goes while another page's list is active, so the stored duplicates list still
        // names it until that page comes back.
        QFile::remove(a);
        w.tabs->setCurrentWidget(w.tab_duplicates);
        // With the first file dropped, the second moves from index 1 to index 0 and stays
        // selected. An index kept at 1 would point past the end of the list.
        QCOMPARE(browser->browser_paths, QStringList({b}));
        QCOMPARE(browser->browser_index, 0);
        QCOMPARE(browser->_explicit_selected_browser_paths(), QStringList({b}));
    }

    void close_minimise_and_exit_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with notification area") << true;
        QTest::newRow("without notification area") << false;
    }

    void close_minimise_and_exit()
    {
        QFETCH(bool, tray);
        TempHome home;
        ShellRig rig(tray);
        TidyfoldWindow w(rig.options());
        QCOMPARE(w._tray_icon != nullptr, tray);
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Minimise: to the notification area when there is one, else an ordinary minimise.
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
        // Leaves time for hiding that may happen after the state change has returned.
        QTest::qWait(20);
        // A window minimised in the ordinary way still counts as visible in Qt, while one sent to
        // the notification area is hidden. isVisible therefore tells the two apart.
        QCOMPARE(w.isVisible(), !tray);
        if (tray) {
            QCOMPARE(w._tray_action_toggle->text(), QStringLiteral("Show Tidyfold"));
            w._show_from_tray();
            // Coming back, the window has to be maximised again and must not keep the minimised
            // state it was hidden with.
            QTRY_VERIFY(w.isMaximized());
            QVERIFY(!w.isMinimized());
            QCOMPARE(w._tray_action_toggle->text(), QStringLiteral("Hide Tidyfold"));
        } else {
            // Brings the window back from the ordinary minimise, so that the close below starts
            // from a shown window in both rows.
            w.showMaximized();
        }

        // Close: hides to the notification area, else ends the program.
        w.close();
        QVERIFY(!w.isVisible());
        // The window is out of sight either way; whether the shutdown was prepared tells a real
        // close from hiding to the notification area.
        QCOMPARE(w.ops->_shutdown_prepared(), !tray);
        // What follows uses the notification area, and without one the program has already been
        // shut down at this point.
        if (!tray)
            return;

        w._show_from_tray();
        QVERIFY(w.isVisible());
        w._exit_from_tray();
        QVERIFY(w._exit_requested);
        QVERIFY(w.ops->_shutdown_prepared());
        QVERIFY(!rig.tray->icon->visible);
        QVERIFY(!w.isVisible());
        // The rig counts the request to quit, and exactly one is expected, although exiting also
        // takes the window off the screen.
        QCOMPARE(rig.quits, 1);
        // After Exit a close is a real close.
        w.show();
        w.close();
        QVERIFY(!w.isVisible());
    }

    void tray_menu()
    {
        TempHome home;
        QTemporaryDir lib;
        ShellRig rig;
        rig.chosen_folder = lib.path();
        TidyfoldWindow w(rig.options());
        // Taken after the window is built, because the checks read the tooltip and menu that the
        // window gave the icon. The test then emits the icon's signals itself, as the system
        // would.
        auto *icon = rig.tray->icon;
        QCOMPARE(icon->tooltip, APP_NAME);
        QStringList entries;
        for (QAction *a : icon->menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, QStringList({"Start at login", "Change Folder...", "Show Tidyfold", "-", "Exit"}));
        QVERIFY(w._tray_action_startup->isEnabled());
        QVERIFY(!w._tray_action_startup->isChecked());

        // Switching start at login writes it; a change made outside shows when the menu opens.
        w._tray_action_startup->setChecked(true);
        // setChecked emits toggled but not triggered, so the write has to follow the change of the
        // mark and not the click.
        QVERIFY(rig.startup_enabled);
        // Changes the login setting without telling the window, as another program could. The mark
        // is brought up to date when the menu is about to open.
        rig.startup_enabled = false;
        Q_EMIT icon->menu->aboutToShow();
        QVERIFY(!w._tray_action_startup->isChecked());

        // A refused write puts the mark back and warns for six seconds.
        rig.startup_write_works = false;
        w._tray_action_startup->setChecked(true);
        QVERIFY(!w._tray_action_startup->isChecked());
        // The rig notes each message as title, text and milliseconds joined by bars. The list
        // holds exactly one, so putting the mark back must not count as a new switch and warn a
        // second time.
        QCOMPARE(icon->messages,
                 QStringList({"Startup setting unavailable|Tidyfold could not update Start at login for your "
                              "account.|6000"}));

        // Without a startup command the entry is disabled.
        rig.startup_command.reset();
        Q_EMIT icon->menu->aboutToShow();
        QVERIFY(!w._tray_action_startup->isEnabled());

        // A single click toggles, a double click always ends shown.
        Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
        // Showing may be completed in a later turn of the event loop, so it is waited for; the
        // hiding by the next click is checked at once.
        QTRY_VERIFY(w.isVisible());
        Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!w.isVisible());
        // The click that opens the menu must not also bring up the window.
        Q_EMIT icon->activated(QSystemTrayIcon::Context);
        QVERIFY(!w.isVisible());
        Q_EMIT icon->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(w.isVisible());
        w._hide_to_tray();
        // A click on a notification counts as asking for the window, so it has to show a hidden
        // one.
        Q_EMIT icon->messageClicked();
        QVERIFY(w.isVisible());

        // "Change Folder..." shows the window, then opens the folder dialog.
        w._hide_to_tray();
        w._tray_action_change_folder->trigger();
        QVERIFY(w.isVisible());
        QCOMPARE(rig.folder_dialogs, 1);
        QCOMPARE(w.root_edit->text(), lib.path());
    }

    void restored_window_is_maximised_again()
    {
        TempHome home;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.isMaximized());
        // Notes whether the window was ever not maximised. Without that, the final check would
        // also pass if the restore had not reached the window at all. Returning false lets the
        // window handle the event as usual.
        struct Watch : QObject {
            TidyfoldWindow *w;
            bool saw_normal = false;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::WindowStateChange && !w->isMaximized())
                    saw_normal = true;
                return false;
            }
        } watch;
        // Set before the filter is installed, because the filter uses the pointer at the first
        // state change.
        watch.w = &w;
        w.installEventFilter(&watch);
        // The state is set on the underlying QWindow and not on the widget, so the window learns
        // of it as a change it did not ask for.
        w.windowHandle()->setWindowStates(Qt::WindowNoState);  // as the title bar's restore button
        QTRY_VERIFY(watch.saw_normal && w.isMaximized());
        w.removeEventFilter(&watch);
    }

    // A window manager that refuses maximising gets one request, not an endless loop.
    void refused_maximise_is_not_repeated()
    {
        TempHome home;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.isMaximized());

        // Plays the part of such a window manager: it counts every time the window is maximised
        // from within the program and takes the maximising back shortly afterwards.
        struct RefusingWm : QObject {
            TidyfoldWindow *w;
            int requests = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // Events that are not spontaneous come from the program itself. Together with the
                // maximised state this picks out the window's own requests and leaves out the
                // restores.
                if (e->type() == QEvent::WindowStateChange && !e->spontaneous() && w->isMaximized()) {
                    ++requests;
                    // The answer comes in the next turn of the event loop, after the event has
                    // been dealt with, as a window manager's would. With the window as context
                    // object, the timer does not fire once the window is gone.
                    QTimer::singleShot(0, w, [w = w] { w->windowHandle()->setWindowStates(Qt::WindowNoState); });
                }
                return false;
            }
        } wm;
        wm.w = &w;
        w.installEventFilter(&wm);
        w.windowHandle()->setWindowStates(Qt::WindowNoState);
        // A fixed wait, because the test has to show that nothing further happens; a wait for a
        // condition would end as soon as the first request was seen.
        QTest::qWait(300);
        w.removeEventFilter(&wm);
        QCOMPARE(wm.requests, 1);
        QVERIFY(!w.isMaximized());
    }

    // The first failed save of a run is shown on the status line and in the log, once.
    void settings_save_failure_is_shown()
    {
        TempHome home;
        QTemporaryDir lib;
        QTemporaryDir other;
        // A folder now bears the name of the temporary file, so a file of that name cannot be
        // opened for writing, whatever rights the account has.
        QVERIFY(QDir().mkpath(settings_path() + QStringLiteral(".tmp")));  // the temporary file cannot be made
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());
        // The message takes the place of the progress bar's usual text, which is a percentage when
        // all is well.
        QVERIFY(w.progress->format().startsWith(QStringLiteral("Settings could not be saved")));
        // A second change has to fail in the same way, so the count on the next line shows that
        // the log got the message once and not per attempt.
        w._set_scan_root(other.path());
        QCOMPARE(log_text(w).count(QStringLiteral("Settings could not be saved")), 1);
        // The failed save does not undo the change: the folder is in use for this run even though
        // it could not be stored.
        QCOMPARE(w.root_edit->text(), other.path());
    }
};

// The .moc file is included below because the class with Q_OBJECT is declared in this .cpp and not
// in a header, so its generated code has to be compiled where the class is known.
TIDYFOLD_TEST_CLASS(WindowTest);
#include "test_window.moc"
