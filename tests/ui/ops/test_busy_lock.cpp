/*
 * Checks how Operations greys out a window while work runs and how it hands the controls back.
 * Window supplies the widgets, hooks and counters; a test starts and finishes operations by key
 * and reads the widgets in between. What a lock remembers shows as the dynamic property
 * _busy_original_enabled, present on a locked control and gone once the lock ends. The Stop button
 * follows another rule: it depends on whether the key from the current-tab hook has a running
 * operation.
 */
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"
#include "support/test_main.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace tidyfold;

namespace {

// A window shaped like the shell: a loaded page holding the tabs and buttons,
// with the Stop button in the status bar outside it.
struct Window {
    // Members are destroyed in reverse order, so ops goes before main, which owns the widgets that
    // ops was given.
    QMainWindow main;
    QWidget *central = new QWidget;
    QWidget *loaded_page = new QWidget(central);
    QTabWidget *tabs = new QTabWidget(loaded_page);
    QPushButton *change_folder = new QPushButton("Change Folder", loaded_page);
    QPushButton *recycle = new QPushButton("Recycle", loaded_page);  // disabled on its own
    QWidget *panel = new QWidget(loaded_page);
    QCheckBox *in_panel = new QCheckBox("Option", panel);
    QPushButton *header_button = new QPushButton("Header", central);  // outside the loaded page
    QPushButton *stop = new QPushButton("Stop");
    QProgressBar *progress = new QProgressBar;
    Operations ops;
    QString current_key = "duplicates";
    int contextual_runs = 0;
    int recurring_runs = 0;

    Window()
    {
        main.setCentralWidget(central);
        tabs->addTab(new QWidget, "Duplicates");
        tabs->addTab(new QWidget, "Organizer");
        recycle->setEnabled(false);
        main.statusBar()->addPermanentWidget(progress);
        main.statusBar()->addPermanentWidget(stop);
        stop->setEnabled(false);
        ops.set_status_widgets(nullptr, nullptr, progress, stop);
        ops.set_lock_widgets(loaded_page, tabs, central, main.statusBar());
        // The hook reads current_key at call time, so a test changes tab by assigning the string;
        // tabs itself is never switched.
        ops.set_current_tab_key_hook([this] { return current_key; });
        ops.add_contextual_sync([this] { ++contextual_runs; });
        ops.set_recurring_sync([this] { ++recurring_runs; });
    }
    // The search is recursive, so in_panel counts too, while header_button and stop lie outside
    // loaded_page. The tab bar is not a button and needs its own check.
    QList<QAbstractButton *> locked() const
    {
        QList<QAbstractButton *> out;
        for (QAbstractButton *b : loaded_page->findChildren<QAbstractButton *>())
            if (b->property("_busy_original_enabled").isValid())
                out << b;
        return out;
    }
};

}  // namespace

class BusyLockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locking_operation_locks_and_restores()
    {
        Window w;
        w.panel->setEnabled(false);  // the option is grey only through its parent
        w.ops._start_operation("duplicates", "Duplicate scan");
        QVERIFY(w.ops.is_busy());
        QVERIFY(!w.tabs->tabBar()->isEnabled());
        QVERIFY(!w.change_folder->isEnabled());
        QVERIFY(w.header_button->isEnabled());
        QVERIFY(w.stop->isEnabled());
        QCOMPARE(w.stop->text(), QString("Stop"));
        QCOMPARE(w.locked().size(), w.loaded_page->findChildren<QAbstractButton *>().size());
        // The remembered value is the checkbox's own flag, not isEnabled(), which is false under
        // the disabled panel. Remembering false would leave the option grey after the panel comes
        // back.
        QCOMPARE(w.in_panel->property("_busy_original_enabled").toBool(), true);
        QCOMPARE(w.recycle->property("_busy_original_enabled").toBool(), false);

        // A second operation does not overwrite what the first lock remembered.
        w.recycle->setEnabled(true);
        w.ops._start_operation("similar", "Similar scan");
        QCOMPARE(w.recycle->property("_busy_original_enabled").toBool(), false);

        // A stop request does not end the operation, which keeps running until _finish_operation.
        w.ops.stop_operation("duplicates");
        QCOMPARE(w.stop->text(), QString("Stopping..."));
        QVERIFY(!w.stop->isEnabled());

        // The number follows the order of starts in this Operations: 1 for duplicates, 2 for
        // similar, although that is the first run of its key.
        w.ops._finish_operation("duplicates", 1);
        QVERIFY(w.ops.is_busy());  // the similar scan still holds the lock
        QVERIFY(!w.change_folder->isEnabled());
        QVERIFY(!w.stop->isEnabled());  // nothing runs on the tab on screen
        QCOMPARE(w.stop->text(), QString("Stop"));

        w.panel->setEnabled(true);
        w.ops._finish_operation("similar", 2);
        QVERIFY(w.tabs->tabBar()->isEnabled());
        QVERIFY(w.change_folder->isEnabled());
        // The remembered false wins over the setEnabled(true) made during the lock.
        QVERIFY(!w.recycle->isEnabled());
        QVERIFY(w.in_panel->isEnabled());
        QVERIFY(w.locked().isEmpty());
        QVERIFY(!w.tabs->tabBar()->property("_busy_original_enabled").isValid());
    }

    void operation_without_lock_leaves_the_window_usable()
    {
        Window w;
        // Declared after w, so destroyed first and detached from loaded_page, which would
        // otherwise delete an object on the stack.
        QPushButton browse("Browse", w.loaded_page);
        w.ops.add_contextual_sync([&] { w.ops.sync_enabled_while_idle("organizer", {&browse, nullptr}); });
        w.current_key = "organizer";
        w.ops._start_operation("organizer", "Organizer", false);
        QVERIFY(!browse.isEnabled());
        // is_busy() reports the lock, not whether something runs.
        QVERIFY(!w.ops.is_busy());
        QVERIFY(w.tabs->tabBar()->isEnabled());
        QVERIFY(w.locked().isEmpty());
        QVERIFY(w.stop->isEnabled());
        // Assigning the key notifies nobody, so the sync is called by hand.
        w.current_key = "duplicates";
        w.ops._sync_status_stop_button();
        QVERIFY(!w.stop->isEnabled());
        QVERIFY(w.contextual_runs > 0);
        QVERIFY(w.recurring_runs > 0);
        w.ops._finish_operation("organizer", 1);
        QVERIFY(browse.isEnabled());
    }

    void slot_ignores_its_payload()
    {
        Window w;
        w.ops._start_operation("duplicates", "Duplicate scan");
        // The payload names a key that is not running and carries false, yet the button keeps
        // following the duplicates run on the current tab.
        Q_EMIT w.ops.signals()->stop_btn("people", false);
        QVERIFY(w.stop->isEnabled());
        QCOMPARE(w.stop->text(), QString("Stop"));
    }

    void end_of_lock_reenables_central_and_status_bar_unless_loading()
    {
        Window w;
        PostSortLoading loading(&w.main, w.ops.shared_signals(), "/nonexistent/helper");
        w.ops.set_post_sort_loading(&loading);
        loading._begin_post_sort_loading({"browser"});  // no loading window: nothing is locked
        QVERIFY(w.central->isEnabled());
        w.central->setEnabled(false);
        w.main.statusBar()->setEnabled(false);
        w.ops._sync_status_stop_button();
        QVERIFY(!w.central->isEnabled());
        // The reason still matches "browser": case and surrounding spaces do not count.
        loading._end_post_sort_loading_reason(" BROWSER ");
        QVERIFY(!loading.has_open_reasons());
        // Disabled again so that the checks below depend on the sync call, whatever ending the
        // reason has already re-enabled.
        w.central->setEnabled(false);
        w.main.statusBar()->setEnabled(false);
        w.ops._sync_status_stop_button();
        QVERIFY(w.central->isEnabled());
        QVERIFY(w.main.statusBar()->isEnabled());
    }

    void syncs_before_the_interface_exists_do_nothing()
    {
        Operations ops;
        ops._start_operation("sorting", "Sorting");
        ops._sync_status_stop_button();
        ops._sync_operation_locked_controls();
        // Without a tab key hook there is no current operation to stop, so the running "sorting"
        // must stay untouched.
        ops.stop_current_operation();
        QVERIFY(!ops.operation("sorting")->stop_requested);
    }
};

TIDYFOLD_TEST_CLASS(BusyLockTest);
#include "test_busy_lock.moc"
