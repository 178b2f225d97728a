/*
 * Checks how child processes are ended, using real sleep processes. The first tests end a child
 * through its handle, the next uses the tracked set, and the last one signals a separate guard
 * program and watches the child whose pid it prints. Times are measured because the wait between
 * SIGTERM and SIGKILL is part of the behaviour under test.
 */
#include "app/child_processes.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <signal.h>

using tidyfold::ChildProcessHandle;
using tidyfold::ChildProcessPtr;

namespace {

// A running child; with ignore_term it ignores SIGTERM.
std::unique_ptr<QProcess> start_child(bool ignore_term)
{
    auto p = std::make_unique<QProcess>();
    // An ignored signal stays ignored across exec, and exec keeps the pid, so the sleep itself is
    // the process that withstands SIGTERM.
    if (ignore_term)
        p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 30")});
    else
        p->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    return p->waitForStarted() ? std::move(p) : nullptr;
}

// True when the process has gone or is a zombie waiting to be reaped.
bool process_gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself contain ")", so the last one counts. In "42 (sleep) Z 1"
    // it is at 9 and the state letter at 11.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

}  // namespace

class ChildProcessesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ends_a_child_with_sigterm_data()
    {
        QTest::addColumn<bool>("ignores_term");
        QTest::addColumn<int>("min_ms");
        QTest::addColumn<int>("max_ms");
        QTest::addColumn<int>("signal");
        QTest::newRow("obeys SIGTERM") << false << 0 << 1000 << SIGTERM;
        // The lower bound proves that the child got its time to react; it lies 50 ms under the two
        // seconds to allow for timer inaccuracy.
        QTest::newRow("ignores SIGTERM: killed after 2 s") << true << 1950 << 3000 << SIGKILL;
    }
    void ends_a_child_with_sigterm()
    {
        QFETCH(bool, ignores_term);
        QFETCH(int, min_ms);
        QFETCH(int, max_ms);
        QFETCH(int, signal);
        auto child = start_child(ignores_term);
        QVERIFY(child);
        if (ignores_term)
            QTest::qWait(200);  // let the shell set up its trap before exec
        ChildProcessPtr handle = ChildProcessHandle::open(child->processId());
        QVERIFY(handle);
        QElapsedTimer timer;
        timer.start();
        tidyfold::_terminate_external_process(handle);
        const qint64 took = timer.elapsed();
        QVERIFY2(took >= min_ms && took <= max_ms, QByteArray::number(took));
        QVERIFY(child->waitForFinished(2000));
        // On Unix QProcess reports death by a signal as CrashExit with the signal number as exit
        // code, which shows whether SIGTERM was enough or SIGKILL was needed.
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        QCOMPARE(child->exitCode(), signal);
    }

    void leaves_an_ended_child_alone()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("0.2")});
        QVERIFY(child.waitForStarted());
        ChildProcessPtr handle = ChildProcessHandle::open(child.processId());
        QVERIFY(handle);
        QVERIFY(child.waitForFinished(2000));  // ended and reaped: its pid may be reused now
        QCOMPARE(handle->has_ended(), std::optional<bool>(true));
        QVERIFY(!handle->terminate());  // the signal cannot reach another process
        QElapsedTimer timer;
        timer.start();
        tidyfold::_terminate_external_process(handle);
        // A null handle must be accepted and, like the ended child, cost no waiting time.
        tidyfold::_terminate_external_process(nullptr);
        QVERIFY(timer.elapsed() < 200);
    }

    void tracked_set_ends_every_child_and_keeps_its_entries()
    {
        auto obeying = start_child(false);
        auto stubborn = start_child(true);
        QVERIFY(obeying && stubborn);
        // Gives the stubborn child's shell time to set its trap; a SIGTERM before that would
        // simply end it.
        QTest::qWait(200);
        ChildProcessPtr a = ChildProcessHandle::open(obeying->processId());
        ChildProcessPtr b = ChildProcessHandle::open(stubborn->processId());
        const std::size_t before = tidyfold::tracked_child_process_count();
        tidyfold::_register_tracked_child_process(a);
        tidyfold::_register_tracked_child_process(a);
        tidyfold::_register_tracked_child_process(b);
        tidyfold::_register_tracked_child_process(nullptr);
        // A second handle to the same process is not the registered one, so this must remove
        // nothing. Together with the double registration of a and the null, the count has to rise
        // by exactly 2.
        tidyfold::_unregister_tracked_child_process(ChildProcessHandle::open(obeying->processId()));
        QCOMPARE(tidyfold::tracked_child_process_count(), before + 2);

        tidyfold::_terminate_tracked_child_processes();
        QVERIFY(obeying->waitForFinished(2000));
        QVERIFY(stubborn->waitForFinished(2000));
        // Ending the children does not remove their entries; whoever registered a handle also
        // unregisters it.
        QCOMPARE(tidyfold::tracked_child_process_count(), before + 2);

        QElapsedTimer timer;
        timer.start();
        tidyfold::_terminate_tracked_child_processes();  // all ended: nothing is sent
        QVERIFY(timer.elapsed() < 200);
        tidyfold::_unregister_tracked_child_process(a);
        tidyfold::_unregister_tracked_child_process(b);
        // The set is shared by the whole process, so the test leaves it as it found it.
        QCOMPARE(tidyfold::tracked_child_process_count(), before);
    }

    void termination_signal_ends_the_tracked_children_then_the_program_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
        // No handler runs: the kernel ends the child with its parent.
        QTest::newRow("SIGKILL") << SIGKILL;
    }
    void termination_signal_ends_the_tracked_children_then_the_program()
    {
        QFETCH(int, signal);
        QProcess guard;
        guard.start(qEnvironmentVariable("TIDYFOLD_BIN_DIR") + QStringLiteral("/tidyfold-test-child-guard"), {});
        QVERIFY(guard.waitForStarted());
        // The pid is printed only after the child is registered, so from here on a signal finds
        // the guard ready.
        QVERIFY(guard.waitForReadyRead(5000));
        const qint64 child_pid = guard.readLine().trimmed().toLongLong();
        QVERIFY(child_pid > 0);
        // The child must be alive before the signal, or its absence afterwards would prove
        // nothing.
        QVERIFY(!process_gone(child_pid));

        ::kill(static_cast<pid_t>(guard.processId()), signal);
        QVERIFY(guard.waitForFinished(5000));
        QCOMPARE(guard.exitStatus(), QProcess::CrashExit);  // the signal itself ended it
        QCOMPARE(guard.exitCode(), signal);
        // The child belongs to the guard and not to this test, so it cannot be waited for through
        // QProcess; its state in /proc is polled instead.
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(child_pid), 2000);
    }
};

TIDYFOLD_TEST_CLASS(ChildProcessesTest);
#include "test_child_processes.moc"
