/*
 * Tests the Duplicate Finder page together with the media browser below it, from a scan result to
 * the cleanup report. Many tests skip the scan and hand a prepared result to the finder, which
 * fills the group tree, the carousel, the browser and the dashboard line; one runs the real scan
 * and cleanup through Operations and waits for their done signals. Real files in a temporary
 * library back the results, because the finder drops paths that no longer exist and groups left
 * with a single file. Tests therefore create files first, deliver the result and then change the
 * disk to see what follows.
 */
#include "dupsim/duplicate_cleanup.h"
#include "dupsim/duplicate_scan.h"
#include "ops/format.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_browser.h"
#include "ui/duplicates/duplicate_finder_tab.h"
#include "catalog/scan_catalog.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// A window with the Duplicate Finder's page and the media browser under it;
// log lines, the dashboard line and its preview are recorded.
struct Harness {
    // Comes first so that the temporary home exists before the other members are built and until
    // they are gone.
    TempHome home;
    QTemporaryDir library;
    QWidget window;
    // Owned by the window as a child, so it has no separate cleanup here.
    Operations *ops = new Operations(make_ui_signals(), &window);
    std::shared_ptr<ScanCatalog> catalog = std::make_shared<ScanCatalog>();
    std::unique_ptr<MediaBrowser> browser;
    // Members are destroyed in reverse order: the finder goes before the browser it was given, and
    // both go before the window that holds their widgets.
    std::unique_ptr<DuplicateFinder> finder;
    QStringList logs;
    QString dashboard_line;
    QStringList dashboard_preview;

    Harness()
    {
        auto *layout = new QVBoxLayout(&window);
        auto *tabs = new QTabWidget;
        layout->addWidget(tabs);
        FeatureContext ctx;
        ctx.window = &window;
        ctx.signals = ops->signals();
        ctx.ops = ops;
        // A function and not a path, so the library folder is asked for at the time of the call.
        ctx.library_root = [this] { return library.path(); };
        ctx.catalog = catalog;
        browser = std::make_unique<MediaBrowser>(ctx);
        // The browser has to be built from the context before it can be entered in it. The finder
        // is created further down, once the context also has the browser and the dashboard hook.
        ctx.media_browser = browser.get();
        ctx.set_dashboard_result_line = [this](const QString &line) { dashboard_line = line; };
        auto *page = new QWidget;
        tabs->addTab(page, QStringLiteral("Duplicate Finder"));
        // The page is registered under the key "duplicates", which the tests later use to look up
        // the browser's state for this tab.
        browser->register_tab_page(page, QStringLiteral("duplicates"));
        browser->set_tabs(tabs);
        browser->_build_media_browser(layout);
        finder = std::make_unique<DuplicateFinder>(ctx);
        QObject::connect(finder.get(), &DuplicateFinder::resultsListed, &window,
                         [this](const QStringList &p) { dashboard_preview = p; });
        finder->build_tab(page);
        finder->connect_signals();
        // Only the text is kept; the signal's second argument is dropped.
        QObject::connect(ops->signals(), &UISignals::log, &window,
                         [this](const QString &text, const QString &) { logs << text; });
        window.resize(1000, 700);
    }

    QString file(const QString &name) const { return library.filePath(name); }
    // Each byte is the same letter, so two files written with the same size are identical,
    // whatever their names. Such a file is no decodable image even when it is named .png.
    bool write_bytes(const QString &name, int size) { return write_file(file(name), QByteArray(size, 'd')); }
    // Creates the parent folder when needed, so names such as keep/A.png work. The suffix decides
    // the format in which Qt saves the picture.
    void image(const QString &name, QColor color)
    {
        QDir().mkpath(QFileInfo(file(name)).absolutePath());
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(color);
        QVERIFY(img.save(file(name)));
    }
    // Calls the finder's handler directly, as if a scan had just ended, with no worker thread and
    // no waiting. Digests are not filled in, so a test that depends on them has to build its own
    // result.
    void deliver(const QList<QStringList> &groups, std::int64_t wasted = 0, const QStringList &unreadable = {})
    {
        DuplicateScanResult r;
        r.groups = groups;
        r.wasted = wasted;
        r.unreadable = unreadable;
        finder->_on_duplicates_done(QVariant::fromValue(r));
    }
    // A missing row gives an empty list, so a comparison fails with a readable difference and no
    // null item is read.
    QStringList tree_row(int row) const
    {
        QTreeWidgetItem *item = finder->dup_tree->topLevelItem(row);
        return item ? QStringList{item->text(0), item->text(1), item->text(2)} : QStringList{};
    }
    QStringList file_rows() const
    {
        QStringList out;
        for (int i = 0; i < finder->dup_files->count(); ++i)
            out << finder->dup_files->item(i)->text();
        return out;
    }
};

}  // namespace

class DuplicateFinderTabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_empty()
    {
        Harness h;
        // The initial text says "0 B", while an empty result is put through the size formatter and
        // reads "0.0 B", as the render test expects.
        QCOMPARE(h.finder->dup_stats->text(), QStringLiteral("Duplicates: 0 | Space wasted: 0 B"));
        QVERIFY(!h.finder->dup_recycle_btn->isEnabled());
        // Stepping in either direction with no files must leave the counter at "0 / 0".
        h.finder->dup_next_image();
        h.finder->dup_prev_image();
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("0 / 0"));
        QCOMPARE(h.finder->dup_preview->text(), QStringLiteral("Duplicate preview"));
    }

    void render_data()
    {
        QTest::addColumn<bool>("found");
        QTest::newRow("nothing found") << false;
        QTest::newRow("groups found") << true;
    }
    void render()
    {
        QFETCH(bool, found);
        Harness h;
        QList<QStringList> groups;
        if (found) {
            h.image("B.png", Qt::red);
            QFile::copy(h.file("B.png"), h.file("a.png"));
            QVERIFY(QFile::copy(h.file("B.png"), h.file("gone.png")));
            // Taken from the saved file because the size of the encoded PNG is not known
            // beforehand.
            const std::int64_t size = QFileInfo(h.file("B.png")).size();
            QVERIFY(h.write_bytes("v1.mp4", 1000) && h.write_bytes("v2.mp4", 1000));
            // The scan's order is case-sensitive; gone.png vanished since the scan.
            groups = {{h.file("B.png"), h.file("a.png"), h.file("gone.png")}, {h.file("v1.mp4"), h.file("v2.mp4")}};
            QFile::remove(h.file("gone.png"));
            // The total passed in still counts gone.png: two surplus copies of the image and one
            // of the video. With an image of 100 bytes that is 1200.
            h.deliver(groups, 2 * size + 1000);
            // The vanished file is dropped and the rest is sorted without regard to case, so a.png
            // comes before B.png.
            QCOMPARE(h.finder->duplicate_groups.first(), (QStringList{h.file("a.png"), h.file("B.png")}));
            QCOMPARE(h.tree_row(0), (QStringList{"Group 1", "2", _format_size(double(size))}));
            QCOMPARE(h.tree_row(1), (QStringList{"Group 2", "2", "1000.0 B"}));
            // The waste is worked out again from the files still there: one surplus image and one
            // surplus video, so 1100 for an image of 100 bytes and not the delivered 1200.
            QCOMPARE(h.finder->dup_stats->text(),
                     QStringLiteral("Duplicates: 2 | Space wasted: ") + _format_size(double(size + 1000)));
            QVERIFY(h.finder->dup_recycle_btn->isEnabled());
            // One file in each group counts as the one to keep: four files in two groups make two
            // duplicates, while the preview below lists all four.
            QCOMPARE(h.dashboard_line, QStringLiteral("Results: 2 duplicate file(s) across 2 group(s)"));
            QCOMPARE(h.dashboard_preview.size(), 4);
            // The first group is open in the carousel and the browser.
            QCOMPARE(h.file_rows(), h.finder->duplicate_groups.first());
            QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("1 / 2"));
            QVERIFY(!h.finder->dup_preview->pixmap().isNull());
            QCOMPARE(h.browser->_browser_tab_states.value("duplicates").paths, h.finder->duplicate_groups.first());
            QCOMPARE(h.logs.last(), QStringLiteral("Duplicate scan complete: 2 duplicates found."));

            // A video has no preview; no generic icon either.
            h.finder->dup_tree->setCurrentItem(h.finder->dup_tree->topLevelItem(1));
            // Selecting another group starts its carousel at the first file.
            QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("1 / 2"));
            QCOMPARE(h.finder->dup_preview->text(), QStringLiteral("Preview unavailable"));
            QVERIFY(h.finder->dup_preview->pixmap().isNull());
        } else {
            h.deliver({});
            QCOMPARE(h.finder->dup_tree->topLevelItemCount(), 0);
            QCOMPARE(h.finder->dup_stats->text(), QStringLiteral("Duplicates: 0 | Space wasted: 0.0 B"));
            QVERIFY(!h.finder->dup_recycle_btn->isEnabled());
            QCOMPARE(h.dashboard_line, QStringLiteral("Results: 0 duplicate file(s) across 0 group(s)"));
            QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("0 / 0"));
            QVERIFY(h.browser->_browser_tab_states.value("duplicates").paths.isEmpty());
            QCOMPARE(h.logs.last(), QStringLiteral("Duplicate scan complete: 0 duplicates found."));
        }
    }

    void unreadable_files_are_reported_only_when_there_are_some()
    {
        Harness h;
        h.deliver({});
        QVERIFY(!h.logs.join('\n').contains(QStringLiteral("Could not read")));
        h.deliver({}, 0, {h.file("x.jpg"), h.file("y.jpg")});
        // Checked as the last line, so the report on unreadable files must come after the one that
        // says the scan is complete.
        QCOMPARE(h.logs.last(), QStringLiteral("Could not read 2 file(s); they were left out of the comparison: ") +
                                    h.file("x.jpg") + ", " + h.file("y.jpg") + ".");
    }

    void carousel_steps_wrap()
    {
        Harness h;
        for (const char *n : {"a.bin.png", "b.bin.png", "c.bin.png"})
            QVERIFY(h.write_bytes(n, 10));
        h.deliver({{h.file("a.bin.png"), h.file("b.bin.png"), h.file("c.bin.png")}});
        // Going back from the first file wraps to the last, from index 0 to index 2, shown as "3 /
        // 3"; the step forward then wraps to index 0.
        h.finder->dup_prev_image();
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("3 / 3"));
        QCOMPARE(h.finder->dup_files->currentRow(), 2);
        h.finder->dup_next_image();
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("1 / 3"));
        // The link works both ways: stepping moves the row in the list, and choosing a row moves
        // the carousel.
        h.finder->dup_files->setCurrentRow(1);
        QCOMPARE(h.finder->dup_carousel_index, 1);
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("2 / 3"));
        // Clearing the selection leaves the carousel as it was.
        h.finder->dup_tree->clearSelection();
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("2 / 3"));
    }

    void refresh_from_disk()
    {
        Harness h;
        for (const char *n : {"a1.mp4", "a2.mp4", "b1.mp4", "b2.mp4", "b3.mp4"})
            QVERIFY(h.write_bytes(n, 10));
        h.deliver({{h.file("a1.mp4"), h.file("a2.mp4")}, {h.file("b1.mp4"), h.file("b2.mp4"), h.file("b3.mp4")}});
        h.finder->dup_tree->setCurrentItem(h.finder->dup_tree->topLevelItem(1));
        // Leaves the carousel on b2.mp4, the second of three, so that the later checks can tell a
        // position kept by path from one kept by index.
        h.finder->dup_next_image();
        // Emptied so that the log checks below see only what the refreshes write.
        h.logs.clear();

        // Nothing vanished: nothing redrawn, nothing logged.
        QVERIFY(!h.finder->_refresh_duplicate_results_from_disk());
        QVERIFY(h.logs.isEmpty());

        // While a redraw selects its group the re-check does not look at the disk.
        QFile::remove(h.file("b1.mp4"));
        // Set by hand to imitate a redraw in progress. Both groups must survive although b1.mp4 is
        // already gone from the disk.
        h.finder->_rendering_duplicate_results = true;
        QVERIFY(!h.finder->_refresh_duplicate_results_from_disk());
        QCOMPARE(h.finder->duplicate_groups.size(), 2);
        h.finder->_rendering_duplicate_results = false;

        // Showing the tab drops the vanished file; the row and the carousel's file stay.
        h.finder->tab_shown();
        QCOMPARE(h.logs, QStringList{"Duplicate results refreshed after file changes."});
        QCOMPARE(h.finder->duplicate_groups.at(1), (QStringList{h.file("b2.mp4"), h.file("b3.mp4")}));
        QCOMPARE(h.finder->dup_tree->currentIndex().row(), 1);
        // Still on b2.mp4: it was "2 / 3" and becomes "1 / 2" because the file before it is gone.
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("1 / 2"));
        QCOMPARE(h.finder->dup_carousel_paths.at(h.finder->dup_carousel_index), h.file("b2.mp4"));

        // The carousel reaching a vanished file hands over to the refresh; the
        // group left with one file goes and the last row is selected.
        QFile::remove(h.file("b3.mp4"));
        // Steps from b2.mp4 to the missing b3.mp4. The refresh leaves b2.mp4 alone in its group,
        // so that group is dropped, row 1 no longer exists and the selection moves to row 0.
        h.finder->dup_next_image();
        QCOMPARE(h.finder->duplicate_groups, (QList<QStringList>{{h.file("a1.mp4"), h.file("a2.mp4")}}));
        QCOMPARE(h.finder->dup_tree->currentIndex().row(), 0);
        // One line for each of the two refreshes that found something missing.
        QCOMPARE(h.logs.size(), 2);

        // A group row selected after a file vanished outside rebuilds the results.
        QFile::remove(h.file("a2.mp4"));
        // With a2.mp4 gone only a1.mp4 is left, which is no duplicate, so the last group goes and
        // the page returns to its empty state.
        h.finder->on_select_duplicate_group();
        QVERIFY(h.finder->duplicate_groups.isEmpty());
        QVERIFY(!h.finder->dup_recycle_btn->isEnabled());
        QCOMPARE(h.finder->dup_counter->text(), QStringLiteral("0 / 0"));
    }

    void scan_and_cleanup_from_the_tab()
    {
        Harness h;
        h.image("keep/A.png", Qt::blue);
        QVERIFY(QDir().mkpath(h.file("copies")));
        QVERIFY(QFile::copy(h.file("keep/A.png"), h.file("copies/b.png")));
        QVERIFY(QFile::copy(h.file("keep/A.png"), h.file("copies/c.png")));
        // A different colour gives different content, so this file must not turn up in the group.
        h.image("other.png", Qt::green);
        // Answers message boxes with Ok unless answer_next names another button for the next one,
        // and records their titles and texts.
        ModalResponder boxes(QMessageBox::Ok);

        // Created before the scan starts so that a fast worker cannot emit the signal unseen.
        QSignalSpy scanned(h.ops->signals(), &UISignals::dup_done);
        h.finder->scan_duplicates();
        // The done signal leaves the worker thread, maybe before a wait could start.
        QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 10000);
        // Waited for separately, since the spy may have counted the signal before the finder has
        // handled it. The paths come out in order, with copies ahead of keep.
        QTRY_COMPARE(h.finder->duplicate_groups,
                     (QList<QStringList>{{h.file("copies/b.png"), h.file("copies/c.png"), h.file("keep/A.png")}}));

        // Answering No changes nothing.
        boxes.answer_next(QMessageBox::No);
        h.finder->delete_duplicate_copies();
        // Without consent no cleanup may even be started.
        QVERIFY(!h.ops->has_operation("duplicates"));

        boxes.answer_next(QMessageBox::Yes);
        QSignalSpy cleaned(h.ops->signals(), &UISignals::dup_delete_done);
        h.finder->delete_duplicate_copies();
        QTRY_COMPARE_WITH_TIMEOUT(cleaned.count(), 1, 10000);
        QTRY_VERIFY(boxes.titles.contains(QStringLiteral("Duplicate Cleanup Report")));
        // Measured on the copy that stays, as the two others are gone by now; being identical,
        // they freed twice this size.
        const std::int64_t size = QFileInfo(h.file("copies/b.png")).size();
        QCOMPARE(boxes.texts.last(), QStringLiteral("Files sent to Trash: 2\nSpace saved: ") +
                                         _format_size(double(2 * size)));
        // The first path of the group is the one that stays. That is copies/b.png here, even
        // though the others were copied from keep/A.png: neither the folder's name nor the order
        // of creation matters.
        QVERIFY(QFileInfo::exists(h.file("copies/b.png")));
        QVERIFY(!QFileInfo::exists(h.file("copies/c.png")));
        QVERIFY(!QFileInfo::exists(h.file("keep/A.png")));
        QVERIFY(h.finder->duplicate_groups.isEmpty());
        QVERIFY(!h.finder->dup_recycle_btn->isEnabled());
        QVERIFY(h.logs.contains(QStringLiteral("Sent 2 duplicate files to Trash. Freed ") +
                                _format_size(double(2 * size)) + "."));
    }

    // Copies picked by hand in the browser: right before each move the copy
    // that stays must still hold the scanned content, and each picked copy
    // must still be one. Each row changes the disk while the confirmation box
    // is open.
    void browser_deletion_checks_the_kept_copy_again_data()
    {
        // The columns are the change made to the disk, the names that must be gone afterwards and
        // the reason the report must give. An empty reason means that nothing may be held back.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("why");
        QTest::newRow("nothing changed") << "" << QStringList{"b.mp4", "c.mp4"} << "";
        QTest::newRow("kept copy replaced by a link to a copy")
            << "link" << QStringList{} << "a.mp4: the kept file is now a link";
        QTest::newRow("kept copy replaced by a dangling link")
            << "dangle" << QStringList{} << "a.mp4: the kept file is now a dangling link";
        QTest::newRow("kept copy emptied") << "empty" << QStringList{} << "a.mp4: the kept file is empty";
        QTest::newRow("kept copy moved away") << "move" << QStringList{} << "a.mp4: the kept file is gone";
        QTest::newRow("kept copy edited") << "edit a.mp4" << QStringList{}
                                          << "a.mp4: the kept file changed since the scan";
        QTest::newRow("picked copy edited stays") << "edit c.mp4" << QStringList{"b.mp4"}
                                                  << "c.mp4: changed since the scan";
    }
    void browser_deletion_checks_the_kept_copy_again()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, sent);
        QFETCH(QString, why);
        Harness h;
        // A folder outside the library, so that the moved file still exists but no longer under
        // its scanned path.
        QTemporaryDir away;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
            QVERIFY(h.write_bytes(name, 50));
        // Built here and not through deliver(), because the check before each move needs the
        // digests of the scanned content to compare with.
        DuplicateScanResult scanned;
        scanned.groups = {{h.file("a.mp4"), h.file("b.mp4"), h.file("c.mp4")}};
        for (const QString &path : scanned.groups.first())
            scanned.digests.insert(path, sha256_file(path));
        h.finder->_on_duplicates_done(QVariant::fromValue(scanned));
        // The selection below goes by position, so the browser must show the group in this order
        // with a.mp4 first.
        QCOMPARE(h.browser->browser_paths, scanned.groups.first());
        // Starts at 1 to leave a.mp4 unselected, which makes it the copy that stays.
        for (int i = 1; i < h.browser->browser_grid->count(); ++i)
            h.browser->browser_grid->item(i)->setSelected(true);

        QStringList infos;
        // These hooks take the place of the browser's message boxes, so the test runs without any
        // window to answer and can read the texts afterwards.
        h.browser->test_seams.show_info = [&](const QString &, const QString &text) { infos << text; };
        h.browser->test_seams.ask_confirmation = [&](const QString &, const QString &) {
            // Runs after the files have been picked and before any is moved, which is the gap the
            // test is about. An edit writes 50 other bytes, so the size stays the same and cannot
            // give the change away.
            const QString kept = h.file("a.mp4");
            bool ok = true;
            if (change == QLatin1String("link"))
                ok = QFile::remove(kept) && QFile::link(h.file("b.mp4"), kept);
            else if (change == QLatin1String("dangle"))
                ok = QFile::remove(kept) && QFile::link(h.file("gone.mp4"), kept);
            else if (change == QLatin1String("empty"))
                ok = write_file(kept, QByteArray());
            else if (change == QLatin1String("move"))
                ok = QFile::rename(kept, away.filePath("a.mp4"));
            else if (change.startsWith(QLatin1String("edit")))
                ok = write_file(h.file(change.section(' ', 1)), QByteArray(50, 'e'));
            // Doubles as the answer to the question: a change that could not be made counts as No.
            // With no change requested it stays true.
            return ok;
        };
        h.browser->browser_delete_selected_recycle();

        // Checks both directions at once: a name listed as sent must be gone and any other must
        // still be there.
        for (const QString name : {"b.mp4", "c.mp4"})
            QCOMPARE(QFileInfo::exists(h.file(name)), !sent.contains(name));
        QVERIFY(!infos.isEmpty());
        if (why.isEmpty()) {
            QVERIFY2(!infos.last().contains("safety check"), qPrintable(infos.last()));
        } else {
            // Two copies were picked, so those not sent were held back: 2 when the kept copy is no
            // longer valid, 1 when only c.mp4 was edited.
            QVERIFY2(infos.last().contains(QStringLiteral("Kept by the safety check: %1 file(s)").arg(2 - sent.size())),
                     qPrintable(infos.last()));
            QVERIFY2(infos.last().contains(why), qPrintable(infos.last()));
        }
    }

    // A stopped cleanup reports what went so far and the files the trash
    // refused, and the groups drop what went.
    void stopped_cleanup_reports_what_went()
    {
        Harness h;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})
            QVERIFY(h.write_bytes(name, 5));
        h.deliver({{h.file("a.mp4"), h.file("b.mp4"), h.file("c.mp4"), h.file("d.mp4")}});
        // Removed by hand to match the result below, which is emitted without running a cleanup.
        QVERIFY(QFile::remove(h.file("b.mp4")));
        ModalResponder boxes(QMessageBox::Ok);
        DuplicateCleanupResult stopped;
        stopped.deleted = 1;
        stopped.freed = 5;
        stopped.deleted_paths = {h.file("b.mp4")};
        // Refused files and error texts belong together by position: the report and the log both
        // name c.mp4 with the first error.
        stopped.failed_paths = {h.file("c.mp4")};
        stopped.errors = {QStringLiteral("Trash operation failed or was aborted (code 13): no permission")};
        stopped.stopped = true;
        Q_EMIT h.ops->signals()->dup_delete_done(QVariant::fromValue(stopped));
        QTRY_VERIFY(boxes.titles.contains(QStringLiteral("Duplicate Cleanup Report")));
        // Only the refused c.mp4 counts as left in place. The copy that was never tried, d.mp4, is
        // covered by the line about stopping.
        QCOMPARE(boxes.texts.last(),
                 QStringLiteral("Files sent to Trash: 1\nSpace saved: 5.0 B\nStopped: the other copies were not sent.\n"
                                "Files left in place: 1\nError note: Some files could not be processed. First error: "
                                "c.mp4: Trash operation failed or was aborted (code 13): no permission"));
        // Just b.mp4 leaves the group. The refused file and the untouched one remain, so the user
        // can try them again.
        QCOMPARE(h.finder->duplicate_groups,
                 (QList<QStringList>{{h.file("a.mp4"), h.file("c.mp4"), h.file("d.mp4")}}));
        QVERIFY(h.logs.contains("Delete failed: " + h.file("c.mp4") +
                                " (Trash operation failed or was aborted (code 13): no permission)"));
    }

    void cleanup_without_results_and_reset()
    {
        Harness h;
        ModalResponder boxes(QMessageBox::Ok);
        // With no results the request ends in a single notice, and no confirmation is asked for.
        h.finder->delete_duplicate_copies();
        QCOMPARE(boxes.titles, QStringList{"No duplicates"});
        QCOMPARE(boxes.texts, QStringList{"Run duplicate scan first."});

        QVERIFY(h.write_bytes("a.mp4", 5) && h.write_bytes("b.mp4", 5));
        h.deliver({{h.file("a.mp4"), h.file("b.mp4")}});
        // The files are still on the disk, so the empty page that follows comes from the reset and
        // not from a refresh that found them missing.
        h.finder->reset_tab_results();
        QVERIFY(h.finder->duplicate_groups.isEmpty());
        QCOMPARE(h.finder->dup_tree->topLevelItemCount(), 0);
        QCOMPARE(h.finder->dup_files->count(), 0);
        QVERIFY(!h.finder->dup_recycle_btn->isEnabled());
    }
};

TIDYFOLD_TEST_CLASS(DuplicateFinderTabTest);
#include "test_duplicate_finder_tab.moc"
