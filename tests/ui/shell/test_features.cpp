// The window's features as the window reaches them: the browser's Reset and
// delete on each tab, the busy lock with the browser toolbar, and the post-sort
// loading overlay.
#include "shell_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/media_browser.h"
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::people_hit;
using tidyfold::testing::ShellRig;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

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
        browser->ask_confirmation = [](const QString &, const QString &) { return true; };
        QStringList infos;
        browser->show_info = [&](const QString &title, const QString &) { infos << title; };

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
        TidyfoldWindow w(rig.options());
        w.post_sort_loading->set_helper_program(home.filePath(QStringLiteral("no-such-helper")));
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
