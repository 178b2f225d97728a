/*
 * Runs work through Operations::run_worker and compares the signals its hub sends out with the
 * exact sequence expected for success, cancel, failure, replacement and a thread that cannot
 * start. A Recorder is attached to the hub before any work begins and turns each signal it listens
 * to into one string, so a whole run can be compared as a list. Signals from worker threads reach
 * it through the event loop, so tests let the loop turn, mostly through settle(), before they
 * compare. Workers hold references to test locals, which is why a test waits for them to end
 * before it returns.
 */
#include "ui/ops/demo_operation.h"
#include "ui/ops/operations.h"
#include "support/test_main.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <stdexcept>

using namespace tidyfold;

namespace {

// Records every emission of the hub, in the order the GUI thread receives them.
struct Recorder : QObject {
    QStringList events;
    QVariantList results;
    // Attach it before run_worker is called, or the opening stop_btn and status entries are
    // missed. Because the recorder is the context object of each connection, signals emitted on a
    // worker thread are queued and handled on the recorder's own thread, so the lists need no
    // lock.
    explicit Recorder(UISignals *hub)
    {
        connect(hub, &UISignals::log, this,
                [this](const QString &text, const QString &color) { events << "log:" + text + "|" + color; });
        connect(hub, &UISignals::status, this,
                [this](const QString &text, int pct) { events << "status:" + text + "|" + QString::number(pct); });
        // The event list gets a bare "done" and the value goes to results, so results.value(0)
        // belongs to the first "done".
        connect(hub, &UISignals::dup_done, this, [this](const QVariant &value) {
            events << "done";
            results << value;
        });
        connect(hub, &UISignals::stop_btn, this, [this](const QString &key, bool on) {
            events << "stop_btn:" + key + "|" + (on ? "true" : "false");
        });
    }
};

// Waits until every worker has ended and its hand-over has run.
bool settle(Operations &ops)
{
    // The worker count is static and so shared by all Operations objects, which means a worker
    // left over from another test would also hold this up. The comma expression delivers what is
    // still queued and then yields true; it is skipped when the 5 second wait fails, so false is
    // returned.
    return QTest::qWaitFor([&] { return Operations::running_workers() == 0 && !ops.any_operation(); }, 5000)
           && (QCoreApplication::processEvents(), true);
}

// Replaces the one step that launches the thread, so run_worker meets the exception at the point
// where a real launch would fail.
class FailingStart : public Operations {
public:
    using Operations::Operations;

protected:
    void start_detached_thread(std::function<void()>) override
    {
        throw std::runtime_error("Resource temporarily unavailable");
    }
};

}  // namespace

class OperationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row lists the complete event sequence, so an extra, missing or reordered signal fails
    // the comparison.
    void outcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("done_on_cancel");
        QTest::addColumn<bool>("with_factory");
        QTest::addColumn<QStringList>("expected");
        const QString start = "stop_btn:duplicates|true";
        const QString begin = "status:Scan...|5";
        // Stopped runs list this twice: once as soon as the stop is requested, and again when the
        // operation is taken off the register.
        const QString end = "stop_btn:duplicates|false";
        const QString ready = "status:Ready|0";
        const QString failed = "status:Scan failed: disk <gone>|0";  // stays on the status line
        QTest::newRow("done") << "done" << false << false
                              << QStringList{start, begin, "done", "status:Scan complete|100", end, ready};
        // The work still returns its map here, but with done_on_cancel false the value is dropped,
        // so no "done" appears.
        QTest::newRow("cancelled") << "cancel" << false << false
                                   << QStringList{start, begin, end, "status:Stop requested. Scan will stop after the current work finishes.|0",
                                                  "log:Stop requested. Scan will stop after the current work finishes.|#5D4037",
                                                  "log:Scan cancelled.|#5D4037", "status:Cancelled|0", end, ready};
        // Same run as the row above, except that done_on_cancel lets the partial result through;
        // the wording then changes from "cancelled" to "stopped".
        QTest::newRow("stopped with result") << "cancel" << true << false
                                             << QStringList{start, begin, end, "status:Stop requested. Scan will stop after the current work finishes.|0",
                                                            "log:Stop requested. Scan will stop after the current work finishes.|#5D4037",
                                                            "done", "log:Scan stopped.|#5D4037", "status:Scan stopped|0", end, ready};
        // The failure status comes a second time after the button goes off, in the place where
        // other rows have Ready, so the user can still read the error.
        QTest::newRow("failed") << "fail" << false << false
                                << QStringList{start, begin, "log:Scan failed: disk <gone>|#B00020", failed, end, failed};
        QTest::newRow("failed with factory") << "fail" << false << true
                                             << QStringList{start, begin, "log:Scan failed: disk <gone>|#B00020", failed,
                                                            "done", end, failed};
        // A stop request outranks the exception: no red failure line appears and the run ends as
        // cancelled. The factory's record is still delivered.
        QTest::newRow("failure after stop") << "cancel-fail" << true << true
                                            << QStringList{start, begin, end, "status:Stop requested. Scan will stop after the current work finishes.|0",
                                                           "log:Stop requested. Scan will stop after the current work finishes.|#5D4037",
                                                           "done", "log:Scan cancelled.|#5D4037", "status:Cancelled|0", end, ready};
    }

    void outcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, done_on_cancel);
        QFETCH(bool, with_factory);
        QFETCH(QStringList, expected);

        Operations ops;
        QPushButton stop;
        ops.set_status_widgets(nullptr, nullptr, nullptr, &stop);
        Recorder rec(ops.signals());
        std::atomic<bool> started{false};
        Operations::ErrorResultFactory factory;
        if (with_factory)
            factory = [](const QString &error) { return QVariantMap{{"error", error}}; };
        // The outcome name encodes two switches: "cancel-fail" starts with "cancel" and ends with
        // "fail", so that worker first waits for the stop and then throws.
        const bool waits = outcome.startsWith("cancel");
        const bool fails = outcome.endsWith("fail");
        QVERIFY(ops.run_worker(
            "Scan",
            [&, waits, fails](const CancelEvent &cancel) -> QVariant {
                started = true;
                while (waits && !is_cancelled(cancel))
                    QThread::msleep(2);
                if (fails)
                    throw std::runtime_error("disk <gone>");
                return QVariantMap{{"groups", 3}};
            },
            &UISignals::dup_done, "duplicates", done_on_cancel, true, factory));
        // The entry is made before run_worker returns. No events have been processed since, so it
        // is still there even if a quick worker has already finished.
        QVERIFY(ops.has_operation("duplicates"));
        if (waits) {
            // Makes sure the stop reaches work that is really running, not a thread that has yet
            // to begin.
            QTRY_VERIFY(started.load());
            ops.stop_operation("duplicates");
            ops.stop_operation("duplicates");  // a second click says nothing more
        }
        QVERIFY(settle(ops));
        QCOMPARE(rec.events, expected);
        // value(0) on an empty list gives an invalid QVariant, which reads as 0 here, so a lost
        // result fails the comparison instead of crashing.
        if (outcome == "done" || (outcome == "cancel" && done_on_cancel))
            QCOMPARE(rec.results.value(0).toMap().value("groups").toInt(), 3);
        if (outcome == "fail" && with_factory)
            QCOMPARE(rec.results.value(0).toMap().value("error").toString(), QString("disk <gone>"));
        // The factory in this test sets only "error"; the "cancelled" flag is added to its map by
        // the operation itself.
        if (outcome == "cancel-fail") {
            const QVariantMap record = rec.results.value(0).toMap();
            QCOMPARE(record.value("cancelled").toBool(), true);
            QCOMPARE(record.value("error").toString(), QString("disk <gone>"));
        }
    }

    void replaced_operation_leaves_the_newer_entry()
    {
        Operations ops;
        QPushButton stop;
        ops.set_status_widgets(nullptr, nullptr, nullptr, &stop);
        Recorder rec(ops.signals());
        std::atomic<bool> release_newer{false};
        // This loop ends only on cancellation, and nothing here calls stop_operation. Starting
        // "New" under the same key has to cancel it, or the test times out.
        ops.run_worker(
            "Old",
            [](const CancelEvent &cancel) -> QVariant {
                while (!is_cancelled(cancel))
                    QThread::msleep(2);
                return 1;
            },
            &UISignals::dup_done, "duplicates");
        ops.run_worker(
            "New",
            [&](const CancelEvent &) -> QVariant {
                while (!release_newer)
                    QThread::msleep(2);
                return 2;
            },
            &UISignals::dup_done, "duplicates");
        // Each start takes a fresh number even when the key is reused, which is how two runs under
        // one key can be told apart.
        QCOMPARE(ops._op_counter(), qint64(2));
        // The older one ends (cancelled); the newer stays registered.
        QTRY_VERIFY(rec.events.contains("log:Old cancelled.|#5D4037"));
        // Gives the older run's remaining clean-up time to happen, so that a wrong removal of the
        // newer entry would show in the checks below.
        QTest::qWait(20);
        QVERIFY(ops.has_operation("duplicates"));
        QCOMPARE(ops.operation("duplicates")->label, QString("New"));
        // The button now belongs to the newer run, so the end of the older one must not switch it
        // off.
        QCOMPARE(rec.events.count("stop_btn:duplicates|false"), 0);
        release_newer = true;
        QVERIFY(settle(ops));
        // The older run returned 1, but it was cancelled without done_on_cancel, so only the newer
        // run's 2 arrives.
        QCOMPARE(rec.results, QVariantList{2});
        QCOMPARE(rec.events.count("stop_btn:duplicates|false"), 1);
    }

    void operation_without_tab_key_is_not_registered()
    {
        Operations ops;
        Recorder rec(ops.signals());
        // Starts as true so that the final check also proves the worker ran: only the worker can
        // set it to false.
        bool got_cancel = true;
        ops.run_worker(
            "Measure",
            [&](const CancelEvent &cancel) -> QVariant {
                got_cancel = bool(cancel);
                return 7;
            },
            &UISignals::dup_done);
        QVERIFY(!ops.any_operation());
        QVERIFY(settle(ops));
        // With no key there is no stop button traffic and no closing Ready. As any_operation() is
        // false from the start, settle() waits for the thread count alone, and the retrying
        // compare allows for signals still on their way.
        QTRY_COMPARE(rec.events, (QStringList{"status:Measure...|5", "done", "status:Measure complete|100"}));
        QVERIFY(!got_cancel);
    }

    void thread_that_cannot_start_releases_the_lock()
    {
        FailingStart ops;
        QPushButton stop;
        QTextEdit log;
        ops.set_status_widgets(&log, nullptr, nullptr, &stop);
        Recorder rec(ops.signals());
        // The launch error must come back as false and not as an exception. The entry has been
        // made by then, so the failure path has to remove it again, or the application would stay
        // busy.
        QVERIFY(!ops.run_worker(
            "Sorting", [](const CancelEvent &) { return QVariant(); }, &UISignals::sort_done, "sorting"));
        QVERIFY(!ops.any_operation());
        QVERIFY(!ops.is_busy());
        QVERIFY(rec.events.contains("log:Sorting failed: Resource temporarily unavailable|#B00020"));
        // The failure text stays as the last status, as it does when the work itself throws.
        QCOMPARE(rec.events.last(), QString("status:Sorting failed: Resource temporarily unavailable|0"));
        QVERIFY(log.toPlainText().contains("Sorting failed: Resource temporarily unavailable"));
    }

    void demonstration_reports_progress_and_stops()
    {
        Operations ops;
        QPushButton stop;
        QProgressBar bar;
        ops.set_status_widgets(nullptr, nullptr, &bar, &stop);
        Recorder rec(ops.signals());
        QVERIFY(start_demo_operation(ops, "sorting", 1000, 2));
        // Waits for one definite progress step, so the stop lands in the middle of the run.
        QTRY_VERIFY(rec.events.contains("status:Demonstration 6%|6"));
        ops.stop_operation("sorting");
        QVERIFY(settle(ops));
        QVERIFY(rec.events.contains("log:Demonstration stopped.|#5D4037"));
        QCOMPARE(rec.events.last(), QString("status:Ready|0"));
        // The closing Ready puts the bar back to its plain percent format, so no demonstration
        // text is left on it.
        QCOMPARE(bar.format(), QString("%p%"));
    }
};

TIDYFOLD_TEST_CLASS(OperationsTest);
#include "test_operations.moc"
