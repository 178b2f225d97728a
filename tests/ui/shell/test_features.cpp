// The window's features as the window reaches them: the browser's Reset and
// delete on each tab, the busy lock with the browser toolbar, and the post-sort
// loading overlay.
#include "shell_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_browser.h"
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"
#include "dupsim/duplicate_scan.h"
#include "ops/ui_signals.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

using namespace tidyfold;
using tidyfold::testing::people_hit;
using tidyfold::testing::ShellRig;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

namespace {

// A shown window on a library of two files, a.jpg and b.jpg.
struct ShownWindow {
    TempHome home;
    QTemporaryDir lib;
    QString a = lib.filePath(QStringLiteral("a.jpg"));
    QString b = lib.filePath(QStringLiteral("b.jpg"));
    ShellRig rig;
    std::unique_ptr<TidyfoldWindow> w;

    bool open(const QByteArray &a_bytes, const QByteArray &b_bytes)
    {
        if (!write_file(a, a_bytes) || !write_file(b, b_bytes))
            return false;
        w = std::make_unique<TidyfoldWindow>(rig.options());
        w->_set_scan_root(lib.path());
        w->showMaximized();
        return QTest::qWaitForWindowExposed(w.get());
    }
};

}  // namespace

class FeaturesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void every_tab_is_a_feature()
    {
        TempHome home;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QStringList keys;
        for (int i = 0; i < w.tabs->count(); ++i) {
            const QString key = w.media_browser->_browser_key_for_tab(w.tabs->widget(i));
            Feature *f = w.feature(key);
            QVERIFY2(f, qPrintable(key));
            QCOMPARE(w.tabs->tabText(i), f->tab_title());
            keys << key;
        }
        QCOMPARE(keys, (QStringList{"sorting", "organizer", "duplicates", "similar", "people", "advanced"}));
    }

    void reset_and_delete_reach_the_tab_feature_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("browser_shown");
        QTest::newRow("sorting") << "sorting" << false;
        QTest::newRow("organizer") << "organizer" << false;
        QTest::newRow("duplicates") << "duplicates" << true;
        QTest::newRow("similar") << "similar" << true;
        QTest::newRow("people") << "people" << true;
        QTest::newRow("advanced") << "advanced" << true;
    }
    void reset_and_delete_reach_the_tab_feature()
    {
        QFETCH(QString, key);
        QFETCH(bool, browser_shown);
        TempHome home;
        QTemporaryDir lib;
        const QString a = lib.filePath(QStringLiteral("a.jpg"));
        const QString b = lib.filePath(QStringLiteral("b.jpg"));
        QVERIFY(write_file(a, "x") && write_file(b, "x"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        MediaBrowser *browser = w.media_browser.get();
        browser->test_seams.ask_confirmation = [](const QString &, const QString &) { return true; };
        QStringList infos;
        browser->test_seams.show_info = [&](const QString &title, const QString &) { infos << title; };

        Feature *f = w.feature(key);
        QVERIFY(f);
        QWidget *page = nullptr;
        for (int i = 0; i < w.tabs->count(); ++i)
            if (browser->_browser_key_for_tab(w.tabs->widget(i)) == key)
                page = w.tabs->widget(i);
        w.tabs->setCurrentWidget(page);
        QCOMPARE(browser->media_browser_panel->isVisible(), browser_shown);
        if (!browser_shown)
            return;  // No Reset and no delete can be asked for on this tab.

        // Each feature is checked by what it shows.
        if (key == QStringLiteral("people")) {
            // The built People Finder: Reset drops its hits, a delete drops the deleted file's hit.
            PeopleFinder *p = w.people;
            p->people_individual_hits = {people_hit(a), people_hit(b)};
            p->_show_people_results_in_browser(QStringLiteral("individual"));
            browser->browser_reset_btn->click();
            QVERIFY(p->people_individual_hits.isEmpty());
            QVERIFY(browser->browser_paths.isEmpty());
            p->people_individual_hits = {people_hit(a), people_hit(b)};
            p->_show_people_results_in_browser(QStringLiteral("individual"));
            browser->set_browser_paths({a, b}, QString(), {b}, key);
            browser->browser_recycle_btn->click();
            QCOMPARE(infos, QStringList{"Trash Summary"});
            QVERIFY(!QFile::exists(b));
            QCOMPARE(p->people_individual_hits.size(), 1);
            QCOMPARE(browser->browser_paths, QStringList{a});
            return;
        }
        const auto give_cleanup_hits = [&] {
            if (f != w.cleanup)
                return;
            w.cleanup->results.junk_hits = {a, b};
            w.cleanup->results.advanced_active_result_kind = RESULT_KIND_JUNK;
        };

        // Reset: this tab's feature clears its results, no other feature is touched.
        give_cleanup_hits();
        browser->set_browser_paths({a, b}, QString(), {}, key);
        QVERIFY(browser->browser_reset_btn->isEnabled());
        browser->browser_reset_btn->click();
        QVERIFY(browser->browser_paths.isEmpty());
        if (f == w.cleanup)
            QCOMPARE(w.cleanup->results, AdvancedResults{});

        // Delete: the file goes to the trash and the tab's feature refreshes.
        give_cleanup_hits();
        browser->set_browser_paths({a, b}, QString(), {b}, key);
        if (key == QStringLiteral("similar")) {
            w.similar->state.similar_groups = {{a, b}};
            w.similar->state.similar_group_best_paths = {a};
            w.similar->state.sim_group_selected_paths = {{0, {b}}};
        }
        browser->browser_recycle_btn->click();
        // The similar deletion runs as the tab's operation: its report comes when it ends.
        QTRY_COMPARE(infos, QStringList{"Trash Summary"});
        QVERIFY(!QFile::exists(b));
        QVERIFY(QFile::exists(a));
        QVERIFY(!browser->browser_paths.contains(b));
        if (f == w.cleanup)
            QCOMPARE(w.cleanup->results.junk_hits, QStringList{a});
    }

    // Every tab's summary reads its empty text again after the browser's Reset
    // on that tab and after the library folder changes.
    void summaries_read_empty_after_reset_and_folder_change_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("folder_change");
        for (const char *key : {"duplicates", "similar", "people", "advanced"}) {
            QTest::newRow((QByteArray(key) + " reset").constData()) << QString::fromLatin1(key) << false;
            QTest::newRow((QByteArray(key) + " folder change").constData()) << QString::fromLatin1(key) << true;
        }
    }
    void summaries_read_empty_after_reset_and_folder_change()
    {
        QFETCH(QString, key);
        QFETCH(bool, folder_change);
        QTemporaryDir other;
        ShownWindow shown;
        QVERIFY(shown.open("same bytes", "same bytes"));
        TidyfoldWindow &w = *shown.w;
        const QString &a = shown.a, &b = shown.b;
        MediaBrowser *browser = w.media_browser.get();
        QWidget *page = nullptr;
        for (int i = 0; i < w.tabs->count(); ++i)
            if (browser->_browser_key_for_tab(w.tabs->widget(i)) == key)
                page = w.tabs->widget(i);
        w.tabs->setCurrentWidget(page);

        // Results on every tab, delivered as their scans deliver them.
        DuplicateScanResult dups;
        dups.groups = {{a, b}};
        dups.wasted = 10;
        Q_EMIT w.signals->dup_done(QVariant::fromValue(dups));
        Q_EMIT w.signals->similar_done(QVariant::fromValue(QList<QStringList>{{a, b}}));
        w.people->people_individual_hits = {people_hit(a)};
        w.people->people_group_hits = {people_hit(b)};
        w.people->_refresh_people_tab_state();
        w.cleanup->_on_junk_done({b});
        QVERIFY(w.duplicates->dup_stats->text().startsWith(QStringLiteral("Duplicates: 1 | Space wasted: 10")));
        QCOMPARE(w.similar->sim_stats->text(), QStringLiteral("Similar groups: 1 | Selected: 0"));
        QVERIFY(w.people->people_stats->text().endsWith(QStringLiteral("Individual photos: 1 | Group photos: 1")));
        QCOMPARE(w.cleanup->junk_list->count(), 1);

        if (folder_change) {
            w._set_scan_root(other.path());
        } else {
            if (key == QStringLiteral("people"))
                w.people->_show_people_results_in_browser(QStringLiteral("individual"));
            else
                browser->set_browser_paths({a, b}, QString(), {}, key);
            QVERIFY(browser->browser_reset_btn->isEnabled());
            browser->browser_reset_btn->click();
        }
        const bool all = folder_change;
        if (all || key == QStringLiteral("duplicates")) {
            QCOMPARE(w.duplicates->dup_stats->text(), QStringLiteral("Duplicates: 0 | Space wasted: 0 B"));
            QCOMPARE(w.duplicates->dup_tree->topLevelItemCount(), 0);
        }
        if (all || key == QStringLiteral("similar"))
            QCOMPARE(w.similar->sim_stats->text(), QStringLiteral("Similar groups: 0 | Selected: 0"));
        if (all || key == QStringLiteral("people"))
            QVERIFY2(w.people->people_stats->text().endsWith(QStringLiteral("Individual photos: 0 | Group photos: 0")),
                     qPrintable(w.people->people_stats->text()));
        if (all || key == QStringLiteral("advanced"))
            QCOMPARE(w.cleanup->junk_list->count(), 0);
    }

    // A similar scan that ends while another tab is current marks nothing: the
    // files selected in that tab's browser are not taken for the group's marks.
    void similar_result_on_another_tab_marks_nothing()
    {
        ShownWindow shown;
        QVERIFY(shown.open("x", "y"));
        TidyfoldWindow &w = *shown.w;
        const QString &a = shown.a, &b = shown.b;
        MediaBrowser *browser = w.media_browser.get();
        w.tabs->setCurrentWidget(w.tab_duplicates);
        browser->set_browser_paths({a, b}, b, {b}, QStringLiteral("duplicates"));
        QCOMPARE(browser->_explicit_selected_browser_paths(), QStringList{b});

        Q_EMIT w.signals->similar_done(QVariant::fromValue(QList<QStringList>{{a, b}}));
        QVERIFY(w.similar->state.sim_group_selected_paths.isEmpty());
        QCOMPARE(w.similar->sim_stats->text(), QStringLiteral("Similar groups: 1 | Selected: 0"));
        // The duplicate tab's browser keeps its own selection; the similar tab shows none.
        QCOMPARE(browser->_explicit_selected_browser_paths(), QStringList{b});
        w.tabs->setCurrentWidget(w.tab_similar);
        QCOMPARE(browser->browser_paths, QStringList({a, b}));
        QVERIFY(browser->_explicit_selected_browser_paths().isEmpty());
    }

    // What the result tabs and the browser announce reaches the parts of the
    // window that act on it: the dashboard's preview strip and result line, the
    // similar tab's marks, and the runtime's refresh of the People tab.
    void announcements_reach_the_parts_that_act_on_them()
    {
        ShownWindow shown;
        QVERIFY(shown.open("same bytes", "same bytes"));
        TidyfoldWindow &w = *shown.w;
        const QString &a = shown.a, &b = shown.b;
        MediaBrowser *browser = w.media_browser.get();

        DuplicateScanResult dups;
        dups.groups = {{a, b}};
        Q_EMIT w.signals->dup_done(QVariant::fromValue(dups));
        QCOMPARE(w.cleanup->dashboard_preview_paths, (QStringList{a, b}));
        w.cleanup->_set_dashboard_preview_paths({});
        w.tabs->setCurrentWidget(w.tab_similar);
        Q_EMIT w.signals->similar_done(QVariant::fromValue(QList<QStringList>{{a, b}}));
        QCOMPARE(w.cleanup->dashboard_preview_paths, (QStringList{a, b}));

        // A file picked in the browser is marked in the group on show.
        QCOMPARE(browser->browser_paths, (QStringList{a, b}));
        browser->browser_grid->item(1)->setSelected(true);
        QCOMPARE(w.similar->sim_stats->text(), QStringLiteral("Similar groups: 1 | Selected: 1"));
        QCOMPARE(w.similar->_selected_similar_paths_across_groups(), QStringList{b});

        // The browser's Reset empties the dashboard's result line.
        QVERIFY(w.cleanup->dashboard_results_line->text() != QStringLiteral("Results: 0"));
        browser->browser_reset_btn->click();
        QCOMPARE(w.cleanup->dashboard_results_line->text(), QStringLiteral("Results: 0"));

        // The runtime's refresh rewrites the People tab's install row and its state.
        w.people->people_additional_features_status->setText(QStringLiteral("stale"));
        w.people->people_individual_hits = {people_hit(a)};
        w.feature_runtime->_refresh_additional_features_ui();
        QVERIFY(w.people->people_additional_features_status->text() != QStringLiteral("stale"));
        QVERIFY2(w.people->people_stats->text().endsWith(QStringLiteral("Individual photos: 1 | Group photos: 0")),
                 qPrintable(w.people->people_stats->text()));
    }

    // A locking run disables the tab bar and every button under the loaded
    // page, and the per-feature rules then enable what their results allow,
    // on every tab change too: the duplicate recycle button while earlier
    // groups are listed, the similar actions while similar groups exist.
    // Ctrl+Tab does not get past the locked tab bar.
    void busy_lock_holds_through_tab_changes()
    {
        ShownWindow shown;
        QVERIFY(shown.open("same", "same"));
        TidyfoldWindow &w = *shown.w;
        const QString &a = shown.a, &b = shown.b;
        DuplicateScanResult dups;
        dups.groups = {{a, b}};
        Q_EMIT w.signals->dup_done(QVariant::fromValue(dups));
        Q_EMIT w.signals->similar_done(QVariant::fromValue(QList<QStringList>{{a, b}}));
        SimilarGrouping *similar = w.similar;
        const QList<QPushButton *> by_rule = {w.duplicates->dup_recycle_btn, similar->sim_cycle_btn.data(),
                                              similar->sim_recycle_btn.data(), similar->sim_keep_best_btn.data()};
        const QList<QPushButton *> locked = {similar->sim_scan_btn.data(), w.refresh_library_btn};
        for (QPushButton *button : by_rule + locked)
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));

        w.tabs->setCurrentWidget(w.tab_duplicates);
        const auto op = w.ops->_start_operation(QStringLiteral("duplicates"), QStringLiteral("Duplicate scan")).second;
        QVERIFY(op);
        for (QWidget *page : {w.tab_similar, w.tab_people, w.tab_duplicates}) {
            w.tabs->setCurrentWidget(page);
            QVERIFY(!w.tabs->tabBar()->isEnabled());
            for (QPushButton *button : by_rule)
                QVERIFY2(button->isEnabled(), qPrintable(button->text()));
            for (QPushButton *button : locked)
                QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
        }
        for (const auto modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                     Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
            QTest::keyClick(w.tabs, Qt::Key_Tab, modifiers);
            QCOMPARE(w.tabs->currentWidget(), w.tab_duplicates);
        }

        // The similar groups go: their rule disables the actions under the lock.
        similar->reset_tab_results();
        w.ops->_sync_status_stop_button();
        QVERIFY(!similar->sim_recycle_btn->isEnabled());

        w.ops->_finish_operation(QStringLiteral("duplicates"), *op);
        QVERIFY(w.tabs->tabBar()->isEnabled());
        QVERIFY(w.duplicates->dup_recycle_btn->isEnabled());
        QVERIFY(!similar->sim_recycle_btn->isEnabled());
        for (QPushButton *button : locked)
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
        QTest::keyClick(w.tabs, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w.tabs->currentWidget(), w.tab_similar);
    }

    void browser_toolbar_stays_usable_during_a_locking_run()
    {
        TempHome home;
        QTemporaryDir lib;
        const QString a = lib.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_file(a, "x"));
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w._set_scan_root(lib.path());
        w.tabs->setCurrentWidget(w.tab_duplicates);
        MediaBrowser *browser = w.media_browser.get();
        browser->set_browser_paths({a}, QString(), {}, QStringLiteral("duplicates"));

        const auto op = w.ops->_start_operation(QStringLiteral("sorting"), QStringLiteral("Sorting")).second;
        QVERIFY(op);
        QVERIFY(!w.tabs->tabBar()->isEnabled());
        QVERIFY(!w.refresh_library_btn->isEnabled());
        for (QPushButton *button : {browser->browser_select_all_btn.data(), browser->browser_clear_sel_btn.data(),
                                    browser->browser_recycle_btn.data(), browser->browser_reset_btn.data()})
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
        // A second sync while the run goes on keeps them usable.
        w.ops->_sync_status_stop_button();
        QVERIFY(browser->browser_reset_btn->isEnabled());

        w.ops->_finish_operation(QStringLiteral("sorting"), *op);
        QVERIFY(w.tabs->tabBar()->isEnabled());
        QVERIFY(w.refresh_library_btn->isEnabled());
        QVERIFY(browser->browser_reset_btn->isEnabled());
    }

    void loading_overlay_follows_the_window_and_goes_on_close()
    {
        TempHome home;
        ShellRig rig(false);
        ShellOptions options = rig.options();
        options.loading_helper_program = home.filePath(QStringLiteral("no-such-helper"));
        TidyfoldWindow w(std::move(options));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.post_sort_loading->_begin_post_sort_loading({QStringLiteral("browser")});
        QVERIFY(w.global_loading_overlay->isVisible());
        w.resize(900, 700);
        QTRY_COMPARE(w.global_loading_overlay->geometry(), w.centralWidget()->rect());
        w.close();
        QVERIFY(!w.global_loading_overlay->isVisible());
        QVERIFY(!w.post_sort_loading->has_open_reasons());
    }
};

TIDYFOLD_TEST_CLASS(FeaturesTest);
#include "test_features.moc"
