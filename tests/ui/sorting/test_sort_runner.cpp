/*
 * Drives a SortRunner over a fixture library and checks what a run leaves on disk, which dialogs
 * it opens and what it announces. EngineHarness plays the window: it supplies the library root,
 * the operation spec and the services through callbacks, routes sort_done back into the runner,
 * and records the runner's signals in plain fields. Some tests start a real run and wait on
 * browser_sets; others hand _on_sort_done a ready-made result record, so no worker is involved.
 * ModalResponder has to exist before a dialog can appear, because it answers the dialog and keeps
 * its title.
 */
#include "ops/json_record.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "sorting/sort_fixture.h"
#include "ui/sorting/sort_runner.h"
#include "support/modal_responder.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QThread>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::ModalResponder;
using tidyfold::testing::SortFixture;

namespace {

// A window-side runner around a fixture library, with what it announces recorded.
struct EngineHarness {
    explicit EngineHarness(SortFixture &fixture) : fx(fixture), ops(make_ui_signals())
    {
        WindowContext context;
        context.signals = ops.signals();
        context.ops = &ops;
        // Read through a callback on each request, so a test can change root_text after the runner
        // exists and the next start sees the new folder.
        context.library_root = [this] { return root_text; };
        root_text = fx.root;
        SortRunnerHooks hooks;
        // The spec is built when asked for and takes image at that moment. Video compression is
        // fixed off, so image alone decides whether any compression is on.
        hooks.current_sort_operation_spec = [this](const QString &operation, const QString &folder) {
            return Json{{"operation", operation.toStdString()},
                        {"root", folder.toStdString()},
                        {"image_compression", image},
                        {"video_compression", false}};
        };
        hooks.make_services = [this](bool) { return this->fx.services(); };
        runner = std::make_unique<SortRunner>(context, hooks);
        SortRunner *e = runner.get();
        QObject::connect(e, &SortRunner::runSummarised, [this](const QString &line) { dashboard = line; });
        QObject::connect(e, &SortRunner::runCompleted, [this](const Json &spec) { remembered.push_back(spec); });
        QObject::connect(e, &SortRunner::filesSorted, [this](const QStringList &paths) {
            browser_paths = paths;
            ++browser_sets;
        });
        QObject::connect(e, &SortRunner::libraryFilesChanged, [this] { ++invalidations; });
        QObject::connect(e, &SortRunner::recurringRunFinished, [this](const Json &r) { recurring_results.push_back(r); });
        // The harness makes this connection itself: without it a finished run's sort_done would
        // not reach the runner here, and the waits on browser_sets would time out.
        QObject::connect(ops.signals(), &UISignals::sort_done, runner.get(), &SortRunner::_on_sort_done);
        QObject::connect(ops.signals(), &UISignals::log, [this](const QString &t, const QString &c) {
            // Text and colour are appended together, so logs and colors stay index-aligned and
            // their last() entries describe the same message.
            logs << t;
            colors << c;
        });
        QObject::connect(ops.signals(), &UISignals::status, [this](const QString &t, int) { statuses << t; });
    }

    SortFixture &fx;
    Operations ops;
    std::unique_ptr<SortRunner> runner;
    QString root_text;
    bool image = false;
    QString dashboard;
    std::vector<Json> remembered;
    std::vector<Json> recurring_results;
    QStringList browser_paths;
    int browser_sets = 0;
    int invalidations = 0;
    QStringList logs, colors, statuses;
};

}  // namespace

class SortRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manual_sort_end_to_end()
    {
        SortFixture fx;
        fx.add("inbox/a.jpg", "a", QDateTime(QDate(2021, 3, 9), QTime(8, 0)));
        fx.add("inbox/b.jpg", "b", QDateTime(QDate(2019, 7, 1), QTime(8, 0)));
        EngineHarness h(fx);
        ModalResponder modal(QMessageBox::Yes);  // yes to the empty-folder offer
        QVERIFY(h.runner->sort_folder_by_mode());
        // Titles, files and dashboard are compared right after this wait with no further waiting,
        // so the browser list has to be announced after the dialogs are done.
        QTRY_COMPARE_WITH_TIMEOUT(h.browser_sets, 1, 10000);
        QCOMPARE(fx.files(), (QStringList{"2019/July/b.jpg", "2021/March/a.jpg"}));
        QCOMPARE(modal.titles, (QStringList{"Sorting Complete", "Delete Empty Folders?", "Empty Folder Cleanup"}));
        QVERIFY(!QFileInfo::exists(fx.at("inbox")));
        QVERIFY(h.dashboard.startsWith("Results: sorted | folder structure: Year / Month | media found: 2"));
        QCOMPARE(h.remembered.size(), size_t(1));
        // The browser list starts with a.jpg, the 2021 file, although 2019/July/b.jpg comes first
        // in the file listing above.
        QCOMPARE(h.browser_paths.first(), fx.at("2021/March/a.jpg"));
        QVERIFY(h.invalidations >= 1);
    }

    void refused_starts()
    {
        SortFixture fx;
        EngineHarness h(fx);
        {
            ModalResponder modal;
            // A root of nothing but spaces counts as no folder. The start returns false and the
            // user is told by dialog.
            h.root_text = "  ";
            QVERIFY(!h.runner->sort_folder_by_mode());
            QTRY_COMPARE(modal.titles, QStringList{"Invalid folder"});
        }
        // With the second argument true the start counts as recurring, so a missing folder is
        // reported in the log in the error colour, not in a dialog like the manual case above.
        QVERIFY(!h.runner->sort_folder_by_mode(Json{{"root", (fx.root + "/gone").toStdString()}}, true));
        QCOMPARE(h.logs.last(), "Recurring sort folder is unavailable: " + fx.root + "/gone");
        QCOMPARE(h.colors.last(), QString("#B00020"));
        {
            // An existing Year/Month structure asks first; No leaves everything in place.
            h.root_text = fx.root;
            fx.add("old/2020/May/x.jpg", "x");  // not the library's own Year/Month folders
            fx.add("loose.jpg", "y");
            ModalResponder modal;
            modal.answer_next(QMessageBox::No);
            QVERIFY(!h.runner->sort_folder_by_mode());
            // value(0) yields an empty string if no dialog appeared, so the test then fails on the
            // comparison instead of on an out-of-range access.
            QCOMPARE(modal.titles.value(0), QString("Already sorted folders detected"));
            QCOMPARE(h.statuses.last(), QString("Sorting cancelled."));
            QVERIFY(QFileInfo::exists(fx.at("loose.jpg")));
        }
        {
            ModalResponder modal(QMessageBox::Yes);
            // With image off and video fixed off in the spec hook, a compress-only run has nothing
            // to do and is refused even though every question is answered Yes.
            h.image = false;
            QVERIFY(!h.runner->compress_folder_only());
            QCOMPARE(modal.titles.last(), QString("Compression disabled"));
        }
    }

    // A run that fails while its Stop is pending is a stopped run: its record
    // must not be lost and read as a complete run with an empty-folder offer.
    void failure_while_stopping_shows_as_stopped()
    {
        SortFixture fx;
        fx.add("inbox/a.jpg", "a");
        // Holds the run until Stop is seen and only then throws, which fixes the order as stop
        // first, failure second. Throwing at once could give an ordinary failure. The wait must
        // run off the test's thread, since stop_operation is called only after sort_folder_by_mode
        // has returned.
        fx.on_catalog = [](const CancelEvent &cancel) {
            while (!is_cancelled(cancel))
                QThread::msleep(2);
            throw std::runtime_error("disk gone");
        };
        EngineHarness h(fx);
        ModalResponder modal(QMessageBox::Yes);
        QVERIFY(h.runner->sort_folder_by_mode());
        h.ops.stop_operation(QStringLiteral("sorting"));
        QTRY_COMPARE_WITH_TIMEOUT(h.browser_sets, 1, 10000);
        // The responder would say Yes to an empty-folder offer, so a list with this single title
        // proves that none was made.
        QCOMPARE(modal.titles, QStringList{"Sorting Stopped"});
        QVERIFY(h.dashboard.startsWith("Results: sorting stopped"));
        QVERIFY(h.remembered.empty());
        QVERIFY(QFileInfo::exists(fx.at("inbox/a.jpg")));
    }

    void scheduled_result_is_logged_and_handed_on()
    {
        SortFixture fx;
        EngineHarness h(fx);
        // The record carries no processed, skipped or time values, and the log line shows them as
        // 0. The operation compress_only selects the word "compression", and worker_failed selects
        // "failed".
        const Json failure{{"operation", "compress_only"}, {"cancelled", false}, {"worker_failed", true},
                           {"errors", 1}, {"first_error", "boom"}, {"root", fx.root.toStdString()},
                           {"operation_spec", Json::object()}, {"recurring_run", true}, {"recurring_due", "x"}};
        h.runner->_on_sort_done(json_variant(failure));
        QCOMPARE(h.logs.last(),
                 QString("Recurring compression failed: processed 0, protected/skipped 0, errors 1, time 0 seconds."));
        QCOMPARE(h.colors.last(), QString("#B00020"));
        QCOMPARE(h.recurring_results.size(), size_t(1));
        // A failed run must not become the remembered operation, even though the record does
        // contain an operation_spec.
        QVERIFY(h.remembered.empty());
        QVERIFY(h.dashboard.startsWith("Results: compression failed"));
    }

    void many_sorted_paths_are_capped_for_the_browser()
    {
        SortFixture fx;
        EngineHarness h(fx);
        ModalResponder modal;
        Json paths = Json::array();
        for (int i = 0; i < 6000; ++i)
            paths.push_back("/p/" + std::to_string(i));
        // Only two keys are given: the missing operation reads as a sort, hence the title "Sorting
        // Stopped". Of the 6000 paths, 5000 reach the browser, and a stopped run still hands over
        // what it had sorted.
        h.runner->_on_sort_done(json_variant(Json{{"cancelled", true}, {"sorted_paths", paths}}));
        QTRY_COMPARE(h.browser_sets, 1);
        QCOMPARE(h.browser_paths.size(), 5000);
        QCOMPARE(modal.titles, QStringList{"Sorting Stopped"});
    }
};

TIDYFOLD_TEST_CLASS(SortRunnerTest);
#include "test_sort_runner.moc"
