// The updater script run for real: it waits for the program, checks the
// package again, runs a fake installer in the package's folder, starts a fake
// program again and cleans up after itself in each of its end states.
#include "support/test_main.h"
#include "support/temp_home.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using testing::write_file;

namespace {

// A file that cannot be opened reads the same as an empty one, so a missing record shows up as a
// failed comparison and not as a separate error.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The body runs under /bin/sh and must end its own lines. Setting the permissions replaces the
// whole mode, leaving read, write and execute for the owner alone, and is skipped if the write
// fails.
bool write_program(const QString &path, const QByteArray &body)
{
    return write_file(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Waits until the folder holds no updater script any more.
bool script_gone(const QString &folder, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The time is checked before the folder is listed, so a limit of 0 gives false without
    // looking. A folder that does not exist lists as empty and counts as gone, which is why
    // hand_over first checks that one script is there.
    while (timer.elapsed() < ms) {
        if (QDir(folder).entryList({"tidyfold-updater-*.sh"}, QDir::Files).isEmpty())
            return true;
        QTest::qWait(100);
    }
    return false;
}

}  // namespace

// Qt Test runs each test slot once per row of the slot named the same with _data added, and QFETCH
// reads that row's columns by name and type.
class UpdaterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shell_words_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "abc";
        QTest::newRow("quote") << "it's";
        QTest::newRow("shell characters") << "$HOME `id` \"x\" %P% \\n; *";
        QTest::newRow("empty") << "";
    }
    void shell_words()
    {
        QFETCH(QString, value);
        QProcess sh;
        // The literal becomes part of the command text, so the shell parses it as it would inside
        // a script. The format '%s' prints the argument without a newline and without reading its
        // escapes, so the output must equal the value exactly.
        sh.start("/bin/sh", {"-c", "printf '%s' " + _sh_literal(value)});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("digest");
        // Each row spoils one thing. Sixty-four letters a have the form of a SHA-256 digest in
        // hex, though not the digest of the written file; the last row is one digit short.
        QTest::newRow("missing package") << "tidyfold_2.0_amd64.deb" << false << QString(64, u'a');
        QTest::newRow("not a Debian package") << "Tidyfold-Setup.exe" << true << QString(64, u'a');
        QTest::newRow("no digest") << "tidyfold_2.0_amd64.deb" << true << QString();
        QTest::newRow("digest malformed") << "tidyfold_2.0_amd64.deb" << true << QString(63, u'a');
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(bool, create);
        QFETCH(QString, digest);
        QTemporaryDir tmp;
        const QString folder = tmp.filePath("private");
        if (create)
            QVERIFY(write_file(tmp.filePath(name), "pkg"));
        UpdaterOptions options;
        options.folder = folder;
        QVERIFY(!run_updater(tmp.filePath(name), digest, 0, {}, options));
        // This holds whether the folder was never created or was created and left empty.
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void hand_over_data()
    {
        QTest::addColumn<int>("installer_exit");
        QTest::addColumn<bool>("wait_for_program");
        QTest::addColumn<bool>("program_exits");
        QTest::addColumn<bool>("change_package");
        QTest::addColumn<bool>("relaunch_present");
        // Means that the installer ran, not that it succeeded: the row with exit code 3 has true
        // here.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("started");  // what the relaunch record must read, empty: nothing started
        QTest::addColumn<QString>("log_line");

        QTest::newRow("after the program exits") << 0 << true << true << false << true << true << "relaunch" << "";
        QTest::newRow("without a program to wait for") << 0 << false << false << false << true << true << "relaunch"
                                                       << "";
        // With the relaunch path missing, the installed program is started instead and gets an
        // extra argument.
        QTest::newRow("relaunch path gone") << 0 << false << false << false << false << true
                                            << "installed --post-update-relaunch" << "";
        QTest::newRow("installer fails") << 3 << false << false << false << true << true << "" << "";
        QTest::newRow("package changed") << 0 << false << false << true << true << false << ""
                                         << "changed after it was verified";
        QTest::newRow("program never exits") << 0 << true << false << false << true << false << ""
                                             << "did not exit";
    }
    void hand_over()
    {
        QFETCH(int, installer_exit);
        QFETCH(bool, wait_for_program);
        QFETCH(bool, program_exits);
        QFETCH(bool, change_package);
        QFETCH(bool, relaunch_present);
        QFETCH(bool, installed);
        QFETCH(QString, started);
        QFETCH(QString, log_line);

        QTemporaryDir tmp;
        // Characters the shell would read are carried through unchanged.
        const QString packages = tmp.filePath("it's $HOME %x");
        const QString folder = tmp.filePath("private");
        QVERIFY(QDir().mkpath(packages));
        // The upper-case extension checks that the package name is accepted whatever its case.
        const QString package = packages + "/tidyfold_2.0_amd64.DEB";
        QVERIFY(write_file(package, "package"));
        const QString digest = QCryptographicHash::hash("package", QCryptographicHash::Sha256).toHex();

        const QString record = tmp.filePath("installer-record");
        const QString relaunch_record = tmp.filePath("relaunch-record");
        const QString installer = tmp.filePath("fake-installer");
        // The fake installer writes its working folder on the first line, then one argument per
        // line, so a path split at its spaces would show as extra lines. It then exits with the
        // row's code.
        QVERIFY(write_program(installer, QStringLiteral("pwd > %1; printf '%s\\n' \"$@\" >> %1; exit %2\n")
                                             .arg(_sh_literal(record))
                                             .arg(installer_exit)
                                             .toUtf8()));
        const QString relaunch = tmp.filePath("relaunch");
        const QString installed_program = tmp.filePath("installed");
        for (const QString &program : {relaunch, installed_program})
            QVERIFY(write_program(program, QStringLiteral("echo \"%1 $*\" > %2\n")
                                               .arg(QFileInfo(program).fileName(), _sh_literal(relaunch_record))
                                               .toUtf8()));
        if (!relaunch_present)
            QVERIFY(QFile::remove(relaunch));

        QProcess program;
        if (wait_for_program) {
            // The sleep outlasts both the 1.5 second check below and the short wait of two passes.
            program.start("sleep", {"30"});
            QVERIFY(program.waitForStarted());
        }
        UpdaterOptions options;
        options.folder = folder;
        options.install_command = installer + " install -y ./FILE";
        options.installed_program = installed_program;
        options.wait_passes = program_exits ? 120 : 2;
        // The digest goes in as upper case although toHex gives lower case, so the comparison must
        // ignore case.
        QVERIFY(run_updater(package, digest.toUpper(), wait_for_program ? program.processId() : 0, relaunch, options));
        const QStringList scripts = QDir(folder).entryList({"tidyfold-updater-*.sh"}, QDir::Files);
        QCOMPARE(scripts.size(), 1);
        QVERIFY(QRegularExpression("^tidyfold-updater-[0-9a-f]{32}\\.sh$").match(scripts.first()).hasMatch());
        // In Qt's permission flags the two low hex digits are group and others, so the mask 0x0077
        // requires that neither has any access.
        QCOMPARE(int(QFileInfo(folder + "/" + scripts.first()).permissions() & 0x0077), 0);
        // The swap comes after run_updater has accepted the package, so it is left to the script's
        // second check to notice it.
        if (change_package)
            QVERIFY(write_file(package, "swapped"));
        if (wait_for_program && program_exits) {
            QTest::qWait(1500);
            QVERIFY2(!QFileInfo::exists(record), "the installer ran while the program was still running");
            program.kill();
            // Waiting also reaps the child; until then a killed process keeps its process id.
            program.waitForFinished();
        }

        // The script's removal marks the end of its work, and the checks below rely on that.
        QVERIFY(script_gone(folder, 15000));
        // In the row where the program never exits, the sleep is still running here; in the others
        // this does nothing.
        program.kill();
        program.waitForFinished();
        if (installed) {
            QCOMPARE(read_all(record), (packages + "\ninstall\n-y\n./tidyfold_2.0_amd64.DEB\n").toUtf8());
        } else {
            QVERIFY(!QFileInfo::exists(record));
        }
        if (started.isEmpty()) {
            QVERIFY(!QFileInfo::exists(relaunch_record));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(relaunch_record), 5000);
            // The shell creates the record before echo fills it, so the comparison is retried.
            // Without arguments echo leaves a space after the name, which trimmed removes.
            QTRY_COMPARE(read_all(relaunch_record).trimmed(), started.toUtf8());
        }
        // After success the package and the log are gone; otherwise both stay.
        const bool success = installed && installer_exit == 0;
        QCOMPARE(QFileInfo::exists(package), !success);
        const QStringList logs = QDir(folder).entryList({"tidyfold-updater-*.log"}, QDir::Files);
        // Rows that expect a log line all end without success, so this check guarantees the one
        // log that first() reads below.
        QCOMPARE(logs.size(), success ? 0 : 1);
        if (!log_line.isEmpty())
            QVERIFY(read_all(folder + "/" + logs.first()).contains(log_line.toUtf8()));
    }
};

TIDYFOLD_TEST_CLASS(UpdaterTest);
#include "test_updater.moc"
