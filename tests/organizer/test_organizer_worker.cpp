/*
 * Runs the whole worker over real files in a temporary library and checks where each file ends up,
 * what is counted and what is reported. Many tests replace the move_file hook: it causes an event
 * at a chosen move, such as a stop, a planted file or a folder swapped for a link, and then calls
 * the real platform move. The disk thus changes in the middle of a run at a known point. The rest
 * cover leftovers, duplicates, odd names and the catalog. The tests use POSIX calls, and those
 * with bind mounts are skipped where mounting fails.
 */
#include "organizer_fixture.h"
#include "catalog/scan_catalog.h"
#include "organizer/organizer_done_texts.h"
#include "platform/safe_move.h"
#include "platform/safe_move_leftovers.h"
#include "support/test_main.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace tidyfold;
using tidyfold::testing::OrganizerFixture;

namespace {

const QDate MARCH_14(2024, 3, 14);
const QDate MARCH_20(2024, 3, 20);
// 14 March also lies in MARCH while 20 March does not match ON_14. A file of the 14th can
// therefore go to either row, and the order of the rows decides.
const DateFilterSpec ON_14 = DateFilterSpec::single(MARCH_14);
const DateFilterSpec MARCH = DateFilterSpec::range(QDate(2024, 3, 1), QDate(2024, 3, 31));

// Gives a file modification and access times `seconds` ago.
bool age(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    // With the no-follow flag a link's own times are set and not those of the file it names. False
    // means the times were not changed, so callers verify the result.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file that cannot be opened gives the same empty array as an empty file. Comparing with content
// that is not empty catches both.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Unmounts a bind mount made by a test, whatever the test's outcome.
struct BindMount {
    QString at;
    // Stays false when mount fails, for instance for lack of rights. The test then skips, and the
    // destructor leaves things alone.
    bool ok = false;
    BindMount(const QString &from, const QString &to) : at(to)
    {
        ok = QProcess::execute("mount", {"--bind", from, to}) == 0;
    }
    // Declare the mount after the fixture: locals are destroyed in reverse order, so the unmount
    // comes before the fixture deletes its temporary folder. The other way round, the deletion
    // would meet a mount that is still in place.
    ~BindMount()
    {
        if (ok)
            QProcess::execute("umount", {at});
    }
};

}  // namespace

class OrganizerWorkerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_matching_row_wins_and_targets_are_left_out()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("sub/b.mov", MARCH_20);
        fx.add("sub/deeper/c.txt", QDate(2023, 1, 1));
        fx.add("Day/already.jpg", MARCH_14);      // lay in a target before the run
        fx.add("Month/old.jpg", MARCH_20);
        // The recycle bin is left out although its file has a matching date, whereas the hidden
        // file below is an ordinary candidate and moves in row 3.
        fx.add("$RECYCLE.BIN/binned.jpg", MARCH_14);
        fx.add(".hidden.jpg", MARCH_20);
        QVERIFY(QFile::link(fx.outside, fx.at("link-out")));
        QFile out(fx.outside + "/far.jpg");
        out.open(QIODevice::WriteOnly);
        out.close();
        // With this date far.jpg would match row 1, so a walk that followed link-out would show up
        // as a moved file.
        fx.days.insert("far.jpg", MARCH_14);
        // A pipe is no regular file and must not even be counted: it would raise the first row's
        // four scanned files to five.
        QVERIFY(::mkfifo(QFile::encodeName(fx.at("sub/pipe.jpg")).constData(), 0600) == 0);

        const OrganizerRunResult r =
            fx.run({fx.rule(1, "Day", ON_14), fx.rule(2, "Empty", DateFilterSpec::single(QDate(1999, 1, 1))),
                    fx.rule(3, "Month", MARCH)},
                   fx.services());
        QCOMPARE(fx.files(), (QStringList{"$RECYCLE.BIN/binned.jpg", "Day/a.jpg", "Day/already.jpg", "Month/.hidden.jpg",
                                          "Month/b.mov", "Month/old.jpg", "sub/deeper/c.txt", "sub/pipe.jpg"}));
        QVERIFY(QFileInfo::exists(fx.outside + "/far.jpg"));
        QVERIFY(QFileInfo(fx.at("Empty")).isDir());  // every target exists after the run
        QVERIFY(!r.cancelled);
        QCOMPARE(r.filter_summary, "3 Organizer row(s)");
        QCOMPARE(r.rule_results.size(), 3);
        // Row 1 sees four files; row 2 the three left; row 3 as well.
        QCOMPARE(r.rule_results[0].scanned, 4);
        QCOMPARE(r.rule_results[0].moved, 1);
        QCOMPARE(r.rule_results[1].scanned, 3);
        QCOMPARE(r.rule_results[1].matched, 0);
        QCOMPARE(r.rule_results[2].matched, 2);
        QCOMPARE(r.rule_results[2].moved, 2);
        QCOMPARE(r.rule_results[2].target, fx.at("Month"));
        QCOMPARE(r.rule_results[2].filter_summary, "File date: 2024-03-01 to 2024-03-31");
        // The total adds up the rows' own walks, 4 + 3 + 3, so a file left behind is counted again
        // in each later row.
        QCOMPARE(r.scanned, 10);
        QCOMPARE(r.matched, 3);
        QCOMPARE(r.moved, 3);
        QCOMPARE(r.errors, 0);
        // Each unchanged file's date is read once for all rows.
        QCOMPARE(fx.day_reads, 4);
    }

    // No file matches, so the moved count stays at 0. Rows report at the first file, the 50th and
    // the 100th; the percentages come from 10.85, 52.5 and 95, the middle one rounded to the even
    // 52.
    void statuses_follow_the_run()
    {
        OrganizerFixture fx;
        for (int i = 0; i < 100; ++i)
            fx.add(QString("f%1.jpg").arg(i), QDate(2020, 1, 1));
        fx.run({fx.rule(1, "T", ON_14)}, fx.services());
        QList<QPair<QString, int>> expected{{"Organizer preparing file list...", 2},
                                            {"Organizer preparing: 100 file(s) found", 2},
                                            {"Organizer row 1: 1 scanned, 0 moved", 11},
                                            {"Organizer row 1: 50 scanned, 0 moved", 52},
                                            {"Organizer row 1: 100 scanned, 0 moved", 95}};
        QCOMPARE(fx.statuses, expected);
    }

    // A file that already lies in a target is not part of the list, so this library counts as
    // empty. The run ends before its first row, which is why there are no row results although the
    // summary still counts both rows.
    void empty_library()
    {
        OrganizerFixture fx;
        fx.add("T/kept.jpg", MARCH_14);
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14), fx.rule(2, "U", ON_14)}, fx.services());
        QCOMPARE(fx.statuses.last(), (QPair<QString, int>("Organizer complete: no files found", 95)));
        QVERIFY(!r.cancelled);
        QCOMPARE(r.scanned, 0);
        QVERIFY(r.rule_results.isEmpty());
        QCOMPARE(r.filter_summary, "2 Organizer row(s)");
    }

    void stop_while_counting()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        const CancelEvent cancel = make_cancel_event();
        OrganizerServices s = fx.services();
        // Sets the stop at the first status report, which comes while the file list is being
        // prepared and before any row starts. The target folders must be there all the same.
        s.status = [&](const QString &, int) { cancel->set(); };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14), fx.rule(2, "U", ON_14)}, s, cancel);
        QVERIFY(r.cancelled);
        QCOMPARE(r.scanned, 0);
        QVERIFY(r.rule_results.isEmpty());
        QVERIFY(QFileInfo(fx.at("U")).isDir());
        QVERIFY(QFileInfo::exists(fx.at("a.jpg")));
    }

    void stop_during_the_second_row()
    {
        OrganizerFixture fx;
        // f0 and f1 are dated 14 March and go to T in row 1. The other four are left for row 2,
        // which moves two of them before it stops.
        for (int i = 0; i < 6; ++i)
            fx.add(QString("f%1.jpg").arg(i), i < 2 ? MARCH_14 : MARCH_20);
        const CancelEvent cancel = make_cancel_event();
        OrganizerServices s = fx.services();
        // Stop right after row 2's second move.
        int moves = 0;
        s.move_file = [&](const platform::FileInFolder &from, const platform::FolderBelowRoot &folder, const QString &name) {
            // The folder test comes first, so moves into T do not advance the counter. The stop is
            // set just before the move is made, and that move still completes and counts.
            if (folder.path().endsWith("/U") && ++moves == 2)
                cancel->set();
            return platform::move_file_no_replace_between(from, folder, name);
        };
        const OrganizerRunResult r =
            fx.run({fx.rule(1, "T", ON_14), fx.rule(2, "U", MARCH), fx.rule(3, "V", MARCH)}, s, cancel);
        QVERIFY(r.cancelled);
        QCOMPARE(r.rule_results.size(), 2);
        QCOMPARE(r.rule_results[0].moved, 2);
        QCOMPARE(r.rule_results[1].moved, 2);
        QCOMPARE(r.rule_results[1].scanned, 2);  // the walk stopped before its third file
        QCOMPARE(r.moved, 4);
        // Row 3 never starts and has no result, but its folder was made before the rows began.
        QVERIFY(QFileInfo(fx.at("V")).isDir());
        QVERIFY(QDir(fx.at("V")).isEmpty());
        // Moved files have paths beginning with T/ or U/, so the pattern finds only the two still
        // at the top of the library.
        QCOMPARE(fx.files().filter(QRegularExpression("^f")).size(), 2);
    }

    void move_errors_are_counted_and_the_run_goes_on()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("b.jpg", MARCH_14);
        fx.add("c.jpg", MARCH_14);
        fx.add("T/b.jpg", QDate(), "theirs");
        OrganizerServices s = fx.services();
        // Makes the clash happen once, for b.jpg. T/b.jpg is taken from the start, so the worker
        // has already settled on "b (2).jpg", and that is the name planted here.
        bool planted = false;
        s.move_file = [&](const platform::FileInFolder &from, const platform::FolderBelowRoot &folder, const QString &name) {
            const QString to = folder.path() + "/" + name;
            // Another program takes the free name between the test and the move.
            if (!planted && from.path.endsWith("/b.jpg")) {
                planted = true;
                // The file is closed at the end of this block, which puts "late" on the disk
                // before the real move is tried.
                QFile theirs(to);
                theirs.open(QIODevice::WriteOnly);
                theirs.write("late");
            }
            return platform::move_file_no_replace_between(from, folder, name);
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QCOMPARE(r.errors, 1);
        QCOMPARE(r.rule_results[0].errors, 1);
        QVERIFY(r.first_error.contains("already exists"));
        QCOMPARE(r.moved, 2);
        // The failed move costs nobody a file: b.jpg is still in the library, and both files of
        // the other program are intact. c.jpg shows that the run went on after the error.
        QCOMPARE(fx.files(), (QStringList{"T/a.jpg", "T/b (2).jpg", "T/b.jpg", "T/c.jpg", "b.jpg"}));
        QFile late(fx.at("T/b (2).jpg"));
        late.open(QIODevice::ReadOnly);
        QCOMPARE(late.readAll(), QByteArray("late"));
    }

    void move_across_file_systems_keeps_times_and_mode()
    {
        OrganizerFixture fx;
        const QString src = fx.add("clip.mp4", MARCH_14, QByteArray(200000, 'v'));
        QVERIFY(::chmod(QFile::encodeName(src).constData(), 0640) == 0);
        // The access time comes first and the modification time second. They differ so that a copy
        // which mixed them up would be noticed.
        const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0) == 0);
        OrganizerServices s = fx.services();
        // Calls the copying move directly, so the test covers copy and removal without needing a
        // second file system.
        s.move_file = [](const platform::FileInFolder &from, const platform::FolderBelowRoot &folder, const QString &name) {
            return platform::move_file_across_file_systems_between(from, folder, name);
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QCOMPARE(r.moved, 1);
        QVERIFY(!QFileInfo::exists(src));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(fx.at("T/clip.mp4")).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, 0640u);
        QCOMPARE(st.st_mtim.tv_sec, 1500000000);
        QCOMPARE(st.st_mtim.tv_nsec, 987654321);
        QCOMPARE(st.st_atim.tv_sec, 1600000000);
        QCOMPARE(st.st_size, 200000);
        // The single entry also shows that no temporary part file is left behind in the target.
        QCOMPARE(fx.files(), QStringList{"T/clip.mp4"});
    }

    void target_spelled_otherwise_is_left_out()
    {
        // Another name for the target folder (a bind mount here; a differently
        // cased name on a case-insensitive file system) is the target itself.
        OrganizerFixture fx;
        fx.add("Trips/a.jpg", MARCH_14);
        fx.folder("alias");
        BindMount mount(fx.at("Trips"), fx.at("alias"));
        if (!mount.ok)
            QSKIP("cannot bind-mount here");
        // Judged by path alone, alias/a.jpg would look like a file outside the target. It would be
        // moved into the folder it is already in, under a numbered name, and the count below would
        // be 2.
        fx.add("b.jpg", MARCH_14);
        const OrganizerRunResult r = fx.run({fx.rule(1, "Trips", ON_14)}, fx.services());
        QCOMPARE(r.moved, 1);
        QCOMPARE(r.errors, 0);
        QCOMPARE(QDir(fx.at("Trips")).entryList(QDir::Files), (QStringList{"a.jpg", "b.jpg"}));
    }

    // The library bind-mounted below itself is walked once: each file is
    // looked at under its first name only.
    void folder_reached_twice_is_walked_once()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_20);
        fx.add("sub/b.jpg", MARCH_14);
        // The mount point has to exist before the library is bound onto it. Through it a.jpg and
        // sub/b.jpg appear a second time, so a walk that went in could count more than the two
        // files.
        QVERIFY(QDir().mkpath(fx.at("sub/loop")));
        BindMount mount(fx.root, fx.at("sub/loop"));
        if (!mount.ok)
            QSKIP("cannot bind-mount here");
        const OrganizerRunResult r = fx.run({fx.rule(1, "Day", ON_14)}, fx.services());
        QCOMPARE(r.scanned, 2);
        QCOMPARE(r.moved, 1);
        QCOMPARE(r.errors, 0);
        QVERIFY(QFileInfo::exists(fx.at("Day/b.jpg")));
    }

    void a_link_in_the_way_is_the_rows_error()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("b.jpg", MARCH_20);
        // Out itself is the link, and the target is a folder below it. Checking just the last part
        // of the path would miss this, because Out/Trip does not exist yet.
        QVERIFY(QFile::link(fx.outside, fx.at("Out")));
        const OrganizerRunResult r =
            fx.run({fx.rule(1, "Out/Trip", ON_14), fx.rule(2, "March", MARCH)}, fx.services());
        QCOMPARE(r.rule_results[0].errors, 1);
        QVERIFY(r.first_error.contains(fx.at("Out")));
        // a.jpg matches both rows. As row 1 failed and left it in place, row 2 picks it up along
        // with b.jpg.
        QCOMPARE(r.rule_results[1].moved, 2);
        QVERIFY(QDir(fx.outside).isEmpty());  // nothing made or moved through the link
    }

    void a_target_swapped_for_a_link_during_the_run_is_not_followed()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("b.jpg", MARCH_14);
        OrganizerServices s = fx.services();
        bool swapped = false;
        int moves = 0;
        s.move_file = [&](const platform::FileInFolder &from, const platform::FolderBelowRoot &folder, const QString &name) {
            // After the first move another program puts a link to outside in the target's place.
            if (++moves == 2)
                swapped = QDir().rename(fx.at("T"), fx.at("T-moved")) && QFile::link(fx.outside, fx.at("T"));
            return platform::move_file_no_replace_between(from, folder, name);
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QVERIFY(swapped);
        QCOMPARE(r.moved, 2);
        QVERIFY(QDir(fx.outside).isEmpty());
        // The second file follows the real folder to its new name. A move that looked up the path
        // T again would have put it in the folder outside.
        QCOMPARE(QDir(fx.at("T-moved")).entryList(QDir::Files), (QStringList{"a.jpg", "b.jpg"}));
    }

    // A library folder replaced by a link to a folder outside, before the walk
    // reaches it or while its files are being moved: nothing outside is ever
    // moved in, and the library's own files move from where they really are.
    void a_folder_swapped_for_a_link_during_the_run_is_not_followed_data()
    {
        // Names the file whose move triggers the swap. With a.jpg the walk has not yet entered sub
        // and then finds a link there, so b1 and b2 stay. With b1.jpg it is already inside, and
        // both files still move out of the renamed folder. This relies on files at the top being
        // handled before the subfolders.
        QTest::addColumn<QString>("swap_at");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the walk enters it")
            << "a.jpg" << QStringList{"T/a.jpg", "sub-moved/b1.jpg", "sub-moved/b2.jpg"};
        QTest::newRow("while its files move")
            << "b1.jpg" << QStringList{"T/a.jpg", "T/b1.jpg", "T/b2.jpg"};
    }
    void a_folder_swapped_for_a_link_during_the_run_is_not_followed()
    {
        QFETCH(QString, swap_at);
        QFETCH(QStringList, expected);
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("sub/b1.jpg", MARCH_14);
        fx.add("sub/b2.jpg", MARCH_14);
        // These files carry a matching date, so each of them would be moved if the walk went
        // through the link.
        for (const QString name : {"o1.jpg", "o2.jpg", "o3.jpg"}) {
            QFile f(fx.outside + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            fx.days.insert(name, MARCH_14);
        }
        OrganizerServices s = fx.services();
        bool swapped = false;
        s.move_file = [&](const platform::FileInFolder &from, const platform::FolderBelowRoot &folder,
                          const QString &name) {
            if (!swapped && from.path.endsWith("/" + swap_at))
                swapped = QDir().rename(fx.at("sub"), fx.at("sub-moved")) && QFile::link(fx.outside, fx.at("sub"));
            return platform::move_file_no_replace_between(from, folder, name);
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QVERIFY(swapped);
        QCOMPARE(r.errors, 0);
        QCOMPARE(QDir(fx.outside).entryList(QDir::Files), (QStringList{"o1.jpg", "o2.jpg", "o3.jpg"}));
        // files() does not enter the link either, so the files outside cannot turn up in this
        // list.
        QCOMPARE(fx.files(), expected);
        QVERIFY(QFileInfo(fx.at("sub")).isSymLink());
    }

    // Temporary files of a killed run in a target go when older than the run's
    // start; a fresh one (a run still writing it), near names and a leftover
    // in a folder the run only moves from stay, and no temporary is moved.
    void leftovers_in_the_targets_are_swept()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        const QStringList gone{fx.add("T/.tidyfold-x.tidyfold-part", {}, ""),
                               fx.add("T/.tidyfold-9z.tidyfold-part", {}, "half a copy")};
        QVERIFY(age(gone[0], 3 * 3600));
        QVERIFY(age(gone[1], 10 * 60));  // older than the run, however young
        // In this order: one that is never aged, one with a capital letter in its middle part, one
        // without the leading part, and one in the library folder, which is no target.
        const QStringList kept{fx.add("T/.tidyfold-fresh1.tidyfold-part", {}, ""),
                               fx.add("T/.tidyfold-Ab.tidyfold-part", {}, "mine"),
                               fx.add("T/x.tidyfold-part", {}, "mine"),
                               fx.add(".tidyfold-src.tidyfold-part", {}, "from a run in the library")};
        // Starts at 1 because the first file has to stay fresh. The others are old enough to go by
        // age, so it must be their name or place that keeps them.
        for (qsizetype i = 1; i < kept.size(); ++i)
            QVERIFY(age(kept[i], 3 * 3600));
        // A default filter takes a file of any date. The old temporary in the library folder would
        // therefore be moved if it were a candidate; a scanned count of 1 shows that it is not.
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", DateFilterSpec())}, fx.services());
        QCOMPARE(r.scanned, 1);
        QCOMPARE(r.moved, 1);
        for (const QString &path : gone)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }

    // The move across file systems clears its target's leftovers too, for any
    // caller; with no run going only those an hour old count.
    void the_move_across_file_systems_sweeps_its_target()
    {
        OrganizerFixture fx;
        const QString src = fx.add("a.jpg", MARCH_14, "picture");
        const QString old_one = fx.add("U/.tidyfold-k1.tidyfold-part", {}, "");
        const QString young = fx.add("U/.tidyfold-k2.tidyfold-part", {}, "");
        // The two ages lie on either side of the one-hour limit.
        QVERIFY(age(old_one, 2 * 3600));
        QVERIFY(age(young, 10 * 60));
        const platform::MoveResult moved = platform::move_file_across_file_systems(src, fx.at("U/a.jpg"));
        QVERIFY2(moved.ok, qPrintable(moved.error));
        QVERIFY(!QFileInfo::exists(old_one));
        QVERIFY(QFileInfo::exists(young));
        QCOMPARE(read_all(fx.at("U/a.jpg")), QByteArray("picture"));
        QVERIFY(!QFileInfo::exists(src));
    }

    // A move across file systems killed between placing its verified copy and
    // removing the original leaves both: the next run sends the original to
    // the trash rather than adding a numbered copy. A same-sized other file
    // and a link to the original are no such copy.
    void a_copy_already_in_the_target_sends_the_original_to_the_trash()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14, "same bytes");
        fx.add("T/a.jpg", {}, "same bytes");
        // Equal in size but not in bytes, so the contents have to be compared; b.jpg then moves
        // under a numbered name.
        fx.add("b.jpg", MARCH_14, "bbbb");
        fx.add("T/b.jpg", {}, "BBBB");
        fx.add("c.jpg", MARCH_14, "cc");
        fx.add("T/c.jpg", {}, "other");
        fx.add("T/c (2).jpg", {}, "cc");  // placed under the free name of its run
        fx.add("d.jpg", MARCH_14, "dd");
        // Read through the link, the bytes would be the same, because they are those of d.jpg
        // itself. Sending d.jpg to the trash would take away the only copy and leave a dangling
        // link.
        QVERIFY(QFile::link(fx.at("d.jpg"), fx.at("T/d.jpg")));
        OrganizerServices s = fx.services();
        QStringList trashed;
        // Moves the file to the outside folder in place of a real trash, so the original leaves
        // the library as the worker expects.
        s.send_to_trash = [&](const QString &path) {
            trashed << path;
            QVERIFY(QFile::rename(path, fx.outside + "/" + QFileInfo(path).fileName()));
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QCOMPARE(r.errors, 0);
        // Counts all four originals, including the two that went to the trash.
        QCOMPARE(r.moved, 4);
        QCOMPARE(r.same_content_trashed, 2);
        QVERIFY(_organizer_done_texts(r).message.contains(
            "\nAlready in the target with the same content, sent to the Trash: 2"));
        QCOMPARE(trashed, (QStringList{fx.at("a.jpg"), fx.at("c.jpg")}));
        QCOMPARE(fx.files(), (QStringList{"T/a.jpg", "T/b (2).jpg", "T/b.jpg", "T/c (2).jpg", "T/c.jpg",
                                          "T/d (2).jpg", "T/d.jpg"}));
        QCOMPARE(read_all(fx.at("T/b (2).jpg")), QByteArray("bbbb"));
        QCOMPARE(read_all(fx.at("T/d (2).jpg")), QByteArray("dd"));
        QVERIFY(QFileInfo(fx.at("T/d.jpg")).isSymLink());
    }

    // Many files of one name in one run: each one checks the free number the
    // run has reached and the taken names of its size, and a copy moved in
    // earlier in the run, or already there under a number, is still found.
    void files_of_one_name_keep_their_numbers_and_copies()
    {
        OrganizerFixture fx;
        fx.add("T/a.jpg", {}, "x-x");
        fx.add("T/a (2).jpg", {}, "y-y");
        // All but the last are three bytes long, like the two files already there, so size cannot
        // tell them apart. Taken in order, zzz becomes number 3, www number 4 and vv number 5,
        // while y-y, the second zzz, x-x and the second www are copies: four trashed and three
        // placed.
        const QList<QByteArray> incoming{"zzz", "y-y", "zzz", "www", "x-x", "www", "vv"};
        for (int i = 0; i < incoming.size(); ++i)
            fx.add(QStringLiteral("card%1/a.jpg").arg(i), MARCH_14, incoming[i]);
        OrganizerServices s = fx.services();
        int trashed = 0;
        s.send_to_trash = [&](const QString &path) {
            ++trashed;
            // Every file here is called a.jpg and QFile::rename does not overwrite, so each one
            // needs a new name outside.
            QVERIFY(QFile::rename(path, fx.outside + QStringLiteral("/%1.jpg").arg(trashed)));
        };
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", ON_14)}, s);
        QCOMPARE(r.errors, 0);
        QCOMPARE(r.moved, 7);
        QCOMPARE(r.same_content_trashed, 4);
        QCOMPARE(fx.files(), (QStringList{"T/a (2).jpg", "T/a (3).jpg", "T/a (4).jpg", "T/a (5).jpg", "T/a.jpg"}));
        // Compared as a set, because which content gets which number depends on the order in which
        // the card folders are walked.
        QSet<QByteArray> kept;
        for (const QString &name : fx.files())
            kept.insert(read_all(fx.at(name)));
        QCOMPARE(kept, (QSet<QByteArray>{"x-x", "y-y", "zzz", "www", "vv"}));
    }

    // Links stay where they are (a moved relative link would dangle; a
    // dangling one has no date of its own), and names that are not valid
    // UTF-8 are left alone and named in the summary.
    void links_and_undecodable_names_are_left_alone()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        fx.add("deep/b.jpg", MARCH_14);
        QVERIFY(QFile::link("a.jpg", fx.at("rel-link.jpg")));
        QVERIFY(QFile::link("nowhere.jpg", fx.at("dangling.jpg")));
        const QByteArray root = QFile::encodeName(fx.root);
        // A QString could not carry these bytes unchanged, so the names are made as raw bytes with
        // POSIX calls. A hex escape takes in every hex digit that follows it, so the next
        // character must not be one; here it is a dot.
        const QByteArray bad_file = root + "/caf\xe9.jpg";
        const QByteArray bad_folder = root + "/d\xff";
        QVERIFY(::close(::open(bad_file.constData(), O_WRONLY | O_CREAT, 0600)) == 0);
        QVERIFY(::mkdir(bad_folder.constData(), 0700) == 0);
        QVERIFY(::close(::open((bad_folder + "/inner.jpg").constData(), O_WRONLY | O_CREAT, 0600)) == 0);
        // Qt cannot remove what it cannot name.
        const auto cleanup = qScopeGuard([&] {
            ::unlink(bad_file.constData());
            ::unlink((bad_folder + "/inner.jpg").constData());
            ::rmdir(bad_folder.constData());
        });
        fx.days.insert("inner.jpg", MARCH_14);
        // The filter takes any date, so only the rules about links and names can keep the other
        // entries out of the target.
        const OrganizerRunResult r = fx.run({fx.rule(1, "T", DateFilterSpec())}, fx.services());
        QCOMPARE(r.errors, 0);
        QCOMPARE(r.moved, 2);
        // QDir::System makes dangling links visible, so a link moved into the target would not go
        // unnoticed.
        QCOMPARE(QDir(fx.at("T")).entryList(QDir::Files | QDir::System), (QStringList{"a.jpg", "b.jpg"}));
        QVERIFY(QFileInfo(fx.at("rel-link.jpg")).isSymLink());
        QVERIFY(QFileInfo(fx.at("dangling.jpg")).isSymLink());
        struct stat st;
        QVERIFY(::lstat(bad_file.constData(), &st) == 0);
        QVERIFY(::lstat((bad_folder + "/inner.jpg").constData(), &st) == 0);
        QStringList undecodable = r.undecodable_names;
        undecodable.sort();
        // The folder is named once and its contents are not listed: inner.jpg has a valid name,
        // but its path runs through the undecodable folder. Bytes that cannot be decoded are
        // written as \xE9 and \xFF.
        QCOMPARE(undecodable, (QStringList{fx.root + "/caf\\xE9.jpg", fx.root + "/d\\xFF"}));
        QVERIFY(_organizer_done_texts(r).message.contains("Left alone (name is not valid UTF-8): 2 ("));
    }

    void failed_run_drops_the_catalog()
    {
        OrganizerFixture fx;
        fx.add("a.jpg", MARCH_14);
        auto catalog = std::make_shared<ScanCatalog>();
        // The catalog has to hold the library first; otherwise the last check would pass on a
        // catalog that was never filled.
        QVERIFY(catalog->_ensure_scan_catalog(fx.root));
        QCOMPARE(catalog->stored_root().isEmpty(), false);
        // A target name too long for the file system cannot be made: the run fails.
        const OrganizerRule bad = fx.rule(1, QString(300, 'n'), ON_14);
        // Unlike a link in the way, which is counted as the row's error, this failure leaves the
        // worker as an exception. The catalog must be emptied on that way out too.
        QVERIFY_THROWS_EXCEPTION(std::exception, fx.run({bad}, fx.services(), {}, catalog));
        QVERIFY(catalog->stored_root().isEmpty());
    }

    void capture_dates_from_the_catalog_reader()
    {
        OrganizerFixture fx;
        const QString a = fx.add("a.txt");
        // UTIME_OMIT leaves the access time as it is. Noon keeps the time stamp well away from
        // midnight, where it could fall on a neighbouring day.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {QDateTime(MARCH_14, QTime(12, 0)).toSecsSinceEpoch(), 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0) == 0);
        const OrganizerRule rule = fx.rule(1, "T", ON_14);
        // Built without services, so the worker uses its own date reader and not the fixture's
        // table. A text file has no capture date, and the match comes from its modification time.
        // The target has to be excluded by hand here, as run() is not involved.
        OrganizerWorker worker(fx.root, {rule}, {rule.target_abs}, std::make_shared<ScanCatalog>());
        QCOMPARE(worker({}).moved, 1);
        QVERIFY(QFileInfo::exists(fx.at("T/a.txt")));
    }
};

TIDYFOLD_TEST_CLASS(OrganizerWorkerTest);
#include "test_organizer_worker.moc"
