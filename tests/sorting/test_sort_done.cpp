/*
 * Checks the texts that report a finished run and the clean-up of empty folders. The text tests
 * read a JSON record with read_sort_done_result, pass the result to build_sort_done_texts and
 * compare the dashboard line, the box, the log and the safety lines. The folder tests build real
 * trees in temporary folders, collect paths with _sort_empty_folder_candidates and give them to
 * _delete_empty_sort_folders. The list is a snapshot, so the removal has to cope with a tree that
 * changed after the walk.
 */
#include "sorting/empty_folder_cleanup.h"
#include "sorting/sort_done_texts.h"
#include "support/bind_mount.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// Assigns the pairs one by one, so a repeated key keeps its last value. Starting from
// Json::object() makes an empty list give {} and not null.
Json record(std::initializer_list<std::pair<const std::string, Json>> extra)
{
    Json r = Json::object();
    for (const auto &[k, v] : extra)
        r[k] = v;
    return r;
}

}  // namespace

class SortDoneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dashboard_and_titles_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("line_start");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("recurring_log");
        QTest::addColumn<QString>("color");
        // With no keys at all the operation reads as a sort and every count as 0, so a partial
        // record still gives a full line.
        QTest::newRow("empty record") << "{}"
                                      << "Results: sorted | folder structure: Year / Month | media found: 0 | "
                                         "processed: 0 | already sorted: 0 | moved: 0 | junk excluded: 0"
                                      << "Sorting Complete" << "Recurring sorting completed" << "#2E7D32";
        QTest::newRow("stopped only") << R"({"cancelled":true})"
                                      << "Results: sorting stopped" << "Sorting Stopped" << "Recurring sorting stopped"
                                      << "#5D4037";
        QTest::newRow("compress stopped") << R"({"operation":"compress_only","cancelled":true})"
                                          << "Results: compression stopped | media found: 0 | processed: 0 | "
                                             "compressed: 0 | skipped by rule: 0 | kept original: 0 | space saved: 0 B"
                                          << "Compression Stopped" << "Recurring compression stopped" << "#5D4037";
        // A failure changes the dashboard, the log and the color, while the box title still
        // follows the cancelled flag alone. The log line here also carries counts, with errors
        // taken from the record.
        QTest::newRow("failed recurring")
            << R"({"operation":"sort","worker_failed":true,"errors":1,"recurring_run":true})"
            << "Results: sorting failed" << "Sorting Complete"
            << "Recurring sorting failed: processed 0, protected/skipped 0, errors 1, time 0 seconds." << "#B00020";
        // With both flags set, the failure decides the dashboard and the color, and the stop
        // decides the title and the log.
        QTest::newRow("failed and stopped") << R"({"worker_failed":true,"cancelled":true,"recurring_run":true})"
                                            << "Results: sorting failed" << "Sorting Stopped"
                                            << "Recurring sorting stopped" << "#B00020";
        // 2048 bytes are shown as 2.0 KB. Switching the skip on changes the label from "already
        // sorted" to "skipped already sorted", and switching compression on adds the four
        // compression parts at the end.
        QTest::newRow("compression on")
            << R"({"compression_enabled":true,"compressed":2,"compression_space_saved":2048,"skip_already_sorted_enabled":true,"skipped_already_sorted":4})"
            << "Results: sorted | folder structure: Year / Month | media found: 0 | processed: 0 | skipped already "
               "sorted: 4 | moved: 0 | compressed: 2 | skipped by rule: 0 | kept original: 0 | space saved: 2.0 KB"
            << "Sorting Complete" << "Recurring sorting completed" << "#2E7D32";
    }
    void dashboard_and_titles()
    {
        QFETCH(QString, record);
        QFETCH(QString, line_start);
        QFETCH(QString, title);
        QFETCH(QString, recurring_log);
        QFETCH(QString, color);
        const SortDoneTexts t =
            build_sort_done_texts(read_sort_done_result(Json::parse(record.toStdString()), "/lib"));
        // Only the start is compared, because further parts may follow; the whole line is printed
        // when the check fails.
        QVERIFY2(t.dashboard_line.startsWith(line_start), qPrintable(t.dashboard_line));
        QCOMPARE(t.box_title, title);
        QVERIFY2(t.recurring_log.startsWith(recurring_log), qPrintable(t.recurring_log));
        QCOMPARE(t.recurring_color, color);
    }

    void recurring_line_carries_protected_part_and_safety_report()
    {
        // The counts 3 and 1 add up to the 4 skipped files. b-reason comes first and has the
        // larger count, yet the expected text begins with A-reason, so the reasons are ordered by
        // name.
        Json r = record({{"recurring_run", true},
                         {"protected_skipped", 4},
                         {"protected_skip_reasons", {{"b-reason", 3}, {"A-reason", 1}}}});
        // Twelve entries go in: a string that is not a record, then /p/0 to /p/10. The string must
        // give no line, and the list is cut short.
        Json examples = Json::array();
        examples.push_back("not a record");
        for (int i = 0; i < 11; ++i)
            examples.push_back({{"path", "/p/" + std::to_string(i)}, {"reason", "busy"}});
        r["protected_skip_examples"] = examples;
        const SortDoneTexts t = build_sort_done_texts(read_sort_done_result(r, ""));
        QVERIFY(t.dashboard_line.endsWith(" | protected/skipped: 4"));
        QCOMPARE(t.safety_lines.first(),
                 QString("Recurring safety check left 4 file(s) untouched. A-reason: 1; b-reason: 3"));
        // One heading line and seven examples, although eleven usable records were given.
        QCOMPARE(t.safety_lines.size(), 1 + 7);
        QCOMPARE(t.safety_lines[1], QString("Skipped safely: /p/0 | busy"));
    }

    void summary_box_lines()
    {
        // 61.0 seconds become "1m 1s". The counts left out, such as the already sorted one, read
        // as 0.
        const Json r = record({{"media_found", 5}, {"scanned", 5}, {"moved", 3}, {"errors", 2},
                               {"first_error", "disk full"}, {"elapsed_seconds", 61.0}});
        const SortDoneTexts t = build_sort_done_texts(read_sort_done_result(r, ""));
        // Splitting into lines makes contains() match whole lines, so "Moved: 3" could not be
        // satisfied by "Moved: 31".
        const QStringList lines = t.box_text.split('\n');
        QCOMPARE(lines.first(), QString("Folder structure: Year / Month"));
        QVERIFY(lines.contains("Already in correct folder: 0"));
        QVERIFY(lines.contains("Moved: 3"));
        QVERIFY(lines.contains("Time taken: 1m 1s"));
        // The record does not switch compression on, so the line is left out and not shown with a
        // 0.
        QVERIFY(!lines.contains("Compressed: 0"));
        QVERIFY(lines.last().contains("disk full"));
    }

    void names_left_alone_are_reported_only_when_some()
    {
        const SortDoneTexts none = build_sort_done_texts(read_sort_done_result(record({{"root", "/lib"}}), ""));
        QVERIFY(none.left_alone_lines.isEmpty());
        QVERIFY(!none.box_text.contains("Left alone"));
        // The doubled backslash puts the four characters \xFF into the name, a printable escape
        // and not the raw byte.
        const Json r = record({{"root", "/lib"}, {"undecodable_names", Json::array({"/lib/a\\xFF.jpg", "/lib/b\\xFE"})}});
        const SortDoneTexts some = build_sort_done_texts(read_sort_done_result(r, ""));
        QCOMPARE(some.left_alone_lines, (QStringList{"Left alone, name is not valid UTF-8: 2 file(s) or folder(s)",
                                                     "Left alone: /lib/a\\xFF.jpg", "Left alone: /lib/b\\xFE"}));
        // The box gives the names without their folder, while the log lines above give the full
        // paths.
        QVERIFY(some.box_text.split('\n').contains("Left alone (name is not valid UTF-8): 2 (a\\xFF.jpg, b\\xFE)"));
    }

    void empty_folder_offer_candidates()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QDir(root).mkpath("2019/March/Trip");
        QDir(root).mkpath("kept");
        // A hidden file counts as content, so "kept" must not be offered.
        tidyfold::testing::write_file(root + "/kept/.hidden", "x");
        // The folders of the trash are not offered, but "trashy", which holds nothing else, is.
        QDir(root).mkpath("trashy/.Trash-1000/files");
        const QStringList found = _sort_empty_folder_candidates(root);
        // Children come before their parents: Trip has to be gone before March can be empty, and
        // March before 2019.
        QCOMPARE(found, (QStringList{root + "/2019/March/Trip", root + "/2019/March", root + "/2019",
                                     root + "/trashy"}));
        // A file created between the walk and the removal keeps its folder.
        tidyfold::testing::write_file(root + "/2019/March/late.jpg", "x");
        // Five paths go in and only four are counted below: /elsewhere lies outside root and adds
        // to neither number.
        const auto [deleted, failed] = _delete_empty_sort_folders(root, found + QStringList{"/elsewhere"});
        QCOMPARE(deleted, 1);
        QCOMPARE(failed, 3);  // March holds the new file, so 2019 stays too; trashy holds a trash folder
        QVERIFY(QFileInfo::exists(root + "/2019/March/late.jpg"));
        QVERIFY(!QFileInfo::exists(root + "/2019/March/Trip"));
        QVERIFY(_sort_empty_folder_candidates(root + "/missing").isEmpty());
    }

    // A folder reached twice (the library bind-mounted below itself) is walked
    // once, and the folder holding the second name is not offered.
    void folder_reached_twice_is_walked_once()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("empty"));
        QVERIFY(QDir(root).mkpath("holder/loop"));
        // Declared after dir, so it is destroyed before the temporary folder is.
        const tidyfold::testing::BindMount mount(root, root + "/holder/loop");
        if (!mount.mounted())
            QSKIP(qPrintable(mount.why_not()));
        // Neither holder nor holder/loop may appear. Without the check for a folder already seen,
        // the paths would repeat below the loop.
        QCOMPARE(_sort_empty_folder_candidates(root), QStringList{root + "/empty"});
    }

    // The empty folders of a trash inside the library (a library at a mount
    // point or at the home folder) are never offered or removed: every trash
    // the catalog skips is skipped here too.
    void trash_folders_are_never_emptied_data()
    {
        QTest::addColumn<QString>("trash");
        QTest::newRow("top-level trash") << ".Trash-1000/files";
        QTest::newRow("shared top-level trash") << ".Trash/1000/info";
        QTest::newRow("home trash") << "home/.local/share/Trash/files";
        // This row fits the XDG_DATA_HOME value that the test sets to the "data" folder of the
        // library.
        QTest::newRow("trash of XDG_DATA_HOME") << "data/Trash/info";
        QTest::newRow("Windows recycle bin") << "$RECYCLE.BIN/S-1-5";
    }
    void trash_folders_are_never_emptied()
    {
        QFETCH(QString, trash);
        tidyfold::testing::TempHome home;
        const QString root = home.filePath("library");
        // Set for each row, so the home trash row also shows that .local/share/Trash is recognised
        // while the variable points elsewhere.
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        QVERIFY(QDir(root).mkpath(trash));
        // An ordinary empty folder as a control: without it, a walk that found nothing at all
        // would pass.
        QVERIFY(QDir(root).mkpath("2020/May"));
        const QStringList found = _sort_empty_folder_candidates(root);
        QVERIFY(found.contains(root + "/2020/May"));
        QVERIFY(!found.contains(root + "/" + trash));
        _delete_empty_sort_folders(root, found);
        QVERIFY(QFileInfo(root + "/" + trash).isDir());
        // 2020 can only go after May, so this shows that the removal did run and worked upwards.
        QVERIFY(!QFileInfo::exists(root + "/2020"));
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// below it.
TIDYFOLD_TEST_CLASS(SortDoneTest);
#include "test_sort_done.moc"
