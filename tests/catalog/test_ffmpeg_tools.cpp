/*
 * Checks how ffmpeg and ffprobe are located and how the output of a probe is read. Small shell
 * scripts take the place of the tools, so the results depend on files the test lays out and not on
 * what the machine has installed. The search looks in the install folder, with its fixed places
 * before the rest of the tree, and on PATH; the two tools are resolved separately. The probe tests
 * then run one script through the text, float and integer readers and compare what each makes of
 * the same output.
 */
#include "compress/ffmpeg_tools.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// A tool stand-in: a shell script that prints `output` and exits with `code`.
void make_tool(const QString &path, const QByteArray &output = "ok", int code = 0, bool executable = true)
{
    // The format %b expands backslash escapes, so a backslash and n in `output` print as a line
    // break. The text stands between single quotes in the script and must not contain one itself.
    const QByteArray script = "#!/bin/sh\nprintf '%b' '" + output + "'\nexit " + QByteArray::number(code) + "\n";
    QVERIFY(tidyfold::testing::write_file(path, script));
    QFile::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        perms |= QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(path, perms));
}

}  // namespace

class FfmpegToolsTest : public QObject {
    Q_OBJECT
    QByteArray m_saved_path;

private Q_SLOTS:
    // PATH belongs to the whole process. Restoring it in cleanup() also covers a test that stopped
    // at a failed check.
    void init() { m_saved_path = qgetenv("PATH"); }
    void cleanup()
    {
        qputenv("PATH", m_saved_path);
        _set_ffmpeg_install_root_for_tests(QString());
    }

    void candidates_in_preference_order()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("ffmpeg"));
        make_tool(root + QStringLiteral("/build/bin/ffmpeg"));
        make_tool(root + QStringLiteral("/release/FFMPEG"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/other/ffmpeg")));  // a folder of that name
        _set_ffmpeg_install_root_for_tests(root);

        // The name is trimmed and its case ignored, so this spelling finds the same files as
        // "ffmpeg".
        const QStringList c = _tidyfold_known_ffmpeg_candidates(QStringLiteral(" FFmpeg "));
        // The two fixed places come first and are listed even though neither file exists yet.
        QCOMPARE(c.mid(0, 2), QStringList({root + "/ffmpeg", root + "/bin/ffmpeg"}));
        QVERIFY(c.contains(root + "/build/bin/ffmpeg"));
        QVERIFY(c.contains(root + "/release/FFMPEG"));  // spelled as on disk
        // Four is the two fixed places plus the two files the walk found. The folder named ffmpeg
        // is not counted.
        QCOMPARE(c.size(), 4);
        QVERIFY(_tidyfold_known_ffmpeg_candidates(QStringLiteral("ffplay")).isEmpty());

        // The walk finds the tool in any subfolder when the fixed places are empty.
        qputenv("PATH", dir.filePath(QStringLiteral("empty")).toLocal8Bit());
        // PATH points at a folder that does not exist, so the tool can come from the install tree
        // alone.
        const QString found = *_preferred_ffmpeg_tools().first;
        // Both files lie outside the fixed places, and the test does not depend on which one the
        // walk meets first.
        QVERIFY(found == root + "/build/bin/ffmpeg" || found == root + "/release/FFMPEG");
        // The fixed bin folder wins over the rest of the tree.
        make_tool(root + QStringLiteral("/bin/ffmpeg"));
        // The first fixed place, directly under the root, is still missing, so the bin folder is
        // the first that works.
        QCOMPARE(*_preferred_ffmpeg_tools().first, root + "/bin/ffmpeg");
        QVERIFY(!_preferred_ffmpeg_tools().second);
    }

    void each_tool_resolved_on_its_own()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("ffmpeg"));
        make_tool(root + QStringLiteral("/ffmpeg"), "x", 0, false);  // not executable: skipped
        make_tool(root + QStringLiteral("/bin/ffmpeg"));
        const QString path_dir = dir.filePath(QStringLiteral("path"));
        make_tool(path_dir + QStringLiteral("/ffprobe"));
        _set_ffmpeg_install_root_for_tests(root);
        qputenv("PATH", path_dir.toLocal8Bit());
        // ffmpeg comes from the install folder and ffprobe from PATH in the same call: lacking one
        // tool there does not send both to PATH.
        const auto pair = _preferred_ffmpeg_tools();
        QCOMPARE(*pair.first, root + "/bin/ffmpeg");
        QCOMPARE(*pair.second, path_dir + "/ffprobe");

        // An install folder that is a file: only the search path decides.
        const QString file_root = dir.filePath(QStringLiteral("plainfile"));
        QVERIFY(tidyfold::testing::write_file(file_root, "x"));
        _set_ffmpeg_install_root_for_tests(file_root);
        // The two fixed places are still listed, although nothing can exist below a plain file,
        // and the walk adds none.
        QCOMPARE(_tidyfold_known_ffmpeg_candidates(QStringLiteral("ffprobe")).size(), 2);
        QVERIFY(!_preferred_ffmpeg_tools().first);
        QCOMPARE(*_preferred_ffmpeg_tools().second, path_dir + "/ffprobe");
    }

    void probe_results_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("as_float");
        QTest::addColumn<QString>("as_int");
        // The outer blanks and the last line break are cut while the inner break stays. The number
        // readers use the first line, hence 48000 and not a failure over the "2".
        QTest::newRow("two lines") << QByteArray("  48000\\n2\\n") << 0 << "48000\n2" << "48000" << "48000";
        QTest::newRow("real") << QByteArray("12.75") << 0 << "12.75" << "12.75" << "12";
        // The integer is cut toward zero: 12.75 gives 12 and -0.5 gives 0, where rounding down
        // would give -1.
        QTest::newRow("negative half") << QByteArray("-0.5") << 0 << "-0.5" << "-0.5" << "0";
        QTest::newRow("not a number") << QByteArray("N/A") << 0 << "N/A" << "none" << "none";
        // A non-zero exit code discards the output, even though 42 would be a valid number.
        QTest::newRow("non-zero exit") << QByteArray("42") << 1 << "" << "none" << "none";
    }

    void probe_results()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, as_float);
        QFETCH(QString, as_int);
        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("ffprobe"));
        make_tool(tool, output, code);
        QCOMPARE(_ffprobe_value(tool, {QStringLiteral("-v")}), text);
        const auto f = _ffprobe_float_value(tool, {});
        // The word "none" keeps a missing value apart from a real zero. QString::number shows six
        // significant digits, enough for these rows, but a million would read 1e+06.
        QCOMPARE(f ? QString::number(*f) : QStringLiteral("none"), as_float);
        const auto i = _ffprobe_int_value(tool, {});
        QCOMPARE(i ? QString::number(*i) : QStringLiteral("none"), as_int);
    }

    void probe_failures()
    {
        QTemporaryDir dir;
        QCOMPARE(_ffprobe_value(dir.filePath(QStringLiteral("missing")), {}), QString());
        const QString hang = dir.filePath(QStringLiteral("hang"));
        // With exec the sleep replaces the shell, so ending the process ends the sleep too. As a
        // child of the shell it could live on and hold the output pipe open.
        QVERIFY(tidyfold::testing::write_file(hang, "#!/bin/sh\nexec sleep 30\n"));
        QVERIFY(QFile::setPermissions(hang, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QElapsedTimer timer;
        timer.start();
        // The script would run for 30 seconds, so returning within the 5 allowed below shows that
        // the limit passed here cut it off.
        QCOMPARE(_ffprobe_value(hang, {}, 300), QString());
        QVERIFY(timer.elapsed() < 5000);
    }
};

TIDYFOLD_TEST_CLASS(FfmpegToolsTest);
#include "test_ffmpeg_tools.moc"
