/*
 * Drives the media browser panel through a complete window whose dialogs and file opening are
 * replaced by recorders. Each test builds a Harness, creates real files in its temporary home,
 * hands path lists to the browser and then reads back the grid, the result line, the stored state
 * of each tab and the recorded calls. A list given for the tab on show appears at once; one for
 * another tab waits in the tab states until go() switches there, and vanished files are dropped on
 * the way. Deletion really moves files to a Trash folder inside the temporary home. Thumbnails
 * arrive from a background loader, so that test has to wait with the event loop running.
 */
#include "browser_fixtures.h"
#include "ops/ui_signals.h"
#include "ui/ops/window_context.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_browser.h"
#include "ui/browser/thumbnail_loader.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace tidyfold;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;
using tidyfold::testing::write_test_image;

namespace {

// A window with the six tab pages, the browser panel below them and every
// outward call of the browser recorded.
struct Harness {
    // Members are destroyed in reverse order: the browser goes before the signals and the window
    // whose addresses it was given, and the temporary home goes last. Keep this order when adding
    // members.
    TempHome home;
    QWidget window;
    UISignals signals;
    QTabWidget *tabs = nullptr;
    QHash<QString, QWidget *> pages;
    QTabBar *people_tabbar = nullptr;
    std::unique_ptr<MediaBrowser> browser;
    QList<QUrl> opened;
    QStringList infos;          // "title|text"
    QStringList confirmations;  // "title|text"
    // What the replaced confirmation dialog returns; a test sets it to false to play a user who
    // says No.
    bool answer = true;
    QStringList logs;           // "color|text"

    Harness()
    {
        auto *layout = new QVBoxLayout(&window);
        // Created without a parent; adding it to the window's layout makes the window its owner.
        tabs = new QTabWidget;
        layout->addWidget(tabs);
        WindowContext ctx;
        ctx.window = &window;
        ctx.signals = &signals;
        browser = std::make_unique<MediaBrowser>(ctx);
        const QList<QPair<QString, QString>> titles{{"sorting", "Sorting"},
                                                    {"organizer", "Organizer"},
                                                    {"duplicates", "Duplicate Finder"},
                                                    {"similar", "Similar Grouping"},
                                                    {"people", "People Finder"},
                                                    {"advanced", "Advanced Cleanup"}};
        // Each page is registered under its key before the browser gets the tab widget, so every
        // page can be looked up once a tab change is handled.
        for (const auto &[key, title] : titles) {
            auto *page = new QWidget;
            tabs->addTab(page, title);
            pages.insert(key, page);
            browser->register_tab_page(page, key);
        }
        browser->set_tabs(tabs);
        people_tabbar = new QTabBar;
        browser->_build_media_browser(layout, people_tabbar);
        // These replacements go in before a test can act. The real calls would start a desktop
        // program or wait in a dialog that nobody answers.
        browser->test_seams.open_url = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        browser->test_seams.show_info = [this](const QString &t, const QString &x) {
            infos << t + QLatin1Char('|') + x;
        };
        browser->test_seams.ask_confirmation = [this](const QString &t, const QString &x) {
            confirmations << t + QLatin1Char('|') + x;
            return answer;
        };
        QObject::connect(&signals, &UISignals::log, &window,
                         [this](const QString &text, const QString &color) { logs << color + '|' + text; });
        window.resize(900, 700);
        // Needed although nobody looks at it: isVisible() is false for every child of a hidden
        // window, and the visibility checks rely on it.
        window.show();
        go("duplicates");
    }

    void go(const QString &key)
    {
        tabs->setCurrentWidget(pages.value(key));
        // Called directly because QTabWidget emits no signal when the wanted tab is already the
        // current one, as it may be for the first page.
        browser->_on_tab_changed_browser(tabs->currentWidget());
    }
    QString line() const { return browser->browser_results_label->text(); }
    BrowserListWidget *grid() const { return browser->browser_grid; }
    QString file(const QString &name, bool image = true)
    {
        const QString path = home.filePath(QStringLiteral("lib/") + name);
        // A file that is not an image holds just the word "data", so a name such as clip.mp4 is
        // all that makes it a video here.
        if (image)
            write_test_image(path, 80, 60);
        else
            write_file(path, "data");
        return path;
    }
    QStringList files(int n)
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << file(QStringLiteral("p%1.jpg").arg(i));
        return out;
    }
    // A user's click on one item: toggles it through the list's own handler.
    void click(int row)
    {
        // The row has to exist and lie in the visible part of the grid, because the click is aimed
        // at the middle of its rectangle. That rectangle is in viewport coordinates, which is why
        // the event goes to the viewport and not to the list.
        QListWidgetItem *item = grid()->item(row);
        const QPoint pos = grid()->visualItemRect(item).center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), grid()->viewport()->mapToGlobal(QPointF(pos)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers at once, so the selection has already changed when click() returns.
        // No release event follows.
        QApplication::sendEvent(grid()->viewport(), &press);
        grid()->_clear_last_click_restore();
    }
};

// True when all four buttons are in the given state. A mixed toolbar gives false for either value,
// so asking for false is stricter than negating the answer for true.
bool all_toolbar_enabled(const MediaBrowser &b, bool enabled)
{
    for (QPushButton *btn : {b.browser_select_all_btn.data(), b.browser_clear_sel_btn.data(),
                             b.browser_recycle_btn.data(), b.browser_reset_btn.data()})
        if (btn->isEnabled() != enabled)
            return false;
    return true;
}

}  // namespace

class MediaBrowserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_empty()
    {
        Harness h;
        QCOMPARE(h.line(), QStringLiteral("Results: 0 | Selected: 0"));
        // With no results there is nothing to select, delete or reset, so all buttons are off.
        QVERIFY(all_toolbar_enabled(*h.browser, false));
        QCOMPARE(h.grid()->iconSize(), QSize(118, 92));
        QCOMPARE(h.grid()->gridSize(), QSize(176, 148));
        QCOMPARE(h.grid()->focusPolicy(), Qt::NoFocus);
        QVERIFY(h.browser->browser_stack->minimumHeight() >= 160);
    }

    void panel_visibility_per_tab_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("recycle");
        QTest::addColumn<bool>("people_bar");
        QTest::newRow("sorting") << "sorting" << false << false << false;
        QTest::newRow("organizer") << "organizer" << false << false << false;
        QTest::newRow("duplicates") << "duplicates" << true << true << false;
        // The panel is there but without its recycle button; deletion on this tab goes by the
        // group marks instead of the grid selection.
        QTest::newRow("similar") << "similar" << true << false << false;
        QTest::newRow("people") << "people" << true << true << true;
        QTest::newRow("advanced") << "advanced" << true << true << false;
    }

    void panel_visibility_per_tab()
    {
        QFETCH(QString, key);
        QFETCH(bool, panel);
        QFETCH(bool, recycle);
        QFETCH(bool, people_bar);
        Harness h;
        h.go(key);
        QCOMPARE(h.browser->media_browser_panel->isVisible(), panel);
        QCOMPARE(h.browser->browser_recycle_btn->isVisible(), recycle);
        QCOMPARE(h.people_tabbar->isVisible(), people_bar);
        // A tab without a panel leaves the active key alone. The harness starts on Duplicate
        // Finder, so that key is still active after a switch to Sorting or Organizer.
        QCOMPARE(h.browser->_active_browser_tab_key, panel ? key : QStringLiteral("duplicates"));
        // A widget that is not a registered page, and null as well, fall back to the Duplicate
        // Finder key.
        QCOMPARE(h.browser->_browser_key_for_tab(&h.window), QStringLiteral("duplicates"));
        QCOMPARE(h.browser->_browser_key_for_tab(nullptr), QStringLiteral("duplicates"));
    }

    // What a tab stores and what it shows later: repeats and vanished files
    // leave, the index and the selection fit the remaining list.
    void tab_states_store_and_load()
    {
        Harness h;
        const QStringList p = h.files(6);
        const QString gone = h.home.filePath(QStringLiteral("lib/gone.jpg"));
        // The six entries shrink to p0, p1, p2: later repeats of p0 go and so does the missing
        // file. The arguments are the list, the wanted current path, the selection and the tab
        // key.
        h.browser->set_browser_paths({p[0], p[1], p[0], gone, p[2], p[0]}, gone, {p[2], gone}, "duplicates");
        QCOMPARE(h.browser->browser_paths, (QStringList{p[0], p[1], p[2]}));
        QCOMPARE(h.browser->browser_index, 2);  // selected_path gone: the first selected path
        QCOMPARE(h.browser->_explicit_selected_browser_paths(), QStringList{p[2]});
        QCOMPARE(h.line(), QStringLiteral("Results: 3 | Selected: 1"));
        QVERIFY(all_toolbar_enabled(*h.browser, true));

        // Another tab's list is stored, not shown.
        h.browser->set_browser_paths(p, p[4], {}, "people");
        QCOMPARE(h.browser->browser_paths.size(), 3);
        // The index is computed when the list is stored: p[4] is at row 4.
        QCOMPARE(h.browser->_browser_tab_states.value("people").index, 4);

        // A stored index past the end is clamped; a stored selection wins over the index.
        h.browser->_browser_tab_states["advanced"] = BrowserTabState{p, 12, {}};
        // Removed after the state was written, so it is loading the tab that has to notice: six
        // paths become five and index 12 becomes 4.
        QFile::remove(p[5]);
        h.go("advanced");
        QCOMPARE(h.browser->browser_paths.size(), 5);
        QCOMPARE(h.browser->browser_index, 4);
        // The cleaned list and index are also written back to the stored state, so it matches what
        // is shown.
        QCOMPARE(h.browser->_browser_tab_states.value("advanced"), (BrowserTabState{p.mid(0, 5), 4, {}}));
        // The selection is stored as p3, p1. Its first entry decides the index, 3, although the
        // selection itself is read back in grid order as p1, p3.
        h.browser->_browser_tab_states["similar"] = BrowserTabState{p.mid(0, 5), 0, {p[3], p[1]}};
        h.go("similar");
        QCOMPARE(h.browser->browser_index, 3);
        QCOMPARE(h.browser->_explicit_selected_browser_paths(), (QStringList{p[1], p[3]}));

        // Back on Duplicate Finder: the list as it was left.
        QFile::remove(p[1]);
        // Without p[1] the selected p[2] moves up from row 2 to row 1, so the index has to be
        // found again from the path and not reused as a number.
        h.go("duplicates");
        QCOMPARE(h.browser->browser_paths, (QStringList{p[0], p[2]}));
        QCOMPARE(h.browser->_explicit_selected_browser_paths(), QStringList{p[2]});
        QCOMPARE(h.browser->browser_index, 1);

        // Same list with a new selection: the items stay, only the selection changes.
        QListWidgetItem *first_item = h.grid()->item(0);
        // No key is given, so this goes to the tab on show. The pointer comparison below fails if
        // the grid is rebuilt, which would also throw away icons already loaded.
        h.browser->set_browser_paths({p[0], p[2]}, QString(), {p[0], p[2]});
        QCOMPARE(h.grid()->item(0), first_item);
        QCOMPARE(h.line(), QStringLiteral("Results: 2 | Selected: 2"));

        h.browser->set_browser_paths({}, QString(), {}, "duplicates");
        QCOMPARE(h.line(), QStringLiteral("Results: 0 | Selected: 0"));
        QVERIFY(all_toolbar_enabled(*h.browser, false));

        h.browser->reset_browser_state();
        // A reset puts every tab back to an empty state, not just the one on show.
        for (const QString &key : browser_tab_keys())
            QCOMPARE(h.browser->_browser_tab_states.value(key), BrowserTabState{});
        QCOMPARE(h.browser->_active_browser_tab_key, QStringLiteral("duplicates"));
    }

    void selection_and_opening()
    {
        Harness h;
        const QStringList p = h.files(5);
        h.browser->set_browser_paths(p, p[1], {}, "duplicates");
        // This call falls back to the current item, while _explicit_selected_browser_paths()
        // reports a real selection alone. Deletion on most tabs follows the first rule.
        QCOMPARE(h.browser->_selected_browser_paths(), QStringList{p[1]});  // nothing selected: current item
        // Plain clicks without Ctrl add to the selection, and clicking the same rows again takes
        // them out.
        h.click(3);
        h.click(0);
        QCOMPARE(h.browser->_selected_browser_paths(), (QStringList{p[0], p[3]}));  // grid order
        QCOMPARE(h.line(), QStringLiteral("Results: 5 | Selected: 2"));
        QCOMPARE(h.browser->_browser_tab_states.value("duplicates").selected, (QStringList{p[0], p[3]}));
        h.click(0);
        h.click(3);
        // Both rows are deselected now, yet row 3 was clicked last and remains current, so the
        // fallback yields p[3]. The result line counts real selections and therefore shows 0.
        QCOMPARE(h.browser->_selected_browser_paths(), QStringList{p[3]});  // the index stays on the last pick
        QCOMPARE(h.line(), QStringLiteral("Results: 5 | Selected: 0"));

        const int index = h.browser->browser_index;
        // Selecting everything must not move the current item, or a later action without a
        // selection would hit a different file.
        h.browser->browser_select_all();
        QCOMPARE(h.line(), QStringLiteral("Results: 5 | Selected: 5"));
        QCOMPARE(h.browser->browser_index, index);
        h.browser->browser_clear_selection();
        QCOMPARE(h.line(), QStringLiteral("Results: 5 | Selected: 0"));
        QCOMPARE(h.browser->_browser_tab_states.value("duplicates").selected, QStringList());

        // The stored selection of a tab not on show, minus files deleted since.
        h.browser->_browser_tab_states["people"] = BrowserTabState{p, 0, {p[4], p[2]}};
        // The stored order p4, p2 comes back in list order.
        QCOMPARE(h.browser->_explicit_selected_browser_paths_for_key("people"), (QStringList{p[2], p[4]}));
        QFile::remove(p[2]);
        // Blanks around the key are ignored. An empty or unknown key gives an empty list and does
        // not fall back to the active tab.
        QCOMPARE(h.browser->_explicit_selected_browser_paths_for_key(" people "), QStringList{p[4]});
        QCOMPARE(h.browser->_explicit_selected_browser_paths_for_key(""), QStringList());
        QCOMPARE(h.browser->_explicit_selected_browser_paths_for_key("nothing"), QStringList());

        // Opening: the file with the desktop's program; nothing for a vanished file.
        h.browser->_on_browser_item_open(h.grid()->item(0));
        QCOMPARE(h.opened, QList<QUrl>{QUrl::fromLocalFile(p[0])});
        // p[2] was deleted above but its item is still in the grid, so whether the file exists is
        // decided at the moment of opening.
        h.browser->_on_browser_item_open(h.grid()->item(2));
        QCOMPARE(h.opened.size(), 1);
    }

    void reset_clears_only_the_current_tab()
    {
        Harness h;
        const QStringList p = h.files(3);
        QStringList resets;
        // Starts with a value the reset cannot produce, so the final "Results: 0" must have come
        // through the signal.
        QString dashboard = QStringLiteral("Results: 9");
        QObject::connect(h.browser.get(), &MediaBrowser::tabResultsReset, h.browser.get(),
                         [&resets](const QString &key) { resets << key; });
        QObject::connect(h.browser.get(), &MediaBrowser::dashboardLinePosted, h.browser.get(),
                         [&dashboard](const QString &t) { dashboard = t; });
        h.browser->set_browser_paths(p, QString(), {}, "similar");
        h.browser->set_browser_paths(p, QString(), {}, "people");
        // The switch makes People Finder the current tab; without it the reset would act on
        // Duplicate Finder.
        h.go("people");
        h.browser->browser_reset_current_results();
        QCOMPARE(resets, QStringList{"people"});
        QCOMPARE(h.browser->browser_paths, QStringList());
        QCOMPARE(h.line(), QStringLiteral("Results: 0 | Selected: 0"));
        QCOMPARE(dashboard, QStringLiteral("Results: 0"));
        QCOMPARE(h.logs.last(), QStringLiteral("#5D4037|People Finder results cleared."));
        // The list of the other tab stays, and the loop below shows that a reset forgets paths
        // without touching the files.
        QCOMPARE(h.browser->_browser_tab_states.value("similar").paths, p);
        for (const QString &f : p)
            QVERIFY(QFile::exists(f));
    }

    // With nothing selected the current item goes, and the confirmation names it.
    void delete_sends_to_trash()
    {
        Harness h;
        const QStringList p = h.files(3);
        // Stored for a tab that is not on show yet; go() then loads it with p[1] as the current
        // item and no selection.
        h.browser->set_browser_paths(p, p[1], {}, "advanced");
        h.go("advanced");
        h.browser->browser_delete_selected_recycle();
        // The path is added to the question because the user did not select this file; a real
        // selection gets the short question, as the second half shows.
        QCOMPARE(h.confirmations,
                 QStringList{"Confirm delete|Send 1 file(s) to Trash?\n\n" + p[1]});
        QVERIFY(!QFile::exists(p[1]));
        // Desktop trash folders keep the files themselves under Trash/files in the user's data
        // folder, which here lies in the temporary home.
        QVERIFY(QFile::exists(h.home.filePath("data/Trash/files/p1.jpg")));
        QCOMPARE(h.browser->browser_paths, (QStringList{p[0], p[2]}));
        QVERIFY(h.logs.last().startsWith("#2E7D32|Deleted 1 file(s). Freed "));
        QVERIFY(h.infos.last().startsWith("Trash Summary|Files sent to Trash: 1\nSpace saved: "));

        // A selection is sent as selected; a No answer sends nothing.
        h.click(0);
        // Rows have moved up: row 1 is p[2] now that p[1] is gone.
        h.click(1);
        h.answer = false;
        h.browser->browser_delete_selected_recycle();
        QCOMPARE(h.confirmations.last(), QStringLiteral("Confirm delete|Send 2 file(s) to Trash?"));
        QVERIFY(QFile::exists(p[0]) && QFile::exists(p[2]));
    }

    void failed_move_leaves_file_and_says_so()
    {
        Harness h;
        const QStringList p = h.files(2);
        // A plain file stands where the trash needs a folder, so every move fails. Unlike removed
        // permissions this also works when the tests run as root.
        QVERIFY(write_file(h.home.filePath("data/Trash/files"), "blocks the trash"));
        // Set by filesTrashed, which must not be emitted when no file was moved; listeners would
        // otherwise drop results that are still valid.
        bool invalidated = false;
        QObject::connect(h.browser.get(), &MediaBrowser::filesTrashed, h.browser.get(),
                         [&invalidated] { invalidated = true; });
        h.browser->set_browser_paths(p, QString(), p, "people");
        h.go("people");
        h.browser->browser_delete_selected_recycle();
        // People Finder says image(s) where Advanced Cleanup says file(s).
        QCOMPARE(h.confirmations.last(), QStringLiteral("Confirm delete|Send 2 image(s) to Trash?"));
        QVERIFY(QFile::exists(p[0]) && QFile::exists(p[1]));
        // One failure does not stop the rest: each of the two files is tried and gets its own log
        // line, while the summary quotes the first error.
        QCOMPARE(h.logs.filter("Delete failed: ").size(), 2);
        QVERIFY(h.logs.first().startsWith("#B00020|Delete failed: " + p[0]
                                          + " (Trash operation failed or was aborted (code "));
        QVERIFY(h.infos.last().contains("Files sent to Trash: 0"));
        QVERIFY(h.infos.last().contains("Files left in place: 2"));
        // The first error names the file it belongs to.
        QVERIFY(h.infos.last().contains("First error: " + QFileInfo(p[0]).fileName()
                                        + ": Trash operation failed or was aborted (code "));
        QVERIFY(!invalidated);
        // Files that could not be moved stay in the list, so the user can try again.
        QCOMPARE(h.browser->browser_paths, p);
    }

    void similar_delete_uses_group_marks()
    {
        Harness h;
        const QStringList p = h.files(3);
        QStringList marks;
        QStringList refreshed;
        // The first hook supplies the marked paths and the second the current one. The marks are
        // captured by reference, so changing the variable later changes what the browser sees.
        h.browser->set_similar_hooks([&marks] { return marks; }, [&p] { return p[0]; });
        h.browser->set_delete_refresh("similar", [&refreshed](const QStringList &deleted, const QString &current) {
            refreshed = deleted;
            refreshed << current;
        });
        h.go("similar");
        h.browser->set_browser_paths(p, p[0], {}, "similar");
        // p[0] is current but nothing is marked. This tab has no fallback to the current item, so
        // the user gets a notice and no question.
        h.browser->browser_delete_selected_recycle();
        QCOMPARE(h.infos.last(), QStringLiteral("No selection|Select one or more image(s) first."));
        QVERIFY(h.confirmations.isEmpty());
        marks = {p[2]};
        h.browser->browser_delete_selected_recycle();
        QCOMPARE(h.confirmations.last(), QStringLiteral("Confirm delete|Send 1 image(s) to Trash?"));
        // The refresh hook receives the deleted paths, p2, and then the current path from the
        // second hook, p0.
        QCOMPARE(refreshed, (QStringList{p[2], p[0]}));
        QVERIFY(!QFile::exists(p[2]));
    }

    void render_paths_preview()
    {
        Harness h;
        QLabel label;
        QLabel counter;
        label.resize(300, 200);
        // An empty list gives index 0 whatever index was asked for, with a counter of 0 / 0 rather
        // than 1 / 0.
        QCOMPARE(h.browser->_render_paths_preview({}, 3, &label, &counter), 0);
        QCOMPARE(label.text(), QStringLiteral("Preview"));
        QCOMPARE(counter.text(), QStringLiteral("0 / 0"));
        const QString photo = h.home.filePath("lib/wide.png");
        QVERIFY(write_test_image(photo, 1600, 600));
        const QStringList paths{h.file("a.mp4", false), h.file("b.jpg"), photo};
        // The index is limited to the list: -3 becomes 0 and, below, 12 becomes 2. The returned
        // value is the index really shown, and the counter is one higher.
        QCOMPARE(h.browser->_render_paths_preview(paths, -3, &label, &counter), 0);
        QCOMPARE(label.text(), QStringLiteral("Preview unavailable"));
        QCOMPARE(counter.text(), QStringLiteral("1 / 3"));
        QCOMPARE(h.browser->_render_paths_preview(paths, 12, &label, &counter), 2);
        QCOMPARE(counter.text(), QStringLiteral("3 / 3"));
        QCOMPARE(label.text(), QString());
        // The 1600 x 600 picture is scaled by the smaller of 560 / 1600 = 0.35 and 320 / 600 =
        // 0.53, which gives 560 x 210. The label's own 300 x 200 is below the minimum box and does
        // not count.
        QCOMPARE(label.pixmap().size(), QSize(560, 210));  // the box never falls below 560 x 320
        // The last argument decides whether a video gets a standard icon or a null pixmap.
        QVERIFY(h.browser->_media_preview_pixmap(paths[0], 118, 92, false).isNull());
        QCOMPARE(h.browser->_media_preview_pixmap(paths[0], 118, 92, true).size(), QSize(42, 42));
    }

    // Only thumbnails on show are read, off the GUI thread; scrolling brings the rest.
    void thumbnails_for_visible_items_only()
    {
        Harness h;
        QStringList p;
        // Enough pictures to fill many screens of the grid, so that most rows start far outside
        // the view. The video added afterwards is row 240.
        for (int i = 0; i < 240; ++i) {
            const QString path = h.home.filePath(QStringLiteral("lib/t%1.png").arg(i, 3, 10, QLatin1Char('0')));
            QVERIFY(write_test_image(path, 300, 200));
            p << path;
        }
        p << h.file("clip.mp4", false);
        h.browser->set_browser_paths(p, QString(), {}, "duplicates");
        // Icons are set some time after the list is, so the check is repeated while the event loop
        // runs; a plain QVERIFY would look too early.
        QTRY_VERIFY(!h.grid()->item(0)->icon().isNull());
        const auto [first, last] = h.browser->_visible_browser_rows();
        QCOMPARE(first, 0);
        // The upper limit makes sure that row 200, checked below, is well out of view.
        QVERIFY(last > 0 && last < 100);
        QTRY_VERIFY(!h.grid()->item(last)->icon().isNull());
        // The loader has to finish and its results have to reach the GUI thread, which the short
        // wait with a running event loop allows. After that a missing icon on row 200 means it was
        // not requested, not that it is late.
        h.browser->thumbnail_loader()->wait_idle();
        QTest::qWait(50);
        QVERIFY(h.grid()->item(200)->icon().isNull());
        // Row 240 is as far out of view as row 200 but needs no file to be read, so its icon is
        // there from the start.
        QVERIFY(!h.grid()->item(240)->icon().isNull());  // the video's standard icon
        // Moving to the end brings row 239 into view, which has to start its loading without any
        // other call.
        h.grid()->verticalScrollBar()->setValue(h.grid()->verticalScrollBar()->maximum());
        QTRY_VERIFY(!h.grid()->item(239)->icon().isNull());
    }
};

TIDYFOLD_TEST_CLASS(MediaBrowserTest);
#include "test_media_browser.moc"
