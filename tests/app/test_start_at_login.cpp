/*
 * Checks the autostart entry that launches the program at login and the stored flag that goes with
 * it. The flag records that the choice was made once, and the entry alone says whether it is on,
 * so a flag without an entry means turned off. The table tests put an entry, a flag or a blocked
 * folder into a fresh TempHome, make one call and then read both back. The build kind is forced to
 * packaged around each test, because the development tree has no start-up command at all.
 */
#include "app/build_kind.h"
#include "app/start_at_login.h"
#include "platform/autostart_entry.h"
#include "platform/key_store.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>

using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

namespace {

// This text marks a missing entry or flag in the tables, so that missing and stored-but-empty do
// not compare as equal.
const QString kNone = QStringLiteral("<none>");

QString entry_path(const TempHome &home) { return home.filePath("config/autostart/Tidyfold.desktop"); }

// The entry's command as stored ("<none>" when there is no entry file).
QString stored_entry()
{
    // Reading goes through the program's own reader, so the result is the command after the file's
    // escapes are undone and not the raw Exec text.
    const std::optional<QString> entry = tidyfold::_read_startup_entry();
    return entry ? *entry : kNone;
}

QString stored_flag()
{
    const std::optional<QVariant> flag = tidyfold::platform::read_key_value("Tidyfold", "StartWithWindowsInitialized");
    return flag ? flag->toString() : kNone;
}

// A file that cannot be opened gives an empty array, so a missing file compares equal before and
// after a call.
QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put_entry(const TempHome &home, const QString &exec_value)
{
    // The value goes into the file unescaped. A row can therefore add further lines to the entry,
    // as the one with Hidden=true does.
    if (exec_value != kNone)
        QVERIFY(write_file(entry_path(home), ("[Desktop Entry]\nType=Application\nExec=" + exec_value + "\n").toUtf8()));
}

void put_flag(const QString &flag)
{
    if (flag != kNone)
        QVERIFY(tidyfold::platform::write_key_value("Tidyfold", "StartWithWindowsInitialized", flag));
}

}  // namespace

class StartAtLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With the development kind _startup_command() returns no value, and the tests below
    // dereference it without asking.
    void init() { tidyfold::set_build_kind_for_testing(true); }
    void cleanup() { tidyfold::set_build_kind_for_testing(std::nullopt); }

    void the_command_quotes_the_program_path()
    {
        const QString command = *tidyfold::_startup_command();
        // The folder is compared in canonical form, with symbolic links resolved.
        const QString dir = QFileInfo(qEnvironmentVariable("TIDYFOLD_BIN_DIR")).canonicalFilePath();
        QCOMPARE(command, "\"" + dir + "/tidyfold\" --startup-launch");
        // Inside the quotes a double quote, a dollar sign and a backslash get a backslash in
        // front, and a percent sign is doubled: $x becomes \$x and %c becomes %%c.
        QCOMPARE(tidyfold::platform::quote_exec_argument("/opt/My \"Photos\"/$x/a\\b%c"),
                 QStringLiteral("\"/opt/My \\\"Photos\\\"/\\$x/a\\\\b%%c\""));

        // The file-level escapes of the Exec line are undone when it is read back.
        TempHome home;
        // The command itself holds two backslashes in a row here. They have to come back as two
        // after writing and reading.
        const QString odd = "\"/opt/a\\\\b\" --startup-launch";
        QVERIFY(tidyfold::_write_startup_entry(odd));
        QCOMPARE(stored_entry(), odd);
    }

    void initialize_data()
    {
        QTest::addColumn<QString>("flag");   // stored flag text, or <none>
        QTest::addColumn<QString>("entry");  // stored Exec value: <cmd> is the exact command
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("entry_after");
        QTest::addColumn<QString>("flag_after");
        QTest::newRow("first start: on by default") << kNone << kNone << true << true << "<cmd>" << "1";
        QTest::newRow("first start, cannot write") << kNone << kNone << false << false << kNone << kNone;
        // An entry that is gone while the flag is 1 is the user's decision, so the start must not
        // create it again.
        QTest::newRow("turned off by the user") << "1" << kNone << true << false << kNone << "1";
        QTest::newRow("on") << "1" << "<cmd>" << true << true << "<cmd>" << "1";
        QTest::newRow("on, blanks around") << "1" << "  <cmd>  " << true << true << "<cmd>" << "1";
        // An entry that exists but names another path is replaced by the current command, so it
        // works again after the program was moved.
        QTest::newRow("moved folder repaired") << "1" << "\"/old/tidyfold\" --startup-launch" << true << true
                                               << "<cmd>" << "1";
        QTest::newRow("other quoting repaired") << "1" << "<bare> --startup-launch" << true << true << "<cmd>" << "1";
        // Just "1" counts as set. With "0" or a word the start acts like a first one: it writes
        // the entry and stores "1".
        QTest::newRow("flag 0 is not set") << "0" << kNone << true << true << "<cmd>" << "1";
        QTest::newRow("flag as a word is not set") << "yes" << kNone << true << true << "<cmd>" << "1";
        // A hidden entry reads as no entry. Together with the flag this means off, and the start
        // leaves it that way.
        QTest::newRow("switched off in the desktop") << "1" << "<cmd>\nHidden=true" << true << false
                                                     << kNone << "1";
    }
    void initialize()
    {
        QFETCH(QString, flag);
        QFETCH(QString, entry);
        QFETCH(bool, writable);
        QFETCH(bool, result);
        QFETCH(QString, entry_after);
        QFETCH(QString, flag_after);
        TempHome home;
        const QString command = *tidyfold::_startup_command();
        // Section 1 between double quotes is the program path without its quotes: "/x/tidyfold"
        // --startup-launch gives /x/tidyfold.
        const QString bare = command.section('"', 1, 1);
        auto expand = [&](QString text) { return text.replace("<cmd>", command).replace("<bare>", bare); };
        put_entry(home, expand(entry));
        put_flag(flag);
        if (!writable) {
            // A plain file where a folder is needed makes every write below it fail, even for
            // root, whom permission bits would not stop. It comes after put_entry and put_flag,
            // which write nothing in the row that uses it.
            QVERIFY(write_file(home.filePath("config/autostart"), "not a folder"));
            QVERIFY(write_file(home.filePath("config/Tidyfold"), "not a folder"));
        }
        const QByteArray file_before = read_bytes(entry_path(home));
        QCOMPARE(tidyfold::_initialize_start_with_windows(), result);
        QCOMPARE(stored_entry(), expand(entry_after));
        QCOMPARE(stored_flag(), flag_after);
        QCOMPARE(tidyfold::_start_with_windows_enabled(), entry_after == "<cmd>");
        // This holds where the stored command was already right apart from outer blanks. The row
        // with blanks around it must keep them in the file, while the repaired rows skip the
        // check.
        if (expand(entry).trimmed() == expand(entry_after))
            QCOMPARE(read_bytes(entry_path(home)), file_before);  // an entry that is right is not rewritten
    }

    void switching_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("had_entry");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("entry_after");
        QTest::addColumn<QString>("flag_after");
        QTest::newRow("on") << true << false << true << true << true << "1";
        // Turning it off removes the entry but stores the flag as 1. Without that flag the next
        // start would look like a first one and switch it on again.
        QTest::newRow("off") << false << true << true << true << false << "1";
        QTest::newRow("off when already off") << false << false << true << true << false << "1";
        // A failed switch leaves no flag behind, so a later start still counts as the first.
        QTest::newRow("on, cannot write") << true << false << false << false << false << kNone;
    }
    void switching()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, had_entry);
        QFETCH(bool, writable);
        QFETCH(bool, result);
        QFETCH(bool, entry_after);
        QFETCH(QString, flag_after);
        TempHome home;
        if (had_entry)
            QVERIFY(tidyfold::_write_startup_entry(*tidyfold::_startup_command()));
        if (!writable) {
            QVERIFY(write_file(home.filePath("config/autostart"), "not a folder"));
            QVERIFY(write_file(home.filePath("config/Tidyfold"), "not a folder"));
        }
        QCOMPARE(tidyfold::_set_start_with_windows(enabled), result);
        QCOMPARE(tidyfold::_start_with_windows_enabled(), entry_after);
        QCOMPARE(stored_flag(), flag_after);
    }

    void the_development_tree_touches_nothing()
    {
        // This overrides the packaged kind set by init(), and cleanup() resets it afterwards.
        tidyfold::set_build_kind_for_testing(false);
        TempHome home;
        QVERIFY(!tidyfold::_startup_command());
        QVERIFY(!tidyfold::_initialize_start_with_windows());
        QVERIFY(!tidyfold::_set_start_with_windows(true));
        QVERIFY(!tidyfold::_start_with_windows_enabled());
        // The folders are checked after all the calls. A flag left here without an entry would
        // look to a packaged copy like a user who had turned the start off.
        QVERIFY(!QFileInfo::exists(home.filePath("config/autostart")));
        QVERIFY(!QFileInfo::exists(home.filePath("config/Tidyfold")));
    }
};

TIDYFOLD_TEST_CLASS(StartAtLoginTest);
#include "test_start_at_login.moc"
