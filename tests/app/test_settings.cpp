/*
 * Runs the settings store against real files in a temporary home folder. Tests change the
 * in-memory record through settings(), save it, and compare the bytes on disk, or write a file
 * first and check what loading makes of it. Several use a second store on the same folders to
 * prove that a result came from disk and not from memory. The recurring rule is that no content a
 * user had on disk is lost: unreadable files are moved aside, failed saves leave the old file, and
 * unknown keys survive.
 */
#include "app/settings.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using nlohmann::ordered_json;
using tidyfold::SettingsStore;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

namespace {

// A file that cannot be opened gives a marker text, so a comparison with an empty file cannot pass
// by mistake when the file is missing.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixes the format byte by byte: keys in the order they were added, two spaces of indent, CRLF
    // line ends, text outside ASCII written as UTF-8 and not escaped, and no line end after the
    // last brace.
    void writes_the_exact_file_format()
    {
        TempHome home;
        qputenv("LOCALAPPDATA", home.filePath("local").toUtf8());
        SettingsStore store(home.filePath("program"));
        // "zeta" goes in first and must come out first; a record sorted by key would put it last.
        store.settings()["zeta"] = 1;
        store.settings()["last_scan_root"] = "/photos/Fjällräven ✓";
        // A list of pairs that each start with a text becomes an object in nlohmann json. "b"
        // stands before "a" to check that nested objects keep their order too.
        store.settings()["nested"] = {{"b", true}, {"a", nullptr}};
        store.settings()["nested"]["empty_map"] = ordered_json::object();
        // array() forces a list, whatever the elements look like. The empty list inside it and the
        // empty map above have to be written on one line as [] and {}.
        store.settings()["list"] = ordered_json::array({1.5, "x", ordered_json::array()});
        store.settings()["none"] = ordered_json::array();
        QVERIFY(store._save_settings());

        const QString file = home.filePath("local/Tidyfold/tidyfold_settings.json");
        QCOMPARE(store._settings_file(), file);
        const QByteArray expected =
            "{\r\n"
            "  \"zeta\": 1,\r\n"
            "  \"last_scan_root\": \"/photos/Fj\xC3\xA4llr\xC3\xA4ven \xE2\x9C\x93\",\r\n"
            "  \"nested\": {\r\n"
            "    \"b\": true,\r\n"
            "    \"a\": null,\r\n"
            "    \"empty_map\": {}\r\n"
            "  },\r\n"
            "  \"list\": [\r\n"
            "    1.5,\r\n"
            "    \"x\",\r\n"
            "    []\r\n"
            "  ],\r\n"
            "  \"none\": []\r\n"
            "}";
        QCOMPARE(read_all(file), expected);
        // No temporary file may stay beside the settings after a successful save.
        QVERIFY(!QFile::exists(file + ".tmp"));
        QVERIFY(store.first_save_error().isEmpty());
    }

    void keeps_unknown_keys_and_their_order()
    {
        TempHome home;
        qputenv("LOCALAPPDATA", home.filePath("local").toUtf8());
        const QString file = home.filePath("local/Tidyfold/tidyfold_settings.json");
        // The input is compact on a single line, so the save has to reformat all of it while it
        // keeps every key, value and position.
        const QByteArray original =
            "{\"from_a_newer_version\": {\"y\": [1, {\"\xE6\x97\xA5\": \"\xC3\xA9\"}], \"x\": 2},"
            " \"sorting_preferences\": {\"b\": 1, \"a\": 2}, \"last_scan_root\": \"old\"}";
        QVERIFY(write_file(file, original));

        SettingsStore store(home.filePath("program"));
        store._load_settings();
        store.settings()["sorting_preferences"]["b"] = 10;   // replaced in place
        store.settings()["last_scan_root"] = "/new";        // replaced in place
        store.settings()["junk_scan_options"] = {{"k", 1}};  // appended
        QVERIFY(store._save_settings());

        const QByteArray expected =
            "{\r\n"
            "  \"from_a_newer_version\": {\r\n"
            "    \"y\": [\r\n"
            "      1,\r\n"
            "      {\r\n"
            "        \"\xE6\x97\xA5\": \"\xC3\xA9\"\r\n"
            "      }\r\n"
            "    ],\r\n"
            "    \"x\": 2\r\n"
            "  },\r\n"
            "  \"sorting_preferences\": {\r\n"
            "    \"b\": 10,\r\n"
            "    \"a\": 2\r\n"
            "  },\r\n"
            "  \"last_scan_root\": \"/new\",\r\n"
            "  \"junk_scan_options\": {\r\n"
            "    \"k\": 1\r\n"
            "  }\r\n"
            "}";
        QCOMPARE(read_all(file), expected);

        SettingsStore again(home.filePath("program"));
        // The record read back is compared with the one in memory. An ordered_json object compares
        // its members in sequence, so a changed key order would fail here as well. Numbers compare
        // by value, whether stored as signed or unsigned.
        QVERIFY(again._load_settings() == store.settings());
    }

    // What the file holds decides the record; a file that cannot be read is
    // renamed aside to "<file>.bad" (so the next save cannot lose it) and the
    // load says so, however deep or odd its content.
    void load_falls_back_to_an_empty_record_data()
    {
        // An empty QByteArray() means that no file is written at all, which differs from the row
        // with an empty file.
        QTest::addColumn<QByteArray>("content");  // "<dir>": a folder at the file's path
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("kept_aside");
        // The outer object counts as one level, so nested(256) is that object around 255 lists.
        const auto nested = [](int depth) {
            return "{\"a\": " + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
        };
        QTest::newRow("missing") << QByteArray() << "{}" << false;
        QTest::newRow("object") << QByteArray("{\"a\": [1]}") << "{\"a\":[1]}" << false;
        // This and the next three rows are valid JSON, but the record has to be an object, so they
        // are put aside like damaged files.
        QTest::newRow("list") << QByteArray("[1, 2]") << "{}" << true;
        QTest::newRow("text") << QByteArray("\"x\"") << "{}" << true;
        QTest::newRow("number") << QByteArray("3") << "{}" << true;
        QTest::newRow("null") << QByteArray("null") << "{}" << true;
        // nlohmann's parser skips a UTF-8 byte-order mark by itself, so refusing such a file is up
        // to the store.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\": 1}") << "{}" << true;
        // One bad value rejects the whole file: the readable "b" is not rescued into the record,
        // and the full content remains in the file put aside.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xFF\xFE\", \"b\": 2}") << "{}" << true;
        QTest::newRow("number out of range") << QByteArray("{\"a\": 1e400, \"b\": 2}") << "{}" << true;
        QTest::newRow("damaged") << QByteArray("{\"a\": 1,") << "{}" << true;
        QTest::newRow("nested 256 deep") << nested(256)
                                         << "{\"a\":" + QString(255, QLatin1Char('[')) + QString(255, QLatin1Char(']')) + "}"
                                         << false;
        // 256 levels load and 257 do not. The row with 100,000 must end the same way, and not by
        // running out of stack.
        QTest::newRow("nested 257 deep") << nested(257) << "{}" << true;
        QTest::newRow("nested 100000 deep") << nested(100000) << "{}" << true;
        // 300 brackets would pass the limit of 256 if they counted, but inside a text they are no
        // nesting. The escaped quote after them must not be taken for the end of the text.
        QTest::newRow("brackets inside a text") << QByteArray("{\"a\": \"" + QByteArray(300, '[') + "\\\"\"}")
                                                << "{\"a\":\"" + QString(300, QLatin1Char('[')) + "\\\"\"}" << false;
        // An empty file counts as no settings, not as damage: it gives an empty record, reports no
        // problem and stays in place.
        QTest::newRow("empty file") << QByteArray("") << "{}" << false;
        QTest::newRow("folder") << QByteArray("<dir>") << "{}" << false;
    }
    void load_falls_back_to_an_empty_record()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(bool, kept_aside);
        TempHome home;
        qputenv("LOCALAPPDATA", home.filePath("local").toUtf8());
        const QString file = home.filePath("local/Tidyfold/tidyfold_settings.json");
        // The row "missing" has a null array and falls through both branches, so nothing is
        // created at the path.
        if (content == "<dir>")
            QVERIFY(QDir().mkpath(file));
        else if (!content.isNull() || QTest::currentDataTag() == QByteArray("empty file"))
            QVERIFY(write_file(file, content));
        SettingsStore store(home.filePath("program"));
        // dump() without arguments writes compact text, so the expected column has no spaces or
        // line breaks.
        QCOMPARE(QString::fromStdString(store._load_settings().dump()), expected);
        QCOMPARE(!store.load_problem().isEmpty(), kept_aside);
        if (kept_aside) {
            QCOMPARE(read_all(file + ".bad"), content);
            // The file was moved and not copied, which leaves its place free for the save below.
            QVERIFY(!QFileInfo::exists(file));
            QVERIFY2(store.load_problem().contains(file + ".bad"), qPrintable(store.load_problem()));
            // The defaults are saved in place and the kept file stays.
            store.settings()["b"] = 3;
            QVERIFY(store._save_settings());
            QCOMPARE(read_all(file), QByteArray("{\r\n  \"b\": 3\r\n}"));
            QCOMPARE(read_all(file + ".bad"), content);
        } else if (content != "<dir>" && !content.isNull()) {
            // A file that loaded well, or was empty, must not be touched by loading alone.
            QCOMPARE(read_all(file), content);
            QVERIFY(!QFileInfo::exists(file + ".bad"));
        }
    }

    // A second unreadable file never replaces the one kept before: it takes
    // the next number. When every name is taken the file stays where it is and
    // no save of the run replaces it.
    void unreadable_files_are_kept_with_numbers()
    {
        TempHome home;
        qputenv("LOCALAPPDATA", home.filePath("local").toUtf8());
        const QString file = home.filePath("local/Tidyfold/tidyfold_settings.json");
        // Each round uses a new store, as separate runs of the program would. The first file goes
        // to ".bad" and the second, finding that name taken, to ".bad.2".
        for (const QByteArray &content : {QByteArray("{\"first\": 1e400}"), QByteArray("{\"second\": ")}) {
            QVERIFY(write_file(file, content));
            SettingsStore store;
            store._load_settings();
            QVERIFY(!store.load_problem().isEmpty());
        }
        QCOMPARE(read_all(file + ".bad"), QByteArray("{\"first\": 1e400}"));
        QCOMPARE(read_all(file + ".bad.2"), QByteArray("{\"second\": "));

        // Together with ".bad" and ".bad.2" from above, this fills 1000 names, so the next
        // unreadable file finds none free.
        for (int n = 3; n <= 1000; ++n)
            QVERIFY(write_file(file + ".bad." + QString::number(n), "taken"));
        QVERIFY(write_file(file, "[1e999]"));
        SettingsStore store;
        store._load_settings();
        QVERIFY(!store.load_problem().isEmpty());
        store.settings()["a"] = 1;
        // The unreadable content is still at the settings path, so saving must fail or it would
        // overwrite the only copy.
        QVERIFY(!store._save_settings());
        QCOMPARE(read_all(file), QByteArray("[1e999]"));
        QCOMPARE(read_all(file + ".bad"), QByteArray("{\"first\": 1e400}"));
    }

    void locations_data()
    {
        QTest::addColumn<QString>("local");        // LOCALAPPDATA, relative to HOME ("" = unset)
        QTest::addColumn<bool>("file_in_the_way");  // a plain file where <local>/Tidyfold goes
        QTest::addColumn<QString>("expected");      // relative to HOME
        QTest::newRow("local app data") << "local" << false << "local/Tidyfold/tidyfold_settings.json";
        QTest::newRow("unset") << "" << false << "config/Tidyfold/tidyfold_settings.json";
        QTest::newRow("blanks") << "  " << false << "config/Tidyfold/tidyfold_settings.json";
        QTest::newRow("file in the way") << "local" << true << "config/Tidyfold/tidyfold_settings.json";
    }
    // The path is compared without saving anything, and its folder must exist by then, so a later
    // save does not have to create it.
    void locations()
    {
        QFETCH(QString, local);
        QFETCH(bool, file_in_the_way);
        QFETCH(QString, expected);
        TempHome home;
        if (!local.isEmpty())
            qputenv("LOCALAPPDATA", local.trimmed().isEmpty() ? local.toUtf8() : home.filePath(local).toUtf8());
        // A plain file at <home>/local/Tidyfold makes it impossible to create the folder there,
        // which must send the store to the config folder.
        if (file_in_the_way)
            QVERIFY(write_file(home.filePath(local + "/Tidyfold"), "x"));
        SettingsStore store(home.filePath("program"));
        QCOMPARE(store._settings_file(), home.filePath(expected));
        QVERIFY(QFileInfo(home.filePath(expected)).absoluteDir().exists());
    }

    // An old file is a source for reading only: the first save goes to the main location and
    // leaves the old bytes unchanged.
    void reads_an_older_file_in_the_program_folder_but_writes_the_main_one()
    {
        TempHome home;
        const QString legacy = home.filePath("program/tidyfold_settings.json");
        QVERIFY(write_file(legacy, "{\"last_scan_root\": \"/old\"}"));
        SettingsStore store(home.filePath("program"));
        QCOMPARE(QString::fromStdString(store._load_settings().value("last_scan_root", "")), QStringLiteral("/old"));
        QVERIFY(store._save_settings());
        QVERIFY(QFile::exists(home.filePath("config/Tidyfold/tidyfold_settings.json")));
        QCOMPARE(read_all(legacy), QByteArray("{\"last_scan_root\": \"/old\"}"));

        // Once the main file exists, the program-folder file is no longer read.
        store.settings()["last_scan_root"] = "/main";
        QVERIFY(store._save_settings());
        SettingsStore again(home.filePath("program"));
        QCOMPARE(QString::fromStdString(again._load_settings().value("last_scan_root", "")), QStringLiteral("/main"));
    }

    // Fails three saves for two different reasons and expects the handler to run for the first one
    // only.
    void a_failed_save_keeps_the_old_file_and_is_reported_once()
    {
        TempHome home;
        SettingsStore store(home.filePath("program"));
        const QString file = store._settings_file();
        QVERIFY(write_file(file, "{\"kept\": 1}"));
        store._load_settings();
        QStringList reported;
        // The handler keeps a reference to the local list, so the store must not call it after
        // this test returns; both end together here.
        store.set_first_save_failure_handler([&](const QString &e) { reported << e; });

        // nlohmann json accepts any bytes in a std::string and objects only when the text is
        // written out, so the error appears in the save and not on this line.
        store.settings()["bad"] = std::string("\xFF");  // not UTF-8: cannot be written
        QVERIFY(!store._save_settings());
        QVERIFY(!store._save_settings());
        // The failure must come before the settings file is touched, since its old content is
        // still complete.
        QCOMPARE(read_all(file), QByteArray("{\"kept\": 1}"));
        QVERIFY(!QFile::exists(file + ".tmp"));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(store.first_save_error(), reported.first());
        QVERIFY(store.first_save_error().contains(file));
        QVERIFY(store.settings().contains("bad"));  // the in-memory record is kept

        // A target that cannot be replaced (a folder in its place) fails the same way.
        store.settings().erase("bad");
        // "bad" is gone, so the record could be written again. The folder at the file's path, with
        // another one inside it, now makes the save fail at the last step, putting the file in
        // place.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + "/inside"));
        QVERIFY(!store._save_settings());
        QVERIFY(!QFile::exists(file + ".tmp"));
        // Still one report after the third failure, although its cause is a new one.
        QCOMPARE(reported.size(), 1);
    }

    void restores_the_saved_library_folder_data()
    {
        QTest::addColumn<QString>("stored");  // JSON text of last_scan_root; "@" is the home folder
        QTest::addColumn<QString>("set_to");  // what the window is handed ("" = nothing)
        QTest::addColumn<QString>("unreachable");  // the folder reported missing; "%" is the working folder
        // True in every row: restoring may ignore a stored value, but never removes the key.
        QTest::addColumn<bool>("key_kept");
        QTest::newRow("existing folder, trailing slash") << "\"@/Photos/\"" << "@/Photos" << "" << true;
        // The path is cleaned before use: "@//x/../Photos/." loses the doubled slash, the step
        // into x and back, and the final dot.
        QTest::newRow("dot segments and doubled slashes") << "\"@//x/../Photos/.\"" << "@/Photos" << "" << true;
        // Its drive may not be mounted yet: the choice stays, the window is told.
        QTest::newRow("folder not there") << "\"@/Gone\"" << "" << "@/Gone" << true;
        // For this row and the next four neither callback gets a path: an empty value means that
        // no folder was chosen, not that one is missing.
        QTest::newRow("empty text") << "\"\"" << "" << "" << true;
        QTest::newRow("blanks") << "\"   \"" << "" << "" << true;
        QTest::newRow("false") << "false" << "" << "" << true;
        QTest::newRow("zero") << "0" << "" << "" << true;
        QTest::newRow("empty list") << "[]" << "" << "" << true;
        // A number is taken as text, so 7 becomes the relative path "7". It is resolved against
        // the working folder and, not existing there, reported as missing.
        QTest::newRow("number") << "7" << "" << "%/7" << true;
    }
    void restores_the_saved_library_folder()
    {
        QFETCH(QString, stored);
        QFETCH(QString, set_to);
        QFETCH(QString, unreachable);
        QFETCH(bool, key_kept);
        TempHome home;
        QVERIFY(QDir().mkpath(home.filePath("Photos")));
        SettingsStore store(home.filePath("program"));
        // The column holds JSON text, so rows can store values that are not texts, such as false
        // or []. The home path is put in before parsing.
        store.settings()["last_scan_root"] = ordered_json::parse(stored.replace("@", home.path()).toStdString());
        QVERIFY(store._save_settings());
        // Both start empty, and an empty string equals the "" of the columns, so a callback that
        // is not called matches such a row.
        QString handed, missing;
        store._restore_saved_scan_root([&](const QString &p) { handed = p; },
                                       [&](const QString &p) { missing = p; });
        QCOMPARE(handed, set_to.replace("@", home.path()));
        QCOMPARE(missing, unreachable.replace("@", home.path()).replace("%", QDir::currentPath()));
        QCOMPARE(store.settings().contains("last_scan_root"), key_kept);
        // A new store reads the file again, which shows that the key is also kept on disk and not
        // just in the first store's record.
        SettingsStore reloaded(home.filePath("program"));
        QCOMPARE(reloaded._load_settings().contains("last_scan_root"), key_kept);
    }
};

TIDYFOLD_TEST_CLASS(SettingsTest);
#include "test_settings.moc"
