/*
 * Checks how the diagnostic mode picks its output file, what the built program writes there, and
 * how exceptions from event handlers reach the user. The path rules are tested by direct calls,
 * one data row per case. The report test starts the real executable three times as a child process
 * inside a temporary home, so the environment has to be set up before each start. The last test
 * drives an EventFailureGuard with a callback that re-enters it, as an open message box would.
 */
#include "app/diagnostic.h"
#include "ui/app/safe_application.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <stdexcept>

using tidyfold::testing::TempHome;

class ProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void diagnostic_output_path_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");  // "@" is the test's HOME, "." the current folder
        const QString fallback = "@/cache/Tidyfold/Tidyfold_additional_features_diagnostic.json";
        // This option names no file, so the default path is expected.
        QTest::newRow("none") << QStringList{"--diagnose-additional-features"} << fallback;
        QTest::newRow("quoted") << QStringList{"--diagnose-output=\"/x/My Report.json\""} << "/x/My Report.json";
        // Blanks outside the quotes go first; otherwise the quotes would not be at the ends and
        // would stay in the path.
        QTest::newRow("blanks, then quotes") << QStringList{"--diagnose-output= \"/x/r.json\" "} << "/x/r.json";
        QTest::newRow("last wins") << QStringList{"--diagnose-output=/a.json", "--diagnose-output=/b.json"}
                                   << "/b.json";
        // The last occurrence decides even when its value is empty: the result is the default, not
        // /a.json from the earlier one.
        QTest::newRow("last empty: default") << QStringList{"--diagnose-output=/a.json", "--diagnose-output="}
                                             << fallback;
        QTest::newRow("mixed case option") << QStringList{"--Diagnose-OUTPUT=/Mixed/Case.json"}
                                           << "/Mixed/Case.json";
        QTest::newRow("blank in front: not the option") << QStringList{" --diagnose-output=/a.json"} << fallback;
        QTest::newRow("relative") << QStringList{"--diagnose-output=sub/r.json"} << "./sub/r.json";
    }
    void diagnostic_output_path()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // Has to exist before the call under test, because the default path is expected inside
        // this folder.
        TempHome home;
        expected.replace("@", home.path());
        if (expected.startsWith("./"))
            expected = QDir::current().filePath(expected.mid(2));
        QCOMPARE(tidyfold::diagnostic_output_path(arguments), expected);
    }

    void diagnostic_mode_writes_the_report_and_exits()
    {
        TempHome home;
        // With TIDYFOLD_BIN_DIR unset this becomes "/tidyfold".
        const QString program = qEnvironmentVariable("TIDYFOLD_BIN_DIR") + "/tidyfold";
        const QString out = home.filePath("report.json");
        QProcess run;
        run.start(program, {"--diagnose-additional-features", "--diagnose-output=" + out});
        QVERIFY(run.waitForFinished(10000));
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        const QByteArray printed = run.readAllStandardOutput();
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.startsWith("{\r\n  \"status\": "));
        QVERIFY(written.endsWith("\r\n}"));
        // The file uses CRLF and has no final line break, the printed text uses LF and ends with
        // one. The copy is needed because replace() changes the array it is called on.
        QCOMPARE(QByteArray(written).replace("\r\n", "\n") + "\n", printed);
        // With every CRLF pair taken out, an LF that is left over had no CR before it.
        QVERIFY(!written.contains("\n\n") && !QByteArray(written).replace("\r\n", "").contains('\n'));
        QVERIFY(!QFileInfo::exists(home.filePath("runtime/") + "tidyfold"));  // no channel, no socket

        // A folder that does not exist: no file, still the text on standard output.
        QProcess missing;
        missing.start(program, {"--diagnose-additional-features", "--diagnose-output=" + home.filePath("no/such/r.json")});
        QVERIFY(missing.waitForFinished(10000));
        QCOMPARE(missing.exitCode(), 0);
        QCOMPARE(missing.readAllStandardOutput(), printed);
        QVERIFY(!QFileInfo::exists(home.filePath("no")));

        // The default file goes to the user's own folder, which only the user can enter.
        QProcess fallback;
        fallback.start(program, {"--DIAGNOSE-ADDITIONAL-FEATURES"});
        QVERIFY(fallback.waitForFinished(10000));
        QCOMPARE(fallback.exitCode(), 0);
        const QString dir = home.filePath("cache/Tidyfold");
        QVERIFY(QFileInfo::exists(dir + "/Tidyfold_additional_features_diagnostic.json"));
        // 0x0070 holds the group bits and 0x0007 the bits for others; none of them may be set.
        QCOMPARE(QFile::permissions(dir) & 0x0077, QFile::Permissions());
    }

    void a_failing_handler_shows_one_box_at_a_time()
    {
        QStringList boxes;
        int nested_results = 0;
        tidyfold::EventFailureGuard guard([&](const QString &title, const QString &text) {
            // Each nested call returns true for an exception it caught, so 50 calls add up to 50
            // while the list of boxes stays at one entry.
            boxes << title + ": " + text;
            // While the box is open its event loop delivers the failing event again.
            for (int i = 0; i < 50; ++i)
                nested_results += guard.run([]() -> bool { throw std::runtime_error("tick failed"); });
        });
        QVERIFY(guard.run([]() -> bool { throw std::runtime_error("tick failed"); }));
        QCOMPARE(boxes, QStringList{"Tidyfold Error: tick failed"});
        QCOMPARE(nested_results, 50);
        QVERIFY(!guard.box_open());

        // A thrown value that is no std::exception has no text of its own, so a fixed one is
        // shown. That this box appears at all shows the guard opens again once the first box is
        // closed.
        QVERIFY(guard.run([]() -> bool { throw 42; }));
        QCOMPARE(boxes.last(), QStringLiteral("Tidyfold Error: Unexpected application error."));
        // Without an exception the handler's own result comes back, here false.
        QVERIFY(!guard.run([] { return false; }));  // the next events are handled as usual
    }
};

TIDYFOLD_TEST_CLASS(ProgramTest);
#include "test_program.moc"
