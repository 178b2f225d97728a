/*
 * Checks that leaving the application cancels every registered operation, ends child processes and
 * never waits for a worker that does not stop. The first tests call _prepare_for_shutdown()
 * directly, with shell children or running threads in place. Quitting for real cannot be tried
 * inside the test process, so one test starts this same program again with an environment variable
 * set, and QuitWhileRunningProbe there quits its event loop under an endless worker. Workers share
 * ownership of the hub, which lets them go on emitting after the window has gone.
 */
#include "app/child_processes.h"
#include "ops/ffmpeg_processes.h"
#include "ui/ops/operations.h"
#include "platform/worker_threads.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>

using namespace tidyfold;

namespace {

// A child that has set SIGTERM aside and says so on its output.
struct StubbornChild {
    QProcess process;
    ChildProcessPtr handle;
    explicit StubbornChild(bool ignores_term)
    {
        // "ready" is printed after the trap is set, so once it has been read, a SIGTERM is certain
        // to be ignored.
        const QString script = ignores_term ? "trap '' TERM; echo ready; while :; do sleep 0.05; done"
                                            : "echo ready; exec sleep 30";
        process.start("/bin/sh", {"-c", script});
        // The handle stays null if the shell does not start or does not answer, so tests check it
        // before relying on the child.
        if (process.waitForStarted(5000) && process.waitForReadyRead(5000))
            handle = ChildProcessHandle::open(process.processId());
    }
    ~StubbornChild()
    {
        // This sends SIGKILL, which a trap cannot hold off, so the stubborn variant ends as well.
        process.kill();
        process.waitForFinished(3000);
    }
};

// Serves as both switch and parameter: its presence enables the probe, and its value picks the
// kind of thread.
constexpr char QUIT_PROBE_ENV[] = "TIDYFOLD_OPS_QUIT_PROBE";

}  // namespace

class ShutdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prepare_runs_once_and_says_nothing()
    {
        Operations ops;
        QPushButton stop;
        ops.set_status_widgets(nullptr, nullptr, nullptr, &stop);
        // Registers the operations without any thread behind them, so their events and flags can
        // be examined at rest.
        auto [sort_cancel, sort_id] = ops._start_operation("sorting", "Sorting");
        auto [scan_cancel, scan_id] = ops._start_operation("duplicates", "Duplicate scan");
        // The spies are attached after the starts, so they count only what the shutdown itself
        // emits.
        QSignalSpy logs(ops.signals(), &UISignals::log);
        QSignalSpy statuses(ops.signals(), &UISignals::status);
        QSignalSpy stops(ops.signals(), &UISignals::stop_btn);
        ops._prepare_for_shutdown();
        ops._prepare_for_shutdown();
        QVERIFY(ops._shutdown_prepared());
        QVERIFY(is_cancelled(ops._shutdown_requested()));
        QVERIFY(is_cancelled(sort_cancel) && is_cancelled(scan_cancel));
        QVERIFY(ops.operation("sorting")->stop_requested && ops.operation("duplicates")->stop_requested);
        QCOMPARE(logs.count() + statuses.count() + stops.count(), 0);
        QCOMPARE(ops._active_operations().size(), 2);  // nothing is unregistered
        // A later stop request finds the stop already requested and says nothing either.
        ops.stop_operation("sorting");
        QCOMPARE(logs.count(), 0);
    }

    void shutdown_ends_ffmpeg_and_tracked_children()
    {
        Operations ops;
        // One child of each kind: this one ignores SIGTERM and has to be killed, while the other
        // ends when asked.
        StubbornChild ffmpeg(true);
        StubbornChild other(false);
        QVERIFY(ffmpeg.handle && other.handle);
        ops.ffmpeg_processes()->_register_ffmpeg_process(ffmpeg.handle);
        // Registering the same handle again, or a null one, adds nothing, so the size stays 1. The
        // other child goes into a separate list that this size does not count.
        ops.ffmpeg_processes()->_register_ffmpeg_process(ffmpeg.handle);
        ops.ffmpeg_processes()->_register_ffmpeg_process(nullptr);
        _register_tracked_child_process(other.handle);
        QCOMPARE(ops.ffmpeg_processes()->size(), std::size_t(1));

        QElapsedTimer clock;
        clock.start();
        ops._prepare_for_shutdown();
        const qint64 spent = clock.elapsed();
        // has_ended() gives an optional, and comparing with a filled one makes an unknown state
        // fail too.
        QCOMPARE(ffmpeg.handle->has_ended(), std::optional<bool>(true));
        QCOMPARE(other.handle->has_ended(), std::optional<bool>(true));
        QVERIFY2(spent >= 1900 && spent < 4000, qPrintable(QString::number(spent)));  // killed after ~2 s

        // Removing a handle twice is allowed. The tracked list belongs to the process and not to
        // ops, so it has to be cleared here for later tests.
        ops.ffmpeg_processes()->_unregister_ffmpeg_process(ffmpeg.handle);
        ops.ffmpeg_processes()->_unregister_ffmpeg_process(ffmpeg.handle);
        _unregister_tracked_child_process(other.handle);
        QCOMPARE(ops.ffmpeg_processes()->size(), std::size_t(0));
    }

    void window_can_go_while_a_worker_runs()
    {
        std::atomic<bool> cancelled_seen{false};
        std::atomic<bool> finished{false};
        auto window = std::make_unique<QMainWindow>();
        // The window is the parent and deletes this object, so ops must not be used after
        // window.reset().
        auto *ops = new Operations(make_ui_signals(), window.get());
        auto hub = ops->shared_signals();
        QObject::connect(hub.get(), &UISignals::dup_done, window.get(), [](const QVariant &) {});
        // The worker holds its own share of the hub but only references to the two flags, so the
        // test has to wait for it to finish before it returns.
        ops->run_worker(
            "Duplicate scan",
            [hub, &cancelled_seen, &finished](const CancelEvent &cancel) -> QVariant {
                for (int i = 0; !is_cancelled(cancel); ++i)
                    Operations::_emit_operation_progress(*hub, "Hashing", i % 100, 100);
                cancelled_seen = true;
                // Work that goes on after the window has gone still reports.
                for (int i = 0; i < 200; ++i) {
                    Q_EMIT hub->log("late line", "#3A2A21");
                    QThread::usleep(200);
                }
                finished = true;
                return 1;
            },
            &UISignals::dup_done, "duplicates");
        // Drops the test's own share, so that once the window is gone the hub lives on through the
        // worker.
        hub.reset();
        QTest::qWait(20);
        ops->_prepare_for_shutdown();
        window.reset();  // the window and the operations object go now
        QTRY_VERIFY(cancelled_seen.load());
        QTRY_VERIFY_WITH_TIMEOUT(finished.load() && Operations::running_workers() == 0, 5000);
        // Signals queued for objects that have since gone must be harmless to deliver. Deferred
        // deletions are asked for by type, because a plain sendPostedEvents() outside the event
        // loop does not run them.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A detached thread started outside run_worker counts as a worker until what
    // it captured is gone.
    void detached_worker_counts_until_its_work_is_gone()
    {
        struct State {
            std::atomic<bool> go{false};
            std::atomic<int> count_when_released{-1};
        };
        // The destructor notes the worker count at the moment the last owner lets go. A result of
        // 1 shows that the thread drops its captures before it stops being counted; -1 would mean
        // that they were never released.
        struct Capture {
            std::shared_ptr<State> state;
            ~Capture() { state->count_when_released = Operations::running_workers(); }
        };
        auto state = std::make_shared<State>();
        auto capture = std::make_shared<Capture>();
        capture->state = state;
        platform::start_detached_worker([capture] {
            while (!capture->state->go.load())
                QThread::usleep(100);
        });
        // Leaves the worker as the only owner, so the destructor runs on its thread.
        capture.reset();
        // Read into a variable and compared only after go is set, because a failing QCOMPARE
        // returns at once and would leave the thread looping forever.
        const int while_running = Operations::running_workers();
        state->go = true;
        QCOMPARE(while_running, 1);
        QTRY_COMPARE(Operations::running_workers(), 0);
        QCOMPARE(state->count_when_released.load(), 1);
    }

    void quitting_while_a_worker_runs_ends_the_process_promptly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("operations worker") << "run_worker";
        QTest::newRow("other detached thread") << "detached";
    }

    void quitting_while_a_worker_runs_ends_the_process_promptly()
    {
        QFETCH(QString, kind);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QUIT_PROBE_ENV, kind);
        probe.setProcessEnvironment(env);
        // Error reports usually go to standard error, so both channels are merged for the text
        // checks below.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        probe.start(QCoreApplication::applicationFilePath(), {"-class", "QuitWhileRunningProbe"});
        // The worker in the probe never ends, so a process that waited for it would run into this
        // limit.
        QVERIFY(probe.waitForFinished(20000));
        const QByteArray output = probe.readAll();
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, output.constData());
        // A skipped probe can also exit with code 0; only this line proves that it reached the end
        // with its worker still running.
        QVERIFY2(output.contains("leaving with a worker running"), output.constData());
        QVERIFY2(!output.contains("ERROR") && !output.contains("runtime error"), output.constData());
    }
};

// Run in a child process by the test above: quits the event loop while a worker
// that never looks at its cancel event (or a detached thread of another kind)
// is in the middle of its work.
class QuitWhileRunningProbe : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void run()
    {
        // In an ordinary run of all test classes the variable is not set, and the probe steps
        // aside.
        if (!qEnvironmentVariableIsSet(QUIT_PROBE_ENV))
            QSKIP("runs only as the child process of ShutdownTest");
        auto *window = new QMainWindow;
        auto *ops = new Operations(make_ui_signals(), window);
        auto hub = ops->shared_signals();
        // Captured by value in the threads, so the vector lives as long as they use it; i % 1000
        // stays within its 1000 entries.
        auto shared_state = std::make_shared<std::vector<int>>(1000, 1);
        if (qEnvironmentVariable(QUIT_PROBE_ENV) == "detached") {
            platform::start_detached_worker([hub, shared_state] {
                for (qint64 i = 0;; ++i) {
                    (*shared_state)[i % 1000] += 1;
                    Q_EMIT hub->disk_space_done(QVariant(i));
                    QThread::usleep(100);
                }
            });
        } else {
            ops->run_worker(
                "Sorting",
                [hub, shared_state](const CancelEvent &) -> QVariant {
                    for (qint64 i = 0;; ++i) {  // stuck in one long file: never tests the event
                        (*shared_state)[i % 1000] += 1;
                        Q_EMIT hub->status(QStringLiteral("Sorting file %1").arg(i), 50);
                        QThread::usleep(100);
                    }
                },
                &UISignals::sort_done, "sorting", true);
        }
        hub.reset();
        window->show();
        // By then the thread is in the middle of its loop, which has no exit.
        QTimer::singleShot(150, [] { QCoreApplication::exit(0); });
        const int code = QCoreApplication::exec();
        // Nothing here calls _prepare_for_shutdown(), so this shows that quitting the event loop
        // triggers it.
        if (!ops->_shutdown_prepared())
            QFAIL("aboutToQuit did not prepare the shutdown");
        std::printf("leaving with a worker running: %d\n", Operations::running_workers());
        // Has to end the process with the given code while the thread still runs; if it returns,
        // the next line fails the test.
        leave_process_if_workers_running(code);
        QFAIL("the process should have ended");
    }
};

TIDYFOLD_TEST_CLASS(ShutdownTest);
TIDYFOLD_TEST_CLASS(QuitWhileRunningProbe);
#include "test_shutdown.moc"
