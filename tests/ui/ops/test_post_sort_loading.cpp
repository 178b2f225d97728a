/*
 * Drives PostSortLoading through the phase in which named reasons keep a loading display up, and
 * checks the display, the lock on the main window and the lifetime of the helper process. A small
 * shell script takes the helper's place and writes down its arguments; a path that does not exist
 * forces the overlay inside the window instead. Window bundles the main window, the hub and the
 * loading object, and counts logs and dismissals. Reasons are opened with _begin_post_sort_loading
 * and closed one by one, and the last one closed ends the display. The final test runs the real
 * helper program.
 */
#include "ui/ops/post_sort_loading.h"
#include "ops/ui_signals.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// A stand-in loading window: records its arguments, then waits. With
// `ignores_term` it sets SIGTERM aside first.
QString write_fake_helper(const QTemporaryDir &dir, bool ignores_term)
{
    const QString path = dir.filePath(ignores_term ? "stubborn_helper" : "helper");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Each argument goes on its own line, which recorded_args() turns back into a list.
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.filePath("args").toLocal8Bit() + "'\n";
    // With exec the sleep takes over the shell's process id, so a terminate reaches it directly
    // and no orphaned sleep is left behind. The stubborn variant stays in the shell, because the
    // shell is what ignores SIGTERM.
    script += ignores_term ? "trap '' TERM\nwhile :; do sleep 0.05; done\n" : "exec sleep 30\n";
    file.write(script);
    file.close();
    // Without the execute permission the process could not start, and the tests would slip into
    // the overlay path.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recorded_args(const QTemporaryDir &dir)
{
    // The script writes this file some time after it was started, so a missing file gives an empty
    // list and callers can poll until it fills.
    QFile file(dir.filePath("args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Member order matters: loading is built from main and hub, so they come first and are destroyed
// after it.
struct Window {
    QMainWindow main;
    std::shared_ptr<UISignals> hub = std::make_shared<UISignals>();
    PostSortLoading loading;
    QStringList logs;
    int dismissals = 0;
    explicit Window(const QString &helper_program) : loading(&main, hub, helper_program)
    {
        // The central widget and the status bar are the two parts that get locked, so both must
        // exist before a test begins.
        main.setCentralWidget(new QWidget);
        main.statusBar()->showMessage("x");
        main.resize(900, 600);
        QObject::connect(hub.get(), &UISignals::log, &main, [this](const QString &t, const QString &) { logs << t; });
        loading.set_dismiss_hook([this] { ++dismissals; });
        loading._build_global_loading_overlay(main.centralWidget());
    }
    // Not the opposite of unlocked(): a window with only one of the two parts disabled satisfies
    // neither, so a half-done lock or unlock fails whichever check is made.
    bool locked() const { return !main.centralWidget()->isEnabled() && !main.statusBar()->isEnabled(); }
    bool unlocked() const { return main.centralWidget()->isEnabled() && main.statusBar()->isEnabled(); }
};

}  // namespace

class PostSortLoadingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void in_window_overlay_when_no_loading_window()
    {
        Window w("/nonexistent/loading_window_helper");
        // isVisible() is true only when the parents are visible too, so the overlay checks need a
        // shown main window.
        w.main.show();
        // Reasons that are blank after trimming are dropped, and with none left the phase does not
        // begin.
        w.loading._begin_post_sort_loading({"  ", ""});
        QVERIFY(!w.loading.has_open_reasons());
        QVERIFY(!w.loading.global_loading_overlay()->isVisible());

        // Reasons are trimmed and put in lower case, so " Browser " is stored as "browser" and the
        // later "BROWSER " closes the same one.
        w.loading._begin_post_sort_loading({" Browser "}, "Loading thumbnails...");
        QCOMPARE(w.loading._post_sort_loading_reasons(), QSet<QString>{"browser"});
        QWidget *overlay = w.loading.global_loading_overlay();
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), w.main.centralWidget()->rect());
        QCOMPARE(w.loading.global_loading_block()->objectName(), QString("globalLoadingBlock"));
        QCOMPARE(w.loading.global_loading_block()->maximumWidth(), 380);
        QCOMPARE(w.loading.global_loading_block()->findChild<QLabel *>()->text(), QString("Loading thumbnails..."));
        // The overlay alone does the covering here; the widgets are disabled only when the helper
        // process is running.
        QVERIFY(w.unlocked());

        w.main.resize(1000, 700);
        w.loading._update_global_loading_overlay_geometry();
        QCOMPARE(overlay->geometry(), w.main.centralWidget()->rect());

        w.loading._end_post_sort_loading_reason("");  // nothing
        QVERIFY(overlay->isVisible());
        w.loading._end_post_sort_loading_reason("BROWSER ");
        QVERIFY(!overlay->isVisible());
        QVERIFY(w.logs.isEmpty());
    }

    void loading_window_command_line_and_reuse()
    {
        // Declared before the window so that it is removed last, after the loading object that
        // runs the script inside it.
        QTemporaryDir dir;
        Window w(write_fake_helper(dir, false));
        QVERIFY(w.loading._start_loading_helper_process("  Loading sorted results  "));
        QProcess *first = w.loading._loading_helper_process();
        QVERIFY(first);
        // A successful start says nothing about how far the script has got, so wait for its file.
        QTRY_VERIFY(!recorded_args(dir).isEmpty());
        const QStringList args = recorded_args(dir);
        QCOMPARE(args.mid(0, 4), (QStringList{"--message", "Loading sorted results", "--parent-pid",
                                              QString::number(QCoreApplication::applicationPid())}));
        // The value at position 5 is not compared, nor are those at 7 to 9. Taking everything from
        // position 10 on also proves that nothing follows the height; 900 and 600 are the size set
        // in Window.
        QCOMPARE(args.value(4), QString("--owner-hwnd"));
        QCOMPARE(args.mid(6, 1), QStringList{"--owner-x"});
        QCOMPARE(args.mid(10), (QStringList{"--owner-w", "900", "--owner-h", "600"}));

        // Lets the clock move well away from zero. If the second start replaced the process, its
        // elapsed time would begin again and fall below age.
        QTest::qWait(50);
        const qint64 age = w.loading.loading_helper_elapsed_ms();
        // The first message was trimmed before it was stored, so this one counts as equal and the
        // running process is kept.
        QVERIFY(w.loading._start_loading_helper_process("Loading sorted results"));
        QCOMPARE(w.loading._loading_helper_process(), first);
        QVERIFY(w.loading.loading_helper_elapsed_ms() >= age);

        QVERIFY(w.loading._start_loading_helper_process("Something else"));
        QVERIFY(w.loading._loading_helper_process() != nullptr);
        QCOMPARE(w.loading._loading_helper_message(), QString("Something else"));
        // With true the process is gone when the call returns, without the delay tested below.
        QVERIFY(w.loading._stop_loading_helper_process(true));
        QVERIFY(!w.loading._loading_helper_process());
    }

    void stop_waits_for_the_minimum_visible_time()
    {
        QTemporaryDir dir;
        Window w(write_fake_helper(dir, false));
        w.loading._begin_post_sort_loading({"browser"});
        QVERIFY(w.loading._loading_helper_process());
        QVERIFY(w.locked());
        QVERIFY(!w.loading.global_loading_overlay()->isVisible());

        // Still inside the minimum visible time, so closing the last reason only schedules the
        // stop. Until it runs, the process stays and the window stays locked.
        QTest::qWait(100);
        w.loading._end_post_sort_loading_reason("browser");
        QVERIFY(w.loading._loading_helper_stop_pending());
        QVERIFY(w.loading._loading_helper_process());
        QVERIFY(w.locked());
        QTRY_VERIFY_WITH_TIMEOUT(!w.loading._loading_helper_process(), 1000);
        // Without a process the elapsed time reads 0 and not the age of the last one.
        QVERIFY(w.loading.loading_helper_elapsed_ms() == 0);
        QVERIFY(w.unlocked());

        // Late enough: the stop happens at once.
        w.loading._begin_post_sort_loading({"browser"});
        // 100 ms was too early and 600 ms is late enough, so the minimum lies between the two.
        // Raising it beyond 600 ms would break this step.
        QTest::qWait(600);
        w.loading._end_post_sort_loading_reason("browser");
        QVERIFY(!w.loading._loading_helper_process());
        QVERIFY(w.unlocked());

        // A start during a pending stop cancels it.
        w.loading._begin_post_sort_loading({"browser"});
        w.loading._end_post_sort_loading_reason("browser");
        QVERIFY(w.loading._loading_helper_stop_pending());
        w.loading._begin_post_sort_loading({"browser"});
        QVERIFY(!w.loading._loading_helper_stop_pending());
        // Longer than the cancelled stop could still have had to wait, so a timer left running
        // would have ended the process by now.
        QTest::qWait(600);
        QVERIFY(w.loading._loading_helper_process());
        // The reason "browser" is still open here; the forced stop drops it and unlocks the window
        // in the same call.
        w.loading._force_stop_post_sort_loading_ui();
        QVERIFY(!w.loading._loading_helper_process());
        QVERIFY(w.unlocked());
        QVERIFY(!w.loading.has_open_reasons());
    }

    void loading_window_that_ignores_terminate_is_killed()
    {
        QTemporaryDir dir;
        Window w(write_fake_helper(dir, true));
        QVERIFY(w.loading._start_loading_helper_process("x"));
        QTRY_VERIFY(!recorded_args(dir).isEmpty());  // its trap is set once it waits
        // The script writes its arguments before it sets the trap, so this covers the gap. A
        // SIGTERM arriving in between would end it early and make the measured time too short.
        QTest::qWait(50);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w.loading._stop_loading_helper_process(true));
        const qint64 spent = clock.elapsed();
        // The lower bound shows that the process was given time to obey the terminate before it
        // was killed; the upper bound keeps the blocking call short.
        QVERIFY2(spent >= 1100 && spent < 2500, qPrintable(QString::number(spent)));
    }

    void user_closing_the_loading_window_abandons_the_phase()
    {
        QTemporaryDir dir;
        Window w(write_fake_helper(dir, false));
        // Two reasons are open, so the checks below show that losing the process clears them all
        // and not just one.
        w.loading._begin_post_sort_loading({"browser", "other"});
        QProcess *process = w.loading._loading_helper_process();
        QVERIFY(process && w.locked());
        process->kill();  // as if the user closed its window
        QTRY_VERIFY_WITH_TIMEOUT(!w.loading._loading_helper_process(), 2000);
        QVERIFY(!w.loading.has_open_reasons());
        QVERIFY(w.unlocked());
        // The dismiss hook runs once for the whole phase, not once for each open reason.
        QCOMPARE(w.dismissals, 1);
        QCOMPARE(w.logs, QStringList{"Loading window closed. The current refresh was skipped."});
        QVERIFY(!w.loading._loading_helper_watch_timer()->isActive());
    }

    void helper_program_ends_with_its_parent()
    {
        const QString helper = qEnvironmentVariable("TIDYFOLD_BIN_DIR") + "/tools/loading_window_helper";
        if (!QFile::exists(helper))
            QSKIP("the loading window program is not built");
        // This shell stands for the application: the helper gets its process id and has to notice
        // when it ends.
        QProcess parent;
        parent.start("/bin/sh", {"-c", "sleep 0.4"});
        QVERIFY(parent.waitForStarted());
        QProcess window;
        window.start(helper, {"--message", "Loading <b>x</b>", "--parent-pid", QString::number(parent.processId()),
                              "--owner-hwnd", "0", "--owner-x", "10", "--owner-y", "10", "--owner-w", "800",
                              "--owner-h", "600"});
        QVERIFY(window.waitForStarted());
        // The shell lives for about 400 ms, so a wait of 200 ms must time out, and
        // waitForFinished() then returns false.
        QVERIFY(!window.waitForFinished(200));  // it stays up while its parent lives
        QVERIFY(parent.waitForFinished(3000));
        QVERIFY(window.waitForFinished(3000));
        // Code 0 means that the helper left by itself.
        QCOMPARE(window.exitCode(), 0);
    }
};

TIDYFOLD_TEST_CLASS(PostSortLoadingTest);
#include "test_post_sort_loading.moc"
