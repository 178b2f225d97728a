// The Similar Grouping tab with the real media browser: results, marks per
// group, the viewer's hand-off, the carousel and the deletions with regrouping.
#include "catalog/bounded_cache.h"
#include "dupsim/similar_scan.h"
#include "ops/format.h"
#include "ops/ui_signals.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/browser_fixtures.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_browser.h"
#include "ui/similar/similar_feature.h"
#include "ui/similar/similar_group_popup.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace tidyfold;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_test_image;

namespace {

// Builds a real window with the media browser and the similar tab over a temporary home folder, so
// that tests drive actual widgets and then read them back. The message, confirmation and viewer
// dialogs are replaced by lambdas that note their text in the lists below instead of waiting for a
// user. A test writes files with make_groups(), hands them in with deliver() as a finished scan,
// acts through buttons or selections, and compares the tab's state, the notes and the disk. The
// home, window and signals are declared before the browser and the tab, so they are destroyed
// after the objects that use them.
struct Harness {
    TempHome home;
    QWidget window;
    UISignals signals;
    QTabWidget *tabs = nullptr;
    QWidget *page = nullptr;
    std::unique_ptr<MediaBrowser> browser;
    std::unique_ptr<SimilarGrouping> similar;
    QStringList infos, confirmations, logs, dashboard;
    // The reply to each confirmation box. With true a deletion goes ahead; with false a test can
    // check that a refusal changes nothing.
    bool answer = true;
    // Plays the user inside the viewer, in place of its modal loop. When it is not set, the viewer
    // counts as closed at once.
    std::function<void(SimilarGroupPopup *)> in_viewer;
    // Runs while the confirmation box is open (the user changes the disk).
    std::function<void()> while_asking;

    Harness()
    {
        // The layout belongs to the window and the tab widget is added to it, so Qt's parent chain
        // deletes the pages and the raw pointers here need no cleanup.
        auto *layout = new QVBoxLayout(&window);
        tabs = new QTabWidget;
        layout->addWidget(tabs);
        WindowContext wctx;
        wctx.window = &window;
        wctx.signals = &signals;
        wctx.library_root = [this] { return home.path(); };
        browser = std::make_unique<MediaBrowser>(wctx);
        auto *other = new QWidget;
        tabs->addTab(other, QStringLiteral("Sorting"));
        // The key given here ties a page to its browser behaviour. The similar page's key must
        // match the one passed to set_delete_refresh() below.
        browser->register_tab_page(other, QStringLiteral("sorting"));
        page = new QWidget;
        tabs->addTab(page, QStringLiteral("Similar Grouping"));
        browser->register_tab_page(page, QStringLiteral("similar"));
        browser->set_tabs(tabs);
        browser->_build_media_browser(layout);
        browser->test_seams.show_info = [this](const QString &t, const QString &x) { infos << t + '|' + x; };
        // The text is noted first, then the disk change runs, then the answer goes back. A file
        // changed in while_asking is therefore changed after the question was put and before the
        // deletion starts.
        browser->test_seams.ask_confirmation = [this](const QString &t, const QString &x) {
            confirmations << t + '|' + x;
            if (while_asking)
                while_asking();
            return answer;
        };
        FeatureContext ctx;
        // Copies only the base part, so the tab works with the same window, signals and library
        // root as the browser. The fields set after it belong to the feature alone.
        static_cast<WindowContext &>(ctx) = wctx;
        ctx.media_browser = browser.get();
        ctx.set_dashboard_result_line = [this](const QString &line) { dashboard << line; };
        similar = std::make_unique<SimilarGrouping>(ctx);
        similar->test_seams.show_info = [this](const QString &t, const QString &x) { infos << t + '|' + x; };
        // The cast is unchecked, so with in_viewer set only the group viewer may be run through
        // this seam. The result is 0, the value of QDialog::Rejected, so marks made in the viewer
        // must come back without an accepted dialog.
        similar->test_seams.exec_dialog = [this](QDialog *d) {
            if (in_viewer)
                in_viewer(static_cast<SimilarGroupPopup *>(d));
            return 0;
        };
        similar->build_tab(page);
        similar->connect_signals();
        // As the window connects the browser to the tab, and hands it the
        // tab's refresh after a deletion.
        QObject::connect(browser.get(), &MediaBrowser::similarSelectionChanged, similar.get(),
                         [this] { similar->_save_current_similar_group_selection(); });
        // A false return means the tab had nothing to rebuild, and the browser then keeps those of
        // its paths that still exist.
        browser->set_delete_refresh(QStringLiteral("similar"), [this](const QStringList &deleted, const QString &current) {
            if (!similar->refresh_after_delete(deleted, current))
                browser->keep_existing_browser_paths();
        });
        // The window is the context object, so the connection ends with it. Only the message text
        // is kept; the second argument is dropped.
        QObject::connect(&signals, &UISignals::log, &window, [this](const QString &t, const QString &) { logs << t; });
        window.resize(1000, 800);
        window.show();
        tabs->setCurrentWidget(page);
        // The browser's tab handler is called directly, so the setup does not depend on the tab
        // widget having reported a change of page.
        browser->_on_tab_changed_browser(page);
    }

    // Image files of the groups ("a1", ...) in the home folder.
    QList<QStringList> make_groups(const QList<QStringList> &names)
    {
        // The result has the same shape as the names: one list of full paths per group, in the
        // given order. The files really exist, which deliver() needs for their signatures.
        QList<QStringList> groups;
        for (const QStringList &g : names) {
            QStringList paths;
            for (const QString &n : g) {
                const QString path = home.filePath(n + QStringLiteral(".png"));
                write_test_image(path, 40, 30);
                paths << path;
            }
            groups << paths;
        }
        return groups;
    }
    // The full path of a short name, built the same way as in make_groups(), so that the two can
    // be compared as strings.
    QString p(const QString &name) const { return home.filePath(name + QStringLiteral(".png")); }

    // Stands in for the end of a scan. Signatures are taken at this moment, so a file changed
    // after this call differs from what the scan recorded; the tests of the kept file rest on
    // that. Groups left out of best or scores simply have no entry.
    void deliver(const QList<QStringList> &groups, const QStringList &best = {}, const QHash<QString, double> &scores = {})
    {
        SimilarScanResult r;
        r.groups = groups;
        r.best_paths = best;
        r.scores = scores;
        // The signatures a scan takes of every member.
        for (const QStringList &group : groups)
            for (const QString &path : group)
                r.signatures.insert(path, _path_signature_key(path));
        // Tests read the widgets straight after this call, without running the event loop, so the
        // tab has to handle the signal before the emit returns.
        Q_EMIT signals.similar_done(QVariant::fromValue(r));
    }
    // A row that does not exist gives an empty list, so a missing group fails the comparison
    // instead of crashing the test.
    QStringList tree_row(int row) const
    {
        QTreeWidgetItem *item = similar->sim_tree->topLevelItem(row);
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList{};
    }
    QStringList files() const
    {
        QStringList out;
        for (int i = 0; i < similar->sim_files->count(); ++i)
            out << similar->sim_files->item(i)->text();
        return out;
    }
    void select_row(int row) { similar->sim_tree->setCurrentItem(similar->sim_tree->topLevelItem(row)); }
    // Replaces the whole selection, since items not in the list are deselected as well. An item
    // matches by its stored path or by its tool tip.
    void browser_select(const QStringList &paths)
    {
        BrowserListWidget *grid = browser->browser_grid;
        for (int i = 0; i < grid->count(); ++i)
            grid->item(i)->setSelected(paths.contains(grid->item(i)->data(Qt::UserRole).toString()) ||
                                       paths.contains(grid->item(i)->toolTip()));
        // Calling the handler makes the browser report the new selection, which the tab then saves
        // as the marks of the active group.
        browser->_on_browser_selection_changed();
    }
};

}  // namespace

// Each test builds its own Harness, so no files, marks or messages carry over from one test to the
// next.
class TestSimilarTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_empty_with_actions_disabled()
    {
        Harness h;
        SimilarGrouping &s = *h.similar;
        QVERIFY(!s.sim_cycle_btn->isEnabled());
        QVERIFY(!s.sim_recycle_btn->isEnabled());
        QVERIFY(!s.sim_keep_best_btn->isEnabled());
        QVERIFY(s.sim_scan_btn->isEnabled() && s.sim_prev_btn->isEnabled() && s.sim_next_btn->isEnabled());
        QCOMPARE(s.sim_stats->text(), QStringLiteral("Similar groups: 0 | Selected: 0"));
        s.sim_next_btn->click();
        QCOMPARE(s.sim_counter->text(), QStringLiteral("0 / 0"));
        QCOMPARE(s.sim_preview->text(), QStringLiteral("Similar group carousel"));
        // Qt ignores click() on a disabled button, so it is enabled by hand to reach the handler's
        // own check for missing groups.
        s.sim_cycle_btn->setEnabled(true);
        s.sim_cycle_btn->click();
        s.keep_only_suggested_best();
        // One message comes from the button and one from the direct call. The earlier click on
        // Next added none: an empty carousel stays quiet.
        QCOMPARE(h.infos, (QStringList{"No groups|Run Similar scan first.", "No groups|Run Similar scan first."}));
    }

    void result_fills_tree_files_and_browser()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2"}, {"b1", "b2", "b3"}, {"c1", "c2"}});
        h.deliver(groups, {h.p("a2"), h.p("b1")});  // the third best is missing: its first path stands in
        QCOMPARE(h.tree_row(0), (QStringList{"Group 1", "2", "a2.png"}));
        QCOMPARE(h.tree_row(1), (QStringList{"Group 2", "3", "b1.png"}));
        QCOMPARE(h.tree_row(2), (QStringList{"Group 3", "2", "c1.png"}));
        QCOMPARE(h.similar->sim_stats->text(), QStringLiteral("Similar groups: 3 | Selected: 0"));
        // Seven images are the 2 + 3 + 2 members of the three groups.
        QCOMPARE(h.dashboard.last(), QStringLiteral("Results: 3 similar group(s), 7 image(s)"));
        QCOMPARE(h.logs.last(), QStringLiteral("Similar scan complete: 3 groups."));
        // The file list shows full paths and marks the best one, while the tree shows bare file
        // names. The first group is opened without any click.
        QCOMPARE(h.files(), (QStringList{h.p("a1"), h.p("a2") + " [BEST]"}));
        QCOMPARE(h.browser->browser_paths, groups.first());
        QCOMPARE(h.similar->sim_counter->text(), QStringLiteral("1 / 2"));
        QVERIFY(h.similar->sim_keep_best_btn->isEnabled());
        QVERIFY(!h.similar->compare_left->pixmap().isNull());

        // An empty result must also clear what the earlier one showed, including the paths in the
        // browser.
        h.deliver({});
        QCOMPARE(h.similar->sim_tree->topLevelItemCount(), 0);
        QCOMPARE(h.similar->sim_stats->text(), QStringLiteral("Similar groups: 0 | Selected: 0"));
        QVERIFY(h.browser->browser_paths.isEmpty());
        QCOMPARE(h.logs.last(), QStringLiteral("Similar scan complete: 0 groups."));
    }

    void marks_are_kept_per_group()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2", "a3"}, {"b1", "b2"}});
        h.deliver(groups);
        // The selection is made while group 0 is active, so both marks belong to that group.
        h.browser_select({h.p("a2"), h.p("a3")});
        QCOMPARE(h.similar->sim_stats->text(), QStringLiteral("Similar groups: 2 | Selected: 2"));
        h.select_row(1);
        QCOMPARE(h.similar->state.sim_group_selected_paths.value(0), (QSet<QString>{h.p("a2"), h.p("a3")}));
        // Group 1 has no marks, so the browser's selection must be empty and not carry over the
        // two files of group 0.
        QVERIFY(h.browser->_explicit_selected_browser_paths().isEmpty());
        h.select_row(0);
        QCOMPARE(h.browser->_explicit_selected_browser_paths(), (QStringList{h.p("a2"), h.p("a3")}));
        h.browser_select({});
        // Deselecting everything removes the group's entry altogether, rather than leaving an
        // empty set under its index.
        QVERIFY(!h.similar->state.sim_group_selected_paths.contains(0));
        QCOMPARE(h.similar->sim_stats->text(), QStringLiteral("Similar groups: 2 | Selected: 0"));
    }

    void carousel_wraps_and_follows_the_list()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2", "a3", "a4", "a5"}});
        h.deliver(groups);
        SimilarGrouping &s = *h.similar;
        // The carousel starts at index 0, so one step back wraps to index 4, shown as 5 / 5. The
        // next step forward wraps to 1 / 5.
        s.sim_prev_btn->click();
        QCOMPARE(s.sim_counter->text(), QStringLiteral("5 / 5"));
        QCOMPARE(s.sim_files->currentRow(), 4);
        s.sim_next_btn->click();
        QCOMPARE(s.sim_counter->text(), QStringLiteral("1 / 5"));
        s.sim_files->setCurrentRow(2);
        QCOMPARE(s.state.sim_carousel_index, 2);
        // An index past the end is pulled back to the last file: 7 with five files becomes 4.
        s.state.sim_carousel_index = 7;
        s._render_sim_carousel();
        QCOMPARE(s.state.sim_carousel_index, 4);
        // A file that is not a picture shows a text, not an icon.
        QFile f(h.p("a3"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a picture");
        f.close();
        s.sim_files->setCurrentRow(2);
        QCOMPARE(s.sim_preview->text(), QStringLiteral("Preview unavailable"));
    }

    void vanished_file_regroups_once()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2"}, {"b1", "b2", "b3"}});
        h.deliver(groups);
        h.select_row(1);
        h.similar->sim_next_btn->click();  // shows b2
        // One file goes from each group. Group 0 is left with a1 alone and is dropped, while group
        // 1 keeps b1 and b3 and becomes the only group.
        QFile::remove(h.p("b2"));
        QFile::remove(h.p("a2"));
        // Emptied so that the comparison below covers the whole list and proves there is one log
        // line, although two files vanished.
        h.logs.clear();
        h.similar->_render_sim_carousel();
        QCOMPARE(h.similar->state.similar_groups, (QList<QStringList>{{h.p("b1"), h.p("b3")}}));
        QCOMPARE(h.logs, QStringList{"Similar Grouping results refreshed after file changes."});
        QCOMPARE(h.dashboard.last(), QStringLiteral("Results: 1 similar group(s), 2 image(s)"));
        QCOMPARE(h.similar->sim_counter->text(), QStringLiteral("1 / 2"));
        h.logs.clear();
        // With the groups already matching the disk, a second pass returns false and logs nothing.
        // A repeated refresh must not report a change again.
        QVERIFY(!h.similar->_refresh_similar_results_from_disk());
        QVERIFY(h.logs.isEmpty());
    }

    void best_moves_after_its_deletion()
    {
        Harness h;
        const auto groups = h.make_groups({{"x1", "x2"}, {"a1", "a2", "a3"}, {"b1", "b2"}});
        // Once a1 with score 9 is deleted, a3 with 4 beats a2 with 1, so the best must move to a3
        // and not just to the next file in the list.
        h.deliver(groups, {h.p("x1"), h.p("a1"), h.p("b1")},
                  {{h.p("a1"), 9.0}, {h.p("a2"), 1.0}, {h.p("a3"), 4.0}});
        h.similar->state.sim_group_selected_paths = {{2, {h.p("b2")}}};
        h.select_row(1);
        // Through the tab's own button: the marked files of all groups.
        h.browser_select({h.p("a1")});
        // The marks of groups 0 and 2 are written straight into the state, while a1 comes from the
        // browser. The deletion has to gather all three, not only those of the active group.
        h.similar->state.sim_group_selected_paths[0] = {h.p("x2")};
        h.similar->sim_recycle_btn->click();
        QCOMPARE(h.confirmations.size(), 1);
        QCOMPARE(h.confirmations.first(), QStringLiteral("Confirm delete|Send 3 image(s) to Trash?"));
        QVERIFY(!QFile::exists(h.p("a1")) && !QFile::exists(h.p("x2")) && !QFile::exists(h.p("b2")));
        // Groups 0 and 2 are down to one file and go; the old group 1 is now group 1 of 1.
        QCOMPARE(h.similar->sim_tree->topLevelItemCount(), 1);
        QCOMPARE(h.tree_row(0), (QStringList{"Group 1", "2", "a3.png"}));
        QCOMPARE(h.files(), (QStringList{h.p("a2"), h.p("a3") + " [BEST]"}));
        // The size is cut from the message itself and put back, so only the wording and the count
        // of 3 are checked, not the amount of space.
        QCOMPARE(h.infos.last(), QStringLiteral("Trash Summary|Files sent to Trash: 3\nSpace saved: ") +
                                     h.infos.last().section("Space saved: ", 1));
    }

    void keep_only_best_sends_the_rest()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2", "a3", "a4"}, {"b1", "b2"}, {"c1", "c2", "c3"}});
        h.deliver(groups, {h.p("a2"), h.p("b1"), h.p("c3")});
        h.similar->state.sim_group_selected_paths = {{0, {h.p("a2")}}};  // viewer marks play no part
        h.answer = false;
        h.similar->sim_keep_best_btn->click();
        // Six files are those beside the best: 3 + 1 + 2.
        QCOMPARE(h.confirmations.last(),
                 QStringLiteral("Confirm delete|Keep only the Suggested Best in 3 group(s) and send 6 other image(s) to Trash?"));
        // A refused confirmation leaves the groups as they were, so the same button can be used
        // again below.
        QCOMPARE(h.similar->state.similar_groups, groups);
        h.answer = true;
        h.similar->sim_keep_best_btn->click();
        for (const QString &kept : {h.p("a2"), h.p("b1"), h.p("c3")})
            QVERIFY(QFile::exists(kept));
        QVERIFY(!QFile::exists(h.p("a1")) && !QFile::exists(h.p("c2")));
        SimilarGrouping &s = *h.similar;
        // Each group is down to one file, which is no longer a group, so the tab returns to its
        // empty state.
        QCOMPARE(s.sim_tree->topLevelItemCount(), 0);
        QCOMPARE(s.sim_preview->text(), QStringLiteral("Similar group carousel"));
        QCOMPARE(s.sim_counter->text(), QStringLiteral("0 / 0"));
        QCOMPARE(s.compare_left->text(), QStringLiteral("Preview A"));
        QCOMPARE(s.compare_right->text(), QStringLiteral("Preview B"));
        QVERIFY(h.browser->browser_paths.isEmpty());
        QVERIFY(!s.sim_keep_best_btn->isEnabled());
    }

    // What happens to a group's kept file (its best, or the member that stays)
    // between the scan and its deletion: each row changes it while the
    // confirmation box is open. That group keeps all its files; the other
    // group is cleaned as asked.
    static void kept_file_changes()
    {
        // The first column picks the branch in change_kept_file(); the second is the reason the
        // summary must give for passing the group over.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("replaced by a link to a copy") << "link" << "the kept file is now a link";
        QTest::newRow("replaced by a dangling link") << "dangle" << "the kept file is now a dangling link";
        QTest::newRow("emptied to 0 bytes") << "empty" << "the kept file is empty";
        QTest::newRow("moved away") << "move" << "the kept file is gone";
        QTest::newRow("edited") << "edit" << "the kept file changed since the scan";
    }
    // Returns false when the change could not be made, so that a test fails there and not later
    // with a misleading message. A change name that matches no branch is treated as an edit.
    static bool change_kept_file(const QString &change, const QString &kept, const QString &copy,
                                 const QString &away)
    {
        // The link points at another member of the same group. If that member were then deleted,
        // the kept name would lead nowhere and no copy would be left.
        if (change == QLatin1String("link"))
            return QFile::remove(kept) && QFile::link(copy, kept);
        // The link's target is a name that is never created, so the path is present as a link but
        // has no file behind it.
        if (change == QLatin1String("dangle"))
            return QFile::remove(kept) && QFile::link(kept + QStringLiteral(".gone"), kept);
        if (change == QLatin1String("empty"))
            return tidyfold::testing::write_file(kept, QByteArray());
        if (change == QLatin1String("move"))
            return QFile::rename(kept, away);
        // The pause gives the rewritten image a later file time than the scanned one, and the new
        // colour changes its content.
        QTest::qSleep(20);
        return write_test_image(kept, 40, 30, QColor(10, 200, 90));
    }
    // Shared by both tests of the kept file. It takes parameters, so Qt Test does not run it as a
    // test of its own.
    void check_kept_group(Harness &h, const QString &why, const QStringList &stays)
    {
        // isFile() follows links, so a link to a copy would pass it. The second check makes sure
        // that each remaining member is a file in its own right.
        for (const QString &path : stays)
            QVERIFY2(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink(), qPrintable(path));
        QVERIFY(!QFileInfo::exists(h.p("b2")));
        QVERIFY2(h.infos.last().contains(QStringLiteral("Files sent to Trash: 1\n")), qPrintable(h.infos.last()));
        // The count covers the files that were spared, here a2 and a3, and not the changed a1,
        // which the summary names separately with its reason.
        QVERIFY2(h.infos.last().contains(QStringLiteral("Kept by the safety check: %1 file(s) (1 group(s) passed over)")
                                             .arg(stays.size())),
                 qPrintable(h.infos.last()));
        QVERIFY2(h.infos.last().contains(QStringLiteral("a1.png: ") + why), qPrintable(h.infos.last()));
    }

    // Qt Test calls the function with the _data ending first and then runs the test once for each
    // row it added.
    void keep_best_checks_the_best_again_data() { kept_file_changes(); }
    void keep_best_checks_the_best_again()
    {
        QFETCH(QString, change);
        QFETCH(QString, why);
        Harness h;
        QTemporaryDir away;
        const auto groups = h.make_groups({{"a1", "a2", "a3"}, {"b1", "b2"}});
        h.deliver(groups, {h.p("a1"), h.p("b1")});
        // A failed QVERIFY here leaves only the lambda, so the deletion still goes on, but the
        // test is recorded as failed.
        h.while_asking = [&] { QVERIFY(change_kept_file(change, h.p("a1"), h.p("a2"), away.filePath("a1.png"))); };
        h.similar->sim_keep_best_btn->click();
        check_kept_group(h, why, {h.p("a2"), h.p("a3")});
        // The check of group 1 must not affect group 2, where b2 goes and b1 stays as the best.
        QVERIFY(QFileInfo::exists(h.p("b1")));
    }

    void marked_deletion_checks_the_kept_file_again_data() { kept_file_changes(); }
    void marked_deletion_checks_the_kept_file_again()
    {
        QFETCH(QString, change);
        QFETCH(QString, why);
        Harness h;
        QTemporaryDir away;
        const auto groups = h.make_groups({{"a1", "a2", "a3"}, {"b1", "b2"}});
        // a1 is the best and unmarked, so it is what group 1 keeps.
        h.deliver(groups, {h.p("a1"), h.p("b1")});
        h.select_row(1);
        h.browser_select({h.p("b2")});
        // With a2 and a3 both marked, a1 would be the group's last copy. If it was changed
        // meanwhile, sending the marked files could lose the picture, so both must stay.
        h.similar->state.sim_group_selected_paths[0] = {h.p("a2"), h.p("a3")};
        h.while_asking = [&] { QVERIFY(change_kept_file(change, h.p("a1"), h.p("a2"), away.filePath("a1.png"))); };
        h.similar->sim_recycle_btn->click();
        check_kept_group(h, why, {h.p("a2"), h.p("a3")});
    }

    // A stopped deletion reports what went so far, and the groups drop it.
    void stopped_deletion_reports_what_went()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2", "a3"}, {"b1", "b2"}});
        h.deliver(groups, {h.p("a1"), h.p("b1")});
        // No deletion is run in this test. The file is removed by hand and the result is emitted,
        // so only the tab's handling of a stopped run is tested.
        QVERIFY(QFile::remove(h.p("a2")));  // sent before the stop
        TrashRunResult stopped;
        stopped.deleted = 1;
        stopped.freed = 10;
        stopped.deleted_paths = {h.p("a2")};
        stopped.stopped = true;
        Q_EMIT h.signals.similar_delete_done(QVariant::fromValue(stopped));
        QCOMPARE(h.infos.last(), QStringLiteral("Trash Summary|Files sent to Trash: 1\nSpace saved: ") +
                                     _format_size(10) + QStringLiteral("\nStopped: the other files were not sent."));
        // Only a2 is dropped. Both groups still have two files, so both remain.
        QCOMPARE(h.similar->state.similar_groups, (QList<QStringList>{{h.p("a1"), h.p("a3")}, {h.p("b1"), h.p("b2")}}));
    }

    // On a screen shorter than the viewer's 760 pixels the whole viewer,
    // Close included, fits the screen's free area; on a larger one it keeps
    // its size.
    void viewer_fits_the_screen_data()
    {
        QTest::addColumn<QRect>("room");
        QTest::addColumn<QSize>("size");
        // The first two areas are lower than 760, so the viewer takes all of their height. The
        // last has room to spare, so the viewer keeps 1120 x 760.
        QTest::newRow("1024 x 700 less a panel and a title bar") << QRect(0, 0, 1024, 640) << QSize(1024, 640);
        QTest::newRow("800 x 480") << QRect(0, 0, 800, 450) << QSize(800, 450);
        QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1020) << QSize(1120, 760);
    }
    void viewer_fits_the_screen()
    {
        QFETCH(QRect, room);
        QFETCH(QSize, size);
        Harness h;
        h.deliver(h.make_groups({{"a1", "a2"}}));
        QSize shown;
        QRect close;
        h.in_viewer = [&](SimilarGroupPopup *v) {
            v->fit_to_screen(room);
            v->move(room.topLeft());
            v->show();
            // The size is read only once the window is on screen, since showing it may still
            // change the layout.
            QVERIFY(QTest::qWaitForWindowExposed(v));
            shown = v->size();
            // The button's corner is mapped to the viewer's coordinates, so it can be compared
            // with a rectangle that starts at 0, 0.
            close = QRect(v->close_btn->mapTo(v, QPoint(0, 0)), v->close_btn->size());
            v->hide();
        };
        h.similar->open_similar_group_popup(h.similar->sim_tree->topLevelItem(0), 0);
        // (The test screen's own width bounds it as well.)
        QVERIFY(shown.width() <= size.width());
        // This also proves that the viewer ran: an unset QSize has a height of -1 and would not
        // match.
        QCOMPARE(shown.height(), size.height());
        QVERIFY(QRect(QPoint(0, 0), shown).contains(close));
    }

    void viewer_marks_are_handed_back()
    {
        Harness h;
        const auto groups = h.make_groups({{"a1", "a2"}, {"b1", "b2", "b3"}, {"c1", "c2"}});
        h.deliver(groups);
        h.browser_select({h.p("a1")});  // a stale browser selection of group 0
        QString header, counter;
        h.in_viewer = [&](SimilarGroupPopup *v) {
            header = v->header->text();
            // The viewer opens on the first image of the first group, so there is nothing to go
            // back to in either direction.
            QVERIFY(!v->prev_btn->isEnabled() && !v->prev_group_btn->isEnabled());
            v->on_toggle_selected(false);  // unmark a1, marked by the browser before opening
            // The first step goes to a2, the second past the end of group 0 to b1, and the third
            // to b2, which is image 2 of 3.
            v->next_btn->click();
            v->next_btn->click();  // into group 1 at its first image
            v->next_btn->click();
            counter = v->counter->text();
            v->pick_check->setChecked(true);  // mark b2
        };
        h.similar->open_similar_group_popup(h.similar->sim_tree->topLevelItem(0), 0);
        QCOMPARE(header, QStringLiteral("Group 1/3 - 2 image(s)"));
        QCOMPARE(counter, QStringLiteral("2 / 3"));
        // Group 0 has no entry, because a1 was unmarked in the viewer. The browser still had a1
        // selected when the viewer closed, and that old selection must not be saved over the marks
        // handed back.
        QCOMPARE(h.similar->state.sim_group_selected_paths, (SimilarMarks{{1, {h.p("b2")}}}));
        // The tab follows the viewer: group 1, its image b2, the mark selected in the browser.
        QCOMPARE(h.similar->state.sim_active_group_index, std::optional<int>(1));
        QCOMPARE(h.similar->sim_counter->text(), QStringLiteral("2 / 3"));
        QCOMPARE(h.browser->_explicit_selected_browser_paths(), QStringList{h.p("b2")});
        QCOMPARE(h.similar->sim_stats->text(), QStringLiteral("Similar groups: 3 | Selected: 1"));

        // Keep Only on the last group closes the viewer.
        h.in_viewer = [&](SimilarGroupPopup *v) {
            // Opened on group 1, the viewer moves to the last group and shows c1. Keep Only then
            // marks the other member, c2.
            v->next_group_btn->click();
            v->keep_only_btn->click();
        };
        h.similar->open_similar_group_popup(h.similar->sim_tree->topLevelItem(1), 0);
        QCOMPARE(h.similar->state.sim_group_selected_paths.value(2), QSet<QString>{h.p("c2")});
    }
};

// The test class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be
// included after it.
TIDYFOLD_TEST_CLASS(TestSimilarTab);
#include "test_similar_tab.moc"
