/*
 * Runs the Sort and Compress Only workers, the duplicate pre-pass and the content digest cache on
 * small temporary libraries, and checks both the files left on disk and the results returned. A
 * worker test fills a SortFixture, takes SortServices from it, swaps in its own callbacks where
 * needed, and passes these with the parameters of params_for to a worker. Fixture hooks such as
 * after_move and during_compress let a test act in the middle of a run. Hooks and callbacks often
 * capture locals by reference, so what they capture has to outlive the worker call.
 */
#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "platform/fd_io.h"
#include "platform/file_status.h"
#include "platform/file_replace.h"
#include "compress/image_compression.h"
#include "compress/video_compression.h"
#include "sorting/sort_fixture.h"
#include "sorting/sort_done_texts.h"
#include "sorting/sort_run.h"
#include "support/bind_mount.h"
#include "support/file_size_limit.h"
#include "support/media_fixtures.h"
#include "support/read_as_nobody.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::SortFixture;
using tidyfold::testing::write_file;
using tidyfold::testing::write_image;
using tidyfold::testing::write_video;

namespace {

// Starts from a plain setup: junk deletion off, no compression rules, empty settings and neither
// kind compressed. Tests that need a size rule or a scheduled run alter the returned copy. The
// operation is only written into the specification and does not choose the worker, so a caller
// that passes compress_only must also call run_compress_only_worker.
SortRunParams params_for(const SortFixture &fx, bool skip_sorted = true, bool image = false, bool video = false,
                         const char *operation = "sort")
{
    SortRunParams p;
    p.folder = fx.root;
    p.operation_spec = Json{{"version", 1},
                            {"operation", operation},
                            {"root", fx.root.toStdString()},
                            {"image_compression", image},
                            {"video_compression", video},
                            {"skip_already_sorted", skip_sorted},
                            {"compression_settings", Json::object()},
                            {"delete_junk_files", false},
                            {"image_compression_rule", nullptr},
                            {"video_compression_rule", nullptr}};
    return p;
}

QStringList json_strings(const Json &list)
{
    QStringList out;
    for (const auto &v : list)
        out << QString::fromStdString(v.get<std::string>());
    return out;
}

// An unopenable file and an empty one both give an empty array; a caller that must tell them apart
// needs a check of its own.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below the library with a digest of its content.
std::map<QString, QByteArray> contents_of(const SortFixture &fx)
{
    // Keys are relative to the library root, so maps from two fixtures in different temporary
    // folders can be compared directly; a file renamed, added, lost or altered makes them differ.
    std::map<QString, QByteArray> out;
    for (const QString &relative : fx.files()) {
        QFile f(fx.at(relative));
        f.open(QIODevice::ReadOnly);
        out[relative] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

// Real re-encoders around a fixture: images through _compress_image (two
// names fail with their own error), videos through the video compressor whose
// log lines are recorded. Counts how many re-encodes overlap.
struct RealCompressors {
    QStringList log;
    // Image re-encodes running at this moment; atomic because the worker may call compress_image
    // from several threads.
    std::atomic<int> active{0};
    // Highest value active has reached, which tells a run that really overlapped from one that was
    // merely allowed to.
    std::atomic<int> most_active{0};
    std::shared_ptr<VideoCompressor> video;
    // Optional; called inside each image re-encode while that call still counts as active. With
    // several files at once it runs on several threads, so what it touches has to be atomic or
    // locked.
    std::function<void()> during_image;

    // Replaces the two compress callbacks and leaves the other services alone. The callbacks hold
    // this pointer, so the object must stay in place and outlive the run; callers declare it
    // before the SortServices, which is therefore destroyed first.
    void install(SortServices &s)
    {
        VideoCompressorHooks hooks;
        hooks.log = [this](const QString &text, const QString &) { log << text; };
        video = std::make_shared<VideoCompressor>(hooks);
        s.compress_image = [this](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            const int now = ++active;
            int seen = most_active;
            // Raises the maximum without a lock. A failed exchange reloads seen: with now = 3 and
            // seen = 1, another thread storing 2 causes one more try, while one storing 4 ends the
            // loop because the maximum is already higher.
            while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets calls overlap
            if (during_image)
                during_image();
            const QString name = QFileInfo(p).fileName();
            const bool fails = name.startsWith("broken");
            const bool replaced = fails ? false : _compress_image(p, settings, t);
            // Comes before the throw, so a file that fails on purpose does not stay counted as
            // active and push later readings up.
            --active;
            if (fails)
                throw std::runtime_error("cannot re-encode " + name.toStdString());
            return replaced;
        };
        // Video calls are not counted in active, so most_active speaks of images alone.
        s.compress_video = [this](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            return video->_compress_video_with_ffmpeg(p, settings, t);
        };
    }
};

// Files of this date belong in 2021/March, those of the next constant in 2019/July; both are local
// times.
const QDateTime MAR_2021(QDate(2021, 3, 9), QTime(8, 0));
const QDateTime JUL_2019(QDate(2019, 7, 1), QTime(8, 0));

}  // namespace

// Qt Test pairs a slot with the one of the same name plus _data: the data slot runs first, and
// each of its rows runs the test slot anew with a fresh library. Renaming one of a pair without
// the other leaves QFETCH without data. A failing QCOMPARE or QVERIFY returns from the enclosing
// function, so the steps after it do not run.
class SortRunTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rank 1 goes to names with a copy mark after the stem. "Copy of" in front ranks 0, and so
    // does _1, the numbering that Sort itself gives, as in a_1.jpg.
    void copy_name_rank_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rank");
        QTest::newRow("numbered copy") << "IMG_0042 (2).JPG" << 1;
        QTest::newRow("dash copy") << "IMG_0042 - Copy.jpg" << 1;
        QTest::newRow("copy") << "IMG_0042 copy.jpg" << 1;
        QTest::newRow("sort numbering") << "IMG_0042_1.JPG" << 0;
        QTest::newRow("copy of") << "Copy of IMG_0042.JPG" << 0;
        QTest::newRow("plain") << "IMG_0042.JPG" << 0;
    }
    // The test creates no folder /x, so the rank has to come from the name and not from a file.
    void copy_name_rank()
    {
        QFETCH(QString, name);
        QFETCH(int, rank);
        QCOMPARE(_duplicate_copy_name_rank("/x/" + name), rank);
    }

    // The expected keeper stands second in every row, so input order cannot be what saves it. In
    // the first row path order would favour the wrong file, since a space sorts before a dot: the
    // copy mark has to count before the path. The last row has no copy mark and no file in place,
    // which leaves the smaller path to decide.
    void prepass_keeper_order_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("keeper");
        QTest::newRow("copy name loses") << QStringList{"in/IMG (1).JPG", "in/IMG.JPG"} << "in/IMG.JPG";
        QTest::newRow("in place wins") << QStringList{"a/x.jpg", "2020/May/x.jpg"} << "2020/May/x.jpg";
        QTest::newRow("first path wins") << QStringList{"b/x.jpg", "a/x.jpg"} << "a/x.jpg";
    }
    // The entries are built by hand with size 10, the length of "same bytes", so that they agree
    // with the disk. One file is kept and the other has to arrive in the fixture's trash.
    void prepass_keeper_order()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, keeper);
        SortFixture fx;
        std::vector<SortEntry> entries;
        for (const QString &n : names)
            entries.push_back({fx.add(n, "same bytes"), ".jpg", 10});
        PrepassCounters counters;
        const SortServices services = fx.services();
        const auto kept = _run_sort_duplicate_prepass(services, fx.root, entries, nullptr, counters);
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(kept[0].path, fx.at(keeper));
        QCOMPARE(counters.duplicate_recycled, 1);
        QCOMPARE(fx.trashed().size(), 1);
    }

    // The pre-pass never sends a file away because of an empty one, nor because
    // of another name (hard link) of that same file.
    void prepass_passes_over_empty_files_and_names_of_one_file_data()
    {
        QTest::addColumn<QStringList>("files");    // "name|content", or "name|=other": a second name of other
        QTest::addColumn<qint64>("claimed_size");  // every entry's size as catalogued; -1 its real size
        QTest::addColumn<QStringList>("left");     // what the library holds afterwards
        QTest::newRow("empty photo and empty video")
            << QStringList{"a.jpg|", "b.mp4|"} << qint64(-1) << QStringList{"a.jpg", "b.mp4"};
        // The entries claim 10 bytes each, so their sizes match and are not zero; only the files
        // themselves show that there is nothing to compare.
        QTest::newRow("emptied since they were catalogued")
            << QStringList{"a.jpg|", "b.jpg|"} << qint64(10) << QStringList{"a.jpg", "b.jpg"};
        QTest::newRow("two names of one photo")
            << QStringList{"a.jpg|same", "in/b.jpg|=a.jpg"} << qint64(-1) << QStringList{"a.jpg", "in/b.jpg"};
        // Here a.jpg and in/b.jpg are one file while a (1).jpg is a separate one with the same
        // bytes: the real copy goes, both names stay.
        QTest::newRow("two names of one photo and a real copy")
            << QStringList{"a.jpg|same", "in/b.jpg|=a.jpg", "a (1).jpg|same"} << qint64(-1)
            << QStringList{"a.jpg", "in/b.jpg"};
    }
    void prepass_passes_over_empty_files_and_names_of_one_file()
    {
        QFETCH(QStringList, files);
        QFETCH(qint64, claimed_size);
        QFETCH(QStringList, left);
        SortFixture fx;
        for (const QString &spec : files) {
            const QString name = spec.section('|', 0, 0), content = spec.section('|', 1);
            if (content.startsWith('=')) {
                // link() makes no folders, so the parent of the second name has to exist first.
                // The file it refers to must stand earlier in the list.
                QDir().mkpath(QFileInfo(fx.at(name)).absolutePath());
                QCOMPARE(::link(QFile::encodeName(fx.at(content.mid(1))).constData(),
                                QFile::encodeName(fx.at(name)).constData()),
                         0);
            } else {
                fx.add(name, content.toUtf8());
            }
        }
        const SortServices services = fx.services();
        std::vector<SortEntry> entries = services.media_entries(fx.root, nullptr);
        // Overrides the sizes after the walk, which imitates files that changed between the
        // catalogue and the pre-pass.
        if (claimed_size >= 0)
            for (SortEntry &entry : entries)
                entry.size = claimed_size;
        PrepassCounters counters;
        _run_sort_duplicate_prepass(services, fx.root, entries, nullptr, counters);
        QCOMPARE(fx.files(), left);
        QCOMPARE(counters.duplicate_recycled, files.size() - left.size());
        QCOMPARE(counters.failed, 0);
    }

    // The files cover the stages of the comparison: c.jpg has a size of its own, b.jpg shares the
    // size but differs in its last byte, and a, d and e are equal. So a.jpg is kept, d.jpg goes to
    // the trash, and e.jpg is refused there.
    void prepass_reads_only_shared_sizes_and_keeps_unsendable()
    {
        SortFixture fx;
        const QByteArray big(40000, 'a');
        QByteArray other = big;
        // Index 39999 is the last of 40000 bytes, far past the first 16 KiB (16384 bytes), so
        // comparing beginnings alone would take b.jpg for a copy of a.jpg.
        other[39999] = 'b';
        std::vector<SortEntry> entries{{fx.add("a.jpg", big), ".jpg", 40000},
                                       {fx.add("b.jpg", other), ".jpg", 40000},
                                       {fx.add("c.jpg", "unique size"), ".jpg", 11},
                                       {fx.add("d.jpg", big), ".jpg", 40000},
                                       {fx.add("e.jpg", big), ".jpg", 40000}};
        fx.refuse_trash.insert("e.jpg");
        PrepassCounters counters;
        const SortServices services = fx.services();
        const auto kept = _run_sort_duplicate_prepass(services, fx.root, entries, nullptr, counters);
        QStringList names;
        for (const auto &e : kept)
            names << QFileInfo(e.path).fileName();
        // The refused e.jpg is returned with the kept files, so the rest of a run still deals with
        // it.
        QCOMPARE(names, (QStringList{"a.jpg", "b.jpg", "c.jpg", "e.jpg"}));
        QCOMPARE(counters.duplicate_recycled, 1);
        QCOMPARE(counters.failed, 1);
        // The trash's reason is part of the named error.
        QCOMPARE(counters.first_error, "e.jpg: " + QString::fromStdString(TrashError(13, {}).what()) + ": Permission denied");
        // Each of a, d, e (and b, whose first 16 KiB match theirs) is read
        // whole once: c.jpg is never read, and the copies are checked again
        // before they go from the digest cache.
        QVERIFY(fx.digests.files_read() >= 3 && fx.digests.files_read() <= 4);
        QVERIFY(QFileInfo::exists(fx.at("e.jpg")));
    }

    // A file written after the pre-pass hashed it no longer stands for its
    // content: an edited kept file sends no copy away (the copy may now be the
    // only one of the old content), and an edited copy stays.
    void prepass_checks_both_files_again_before_a_copy_goes_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::newRow("kept file edited") << "IMG.JPG";
        QTest::newRow("copy edited") << "IMG (1).JPG";
    }
    // The edit is made from the after_digest hook, in the gap between hashing the pair and sending
    // the copy away. Whichever of the two is edited, both have to stay.
    void prepass_checks_both_files_again_before_a_copy_goes()
    {
        QFETCH(QString, edited);
        SortFixture fx;
        const QString keeper = fx.add("in/IMG.JPG", "same bytes");
        const QString copy = fx.add("in/IMG (1).JPG", "same bytes");
        std::vector<SortEntry> entries{{keeper, ".jpg", 10}, {copy, ".jpg", 10}};
        bool written = false;
        fx.after_digest = [&](const QString &) {
            // Once both are hashed: same size, other bytes.
            if (written || fx.full_digests < 2)
                return;
            // Set before the write, so that later digests, such as a second check of the pair, do
            // not edit the file again.
            written = true;
            QFile f(fx.at("in/" + edited));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("other byte");
        };
        PrepassCounters counters;
        const SortServices services = fx.services();
        const auto kept = _run_sort_duplicate_prepass(services, fx.root, entries, nullptr, counters);
        QVERIFY(written);
        QCOMPARE(kept.size(), std::size_t(2));
        QCOMPARE(counters.duplicate_recycled, 0);
        QVERIFY(fx.trashed().isEmpty());
        QCOMPARE(fx.files(), (QStringList{"in/IMG (1).JPG", "in/IMG.JPG"}));
    }

    // Traces seven files. inbox/a.jpg finds its name taken by other content and becomes a_1.jpg;
    // b.mp4 and c.png keep their names, so moved is 3. The file already in 2021/March is the one
    // skipped, a~.jpg is the junk left in place, and other/dup.jpg goes to the trash as a copy of
    // c.png, whose path sorts first.
    void sort_places_library_by_date()
    {
        SortFixture fx;
        fx.add("inbox/a.jpg", "a", MAR_2021);
        fx.add("inbox/deep/b.mp4", "bb", JUL_2019);
        fx.add("c.png", "ccc", MAR_2021);
        fx.add("inbox/a~.jpg", "junk", MAR_2021);
        fx.add("notes.txt", "not media");
        fx.add("2021/March/a.jpg", "different a", MAR_2021);
        fx.add("other/dup.jpg", "ccc", MAR_2021);  // same content as c.png's... different ext, same size
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx), nullptr);
        QCOMPARE(fx.files(), (QStringList{"2019/July/b.mp4", "2021/March/a.jpg", "2021/March/a_1.jpg",
                                          "2021/March/c.png", "inbox/a~.jpg", "notes.txt"}));
        QCOMPARE(r["moved"].get<int>(), 3);
        QCOMPARE(r["skipped_already_sorted"].get<int>(), 1);
        QCOMPARE(r["junk_skipped"].get<int>(), 1);
        QCOMPARE(r["duplicate_recycled"].get<int>(), 1);
        QCOMPARE(r["errors"].get<int>(), 0);
        QCOMPARE(r["cancelled"].get<bool>(), false);
        // Pins the number of fields in a Sort record; the Compress Only record has 30 and lacks
        // skip_already_sorted_enabled. Adding or dropping a field means changing this number too.
        QCOMPARE(r.size(), size_t(31));
        // Newest first, each path once.
        const QStringList sorted = json_strings(r["sorted_paths"]);
        QCOMPARE(sorted.size(), 3);
        // The video is from 2019 and the two moved images from 2021, so newest first puts it last.
        QCOMPARE(sorted.last(), fx.at("2019/July/b.mp4"));
        QCOMPARE(fx.statuses.back(), std::make_pair(QString("Finishing the run and refreshing library totals..."), 97));
    }

    void skip_already_sorted_switch_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    // The photo lies in 2019/March but is dated 2 May 2020, and it stays there in both rows. With
    // the switch on, lying in a month folder is enough for it to be passed over, even the wrong
    // month; with it off, the photo reaches the loop, counts as already_sorted and is still not
    // moved.
    void skip_already_sorted_switch()
    {
        QFETCH(bool, skip);
        SortFixture fx;
        fx.add("2019/March/x.jpg", "x", QDateTime(QDate(2020, 5, 2), QTime(1, 0)));
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx, skip), nullptr);
        QCOMPARE(fx.files(), QStringList{"2019/March/x.jpg"});
        QCOMPARE(r["skipped_already_sorted"].get<int>(), skip ? 1 : 0);
        QCOMPARE(r["already_sorted"].get<int>(), skip ? 0 : 1);
        // The month folder of its date is made only when the file reached the loop.
        QCOMPARE(QFileInfo(fx.at("2020/May")).isDir(), !skip);
    }

    // The contents are 1, 2 and 3 bytes long, so the pre-pass finds no pair and the one error
    // comes from the refused move. b.jpg has to stay where it was while the other two still reach
    // their folder.
    void failing_move_is_counted_and_run_goes_on()
    {
        SortFixture fx;
        fx.add("a.jpg", "1", MAR_2021);
        fx.add("b.jpg", "22", MAR_2021);
        fx.add("c.jpg", "333", MAR_2021);
        fx.fail_moves.insert("b.jpg");
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx), nullptr);
        QCOMPARE(r["errors"].get<int>(), 1);
        QCOMPARE(QString::fromStdString(r["first_error"].get<std::string>()), QString("b.jpg: Simulated move failure"));
        QCOMPARE(fx.files(), (QStringList{"2021/March/a.jpg", "2021/March/c.jpg", "b.jpg"}));
    }

    // The name b.jpg is free when the run begins and taken by the time its file is moved, so a
    // check made once at the start would not protect the other program's file.
    void target_appearing_meanwhile_is_not_replaced()
    {
        SortFixture fx;
        fx.add("a.jpg", "1", MAR_2021);
        fx.add("b.jpg", "22", MAR_2021);
        // Once a.jpg has moved, another program drops a file where b.jpg is headed.
        fx.after_move = [&] {
            if (!QFileInfo::exists(fx.at("2021/March/b.jpg")))
                fx.add("2021/March/b.jpg", "someone else's");
        };
        const SortServices services = fx.services();
        run_sort_worker(services, params_for(fx), nullptr);
        QFile other(fx.at("2021/March/b.jpg"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("someone else's"));
        QCOMPARE(fx.files().size(), 3);  // nothing lost: b.jpg was moved to a numbered name
    }

    // A year or month folder that is a link to a folder elsewhere must not carry
    // files out of the library.
    void linked_destination_folder_keeps_files_in_library_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("year folder") << "2020";
        QTest::newRow("month folder") << "2020/May";
    }
    void linked_destination_folder_keeps_files_in_library()
    {
        QFETCH(QString, link);
        SortFixture fx;
        fx.add("inbox/a.jpg", "a");  // dated May 2020
        const QString elsewhere = fx.dir.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere + QStringLiteral("/May"));
        // For 2020/May this makes a real 2020 folder, so that the month alone is a link; for 2020
        // the parent is the library root.
        QDir().mkpath(QFileInfo(fx.at(link)).absolutePath());
        // The target has a May folder in both rows, so a move through the link could succeed if
        // the worker did not refuse it.
        QVERIFY(QFile::link(link == "2020" ? elsewhere : elsewhere + QStringLiteral("/May"), fx.at(link)));
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx), nullptr);
        QCOMPARE(fx.files(), QStringList{"inbox/a.jpg"});
        QCOMPARE(r["errors"].get<int>(), 1);
        QCOMPARE(r["moved"].get<int>(), 0);
        const QString error = QString::fromStdString(r["first_error"].get<std::string>());
        // The message has to end with the link itself, 2020 or 2020/May, and not with a folder
        // below it.
        QVERIFY2(error.contains("symbolic link") && error.endsWith(link), qPrintable(error));
        QCOMPARE(QDir(elsewhere + QStringLiteral("/May")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The compressor kept the file, but another program wrote it meanwhile: the
    // times captured before must not be stamped onto the new content.
    void file_edited_while_compressed_keeps_its_times_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    // The hook writes to the file from within the compressor call, between the moment the worker
    // takes the times and the moment it would put them back. The compressor reports the file as
    // kept, so the changed file itself has to tell the worker that those times are stale.
    void file_edited_while_compressed_keeps_its_times()
    {
        QFETCH(QString, operation);
        SortFixture fx;
        fx.add("inbox/a.jpg", "old picture");
        fx.during_compress = [&](const QString &p) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's edit");
            // Closed first, because flushing the buffered text later would move the modification
            // time again.
            f.close();
            QVERIFY(platform::set_file_times_ns(p, std::nullopt, 1700000000000000000LL));
        };
        const SortServices services = fx.services();
        const bool compress_only = operation == "compress_only";
        const SortRunParams params = params_for(fx, true, true, false, compress_only ? "compress_only" : "sort");
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        QCOMPARE(fx.compress_calls.size(), size_t(1));
        QCOMPARE(r["compression_kept_original"].get<int>(), 1);
        // restored lists the files whose times the worker put back. timestamp_items has to be
        // empty as well, or the stale times would be applied later from the record.
        QCOMPARE(fx.restored, std::vector<QString>{});
        QCOMPARE(r["timestamp_items"].size(), size_t(0));
    }

    // Temporary files of a killed run are cleared from the folders a run
    // writes to and from the year and month folders it finds, however young,
    // when older than the run; fresh ones (a run still writing) and the user's
    // files stay.
    void leftover_temporary_files_are_removed_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("age");
        QTest::newRow("sort") << "sort" << "2020/May" << qint64(7200);
        QTest::newRow("sort, younger than an hour") << "sort" << "2020/May" << qint64(600);
        QTest::newRow("sort, month folder nothing goes to") << "sort" << "2018/June" << qint64(600);
        QTest::newRow("compress only") << "compress_only" << "inbox" << qint64(7200);
        QTest::newRow("compress only, folder of a skipped kind") << "compress_only" << "clips" << qint64(600);
    }
    // Each row puts the same seven files into one folder: two old leftovers, a fresh one and four
    // of the user's. The rows differ in why the run looks there: it sorts or compresses there, it
    // finds a year and month folder, or the folder holds a kind that is switched off, as video is
    // here.
    void leftover_temporary_files_are_removed()
    {
        QFETCH(QString, operation);
        QFETCH(QString, folder);
        QFETCH(qint64, age);
        SortFixture fx;
        const bool compress_only = operation == "compress_only";
        fx.add("inbox/a.jpg", "a");
        fx.add("2018/June/y.jpg", "y", QDateTime(QDate(2018, 6, 3), QTime(9, 0)));
        fx.add("clips/c.mp4", "c");
        const QString stale = fx.add(folder + "/.tidyfold-3k9x2.tidyfold-part", "");
        const QString half = fx.add(folder + "/.tidyfold-zz01.tidyfold-part", "half-written");
        // Gets no old time, unlike the two above, and so stands for a file that another run is
        // still writing.
        const QString fresh = fx.add(folder + "/.tidyfold-7q.tidyfold-part", "");
        // Near misses of the leftover names: another ending, an ordinary picture, a capital letter
        // in the middle, and no .tidyfold- at the start. Their times are set two hours back, so
        // the name and not the age has to save them.
        const QStringList users{folder + "/.tidyfold-notes.txt", folder + "/tidyfold_1a2b.jpg",
                                folder + "/.tidyfold-Ab.tidyfold-part", folder + "/x.tidyfold-part"};
        const qint64 two_hours_ago = (QDateTime::currentSecsSinceEpoch() - 7200) * 1000000000LL;
        // File times are in nanoseconds and this clock in seconds, hence the factor. An age of 600
        // lies ten minutes back, still before the run began.
        const qint64 aged = (QDateTime::currentSecsSinceEpoch() - age) * 1000000000LL;
        for (const QString &relative : users)
            QVERIFY(platform::set_file_times_ns(fx.add(relative, "mine"), two_hours_ago, two_hours_ago));
        QVERIFY(platform::set_file_times_ns(stale, aged, aged));
        QVERIFY(platform::set_file_times_ns(half, aged, aged));
        const SortServices services = fx.services();
        const SortRunParams params = params_for(fx, true, true, false, compress_only ? "compress_only" : "sort");
        if (compress_only)
            run_compress_only_worker(services, params, nullptr);
        else
            run_sort_worker(services, params, nullptr);
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(!QFileInfo::exists(half));
        QVERIFY(QFileInfo::exists(fresh));
        for (const QString &relative : users)
            QVERIFY2(QFileInfo::exists(fx.at(relative)), qPrintable(relative));
    }

    // A move across file systems killed after placing its verified copy left
    // the original too: the next Sort sends the original to the trash instead
    // of adding a numbered copy.
    void a_copy_already_placed_sends_the_original_to_the_trash()
    {
        // Both files have the same bytes and date, and one is in its place already. The file in
        // place wins in the pre-pass, so the inbox file is the copy that goes and no a_1.jpg
        // appears.
        SortFixture fx;
        fx.add("inbox/a.jpg", "the picture", MAR_2021);
        fx.add("2021/March/a.jpg", "the picture", MAR_2021);
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx), nullptr);
        QCOMPARE(r["errors"].get<int>(), 0);
        QCOMPARE(r["duplicate_recycled"].get<int>(), 1);
        QCOMPARE(fx.files(), QStringList{"2021/March/a.jpg"});
        QCOMPARE(fx.trashed(), QStringList{"a.jpg.1"});
    }

    // The contents are 1 to 6 bytes long, so no two are equal and the pre-pass leaves all six. The
    // hook sets the stop after the third move: three files are then in 2021/March and three still
    // in their old folder.
    void stop_after_file_k_leaves_every_file_whole()
    {
        SortFixture fx;
        for (int i = 0; i < 6; ++i)
            fx.add(QStringLiteral("in/f%1.jpg").arg(i), QByteArray(i + 1, 'x'), MAR_2021);
        const CancelEvent cancel = make_cancel_event();
        fx.after_move = [&] {
            if (fx.moves == 3)
                cancel->set();
        };
        const SortServices services = fx.services();
        const Json r = run_sort_worker(services, params_for(fx), cancel);
        QCOMPARE(r["cancelled"].get<bool>(), true);
        QCOMPARE(r["moved"].get<int>(), 3);
        QCOMPARE(fx.files().size(), 6);
        int moved = 0;
        for (const QString &f : fx.files())
            moved += f.startsWith("2021/March/") ? 1 : 0;
        QCOMPARE(moved, 3);
        // A stopped run still goes through its closing part, which fills in the disk space and the
        // paths of the files moved so far.
        QVERIFY(r["disk_space_after"].is_object());
        QCOMPARE(json_strings(r["sorted_paths"]).size(), 3);
    }

    // A re-encode whose smaller encoding cannot be written is the file's error,
    // with the system's reason, in the record and the summary; the file stays
    // as it was and is not counted as kept.
    void unwritable_reencode_is_an_error_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    // Under the file size limit the encoder's write fails with EFBIG, the error POSIX gives for a
    // write past that limit. The worker has to report this for each of the three photos and count
    // none of them as a kept original.
    void unwritable_reencode_is_an_error()
    {
        QFETCH(QString, operation);
        SortFixture fx;
        fx.files_at_once = 1;  // the write limit below is the process's
        for (int i = 0; i < 3; ++i)
            QVERIFY(write_image(fx.at(QString("inbox/IMG_%1.jpg").arg(i)), 240, 160, {}, 60 + 20 * i, 98));
        // The files' contents, wherever the run put them.
        const auto contents = [&] {
            QList<QByteArray> out;
            for (const auto &[relative, digest] : contents_of(fx))
                out.append(digest);
            // Sort gives the files new paths, so the digests are compared without names; sorting
            // them makes the result independent of the folders.
            std::sort(out.begin(), out.end());
            return out;
        };
        const QList<QByteArray> before = contents();
        SortServices services = fx.services();
        services.compress_image = [](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            // Held for one call, so the limit covers the re-encode and not the run's other writes.
            const tidyfold::testing::FileSizeLimit limit(512);
            return _compress_image_or_throw_write_error(p, settings, t);
        };
        const bool compress_only = operation == "compress_only";
        const SortRunParams params = params_for(fx, true, true, false, compress_only ? "compress_only" : "sort");
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        QCOMPARE(r["compressed"].get<int>(), 0);
        QCOMPARE(r["compression_kept_original"].get<int>(), 0);
        QCOMPARE(r["errors"].get<int>(), 3);
        const QString reason = platform::errno_text(EFBIG);
        const QString first_error = QString::fromStdString(r["first_error"].get<std::string>());
        QVERIFY2(QRegularExpression("^IMG_[0-2]\\.jpg: " + QRegularExpression::escape(reason) + "$")
                     .match(first_error)
                     .hasMatch(),
                 qPrintable(first_error));
        // The summary is built in two steps, the record read first and the texts made from it, so
        // an error lost in either one is noticed.
        QVERIFY(build_sort_done_texts(read_sort_done_result(r, fx.root)).box_text.contains(first_error));
        QCOMPARE(contents(), before);
    }

    // A photo whose place is another name of itself stays as it is, Sort
    // after Sort: a year or month folder that is also mounted elsewhere in the
    // library (found there first, or after), or a second hard link of it.
    void photo_in_its_place_stays_data()
    {
        QTest::addColumn<QString>("source");  // the folder bound at mount_at; "link": p0.jpg hard-linked there
        QTest::addColumn<QString>("mount_at");
        QTest::newRow("year folder mounted before itself") << "2020" << "0in";
        QTest::newRow("year folder mounted after itself") << "2020" << "zz";
        QTest::newRow("month folder mounted as an inbox") << "2020/May" << "inbox";
        QTest::newRow("hard link in an inbox") << "link" << "inbox";
    }
    // The mounted or linked name shows the same photo a second time. Taking that for a copy could
    // send the photo itself to the trash, and taking it for an unsorted file would move the photo
    // onto itself, so each run has to leave the listing exactly as it was.
    void photo_in_its_place_stays()
    {
        QFETCH(QString, source);
        QFETCH(QString, mount_at);
        SortFixture fx;
        fx.add("2020/May/p0.jpg", "zero");  // the fixture dates every file 17 May 2020
        fx.add("2020/May/p1.jpg", "one");
        QVERIFY(QDir().mkpath(fx.at(mount_at)));
        // Declared after the fixture and therefore destroyed before it: the mount has to go before
        // the folders it lies in are removed.
        std::optional<tidyfold::testing::BindMount> mount;
        if (source == "link") {
            QCOMPARE(::link(QFile::encodeName(fx.at("2020/May/p0.jpg")).constData(),
                            QFile::encodeName(fx.at(mount_at + "/p0.jpg")).constData()),
                     0);
        } else {
            mount.emplace(fx.at(source), fx.at(mount_at));
            // Mounting may not be permitted on this machine; that skips the row instead of failing
            // it.
            if (!mount->mounted())
                QSKIP(qPrintable(mount->why_not()));
        }
        const QStringList before = fx.files();
        // The library's own walk, which takes a folder it meets twice once.
        ScanCatalog catalog;
        SortServices services = fx.services();
        services.media_entries = [&catalog](const QString &folder, const CancelEvent &cancel) {
            // Several runs share one catalogue; dropping its caches makes each walk look at the
            // disk again.
            catalog._invalidate_scan_caches();
            std::vector<SortEntry> out;
            for (const ScanEntry &entry : catalog._iter_file_entries(folder, MEDIA_EXTENSIONS, cancel))
                out.push_back({entry.path, entry.ext, entry.size});
            return out;
        };
        // With the switch on, photos in month folders are passed over; with it off, they reach the
        // placing step, which has to see that source and target are one file. The last round
        // repeats the first after that.
        for (const bool skip_sorted : {true, false, true}) {
            const Json r = run_sort_worker(services, params_for(fx, skip_sorted), nullptr);
            QCOMPARE(r["moved"].get<int>(), 0);
            QCOMPARE(r["duplicate_recycled"].get<int>(), 0);
            QCOMPARE(r["errors"].get<int>(), 0);
            QCOMPARE(fx.files(), before);
        }
        QVERIFY(fx.trashed().isEmpty());
    }

    // A photo that cannot be read is the file's error, with the system's
    // reason, in the record and the summary: never a kept original. The Sort
    // still places it by its date; its bytes stay as they were.
    void unreadable_photo_is_an_error_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    // IMG_1 is there to show that one unreadable photo does not keep the other from being handled.
    void unreadable_photo_is_an_error()
    {
        QFETCH(QString, operation);
        SortFixture fx;
        fx.files_at_once = 1;  // the re-encode runs on this thread, as nobody
        QVERIFY(write_image(fx.at("inbox/IMG_1.jpg"), 240, 160, {}, 60, 98));
        QVERIFY(write_image(fx.at("inbox/IMG_9.jpg"), 240, 160, {}, 80, 98));
        QVERIFY(tidyfold::testing::make_unreadable(fx.at("inbox/IMG_9.jpg"), fx.dir.path()));
        SortServices services = fx.services();
        services.compress_image = [](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            // The superuser can read a file whatever its mode, so the re-encode of IMG_9 has to
            // run as another user. The optional stays empty for IMG_1 and ends with the call.
            std::optional<tidyfold::testing::ReadAsNobody> nobody;  // IMG_1 is written back as it should be
            if (p.endsWith(QLatin1String("IMG_9.jpg")))
                nobody.emplace();
            return _compress_image_or_throw_write_error(p, settings, t);
        };
        const bool compress_only = operation == "compress_only";
        const SortRunParams params = params_for(fx, true, true, false, compress_only ? "compress_only" : "sort");
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        QCOMPARE(r["errors"].get<int>(), 1);
        // Whether IMG_1 comes out smaller is left open: it may count as compressed or as kept, but
        // once.
        QCOMPARE(r["compressed"].get<int>() + r["compression_kept_original"].get<int>(), 1);  // IMG_1 alone
        const QString first_error = QString::fromStdString(r["first_error"].get<std::string>());
        QCOMPARE(first_error, "IMG_9.jpg: " + platform::errno_text(EACCES));
        QVERIFY(build_sort_done_texts(read_sort_done_result(r, fx.root)).box_text.contains(first_error));
        // Compress Only leaves files where they are; Sort goes by the fixture's date of May 2020
        // even though the content cannot be read.
        const QString placed = compress_only ? QStringLiteral("inbox/IMG_9.jpg") : QStringLiteral("2020/May/IMG_9.jpg");
        QVERIFY2(fx.files().contains(placed), qPrintable(fx.files().join(", ")));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fx.at(placed)).constData(), &st), 0);
        // stat needs no read permission on the file itself. Mode bits still at 0 show that neither
        // the move nor the failed re-encode made the file readable.
        QCOMPARE(st.st_mode & 07777, 0u);
    }

    // A video this program may not read is the file's error, with the
    // system's reason, in Compress Only and in the Sort's compression: not a
    // kept file "in another format".
    void unreadable_video_is_an_error_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    void unreadable_video_is_an_error()
    {
        QFETCH(QString, operation);
        SortFixture fx;
        fx.files_at_once = 1;
        // add gives the file its date and creates it empty; write_video then puts a real clip at
        // the same path.
        const QString clip = fx.add("clip.mp4", "", MAR_2021);
        if (!write_video(clip, QString()))
            QSKIP("ffmpeg is not installed");
        QVERIFY(tidyfold::testing::make_unreadable(clip, fx.dir.path()));
        QStringList log;
        VideoCompressorHooks hooks;
        hooks.log = [&](const QString &text, const QString &) { log << text; };
        const auto video = std::make_shared<VideoCompressor>(hooks);
        SortServices services = fx.services();
        services.compress_video = [&](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            const tidyfold::testing::ReadAsNobody nobody;
            return video->_compress_video_or_throw_error(p, settings, t);
        };
        const bool compress_only = operation == "compress_only";
        const SortRunParams params = params_for(fx, true, false, true, compress_only ? "compress_only" : "sort");
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        QCOMPARE(r["compressed"].get<int>(), 0);
        QCOMPARE(r["compression_kept_original"].get<int>(), 0);
        QCOMPARE(r["errors"].get<int>(), 1);
        const QString first_error = QString::fromStdString(r["first_error"].get<std::string>());
        QCOMPARE(first_error, "clip.mp4: " + platform::errno_text(EACCES));
        QVERIFY(build_sort_done_texts(read_sort_done_result(r, fx.root)).box_text.contains(first_error));
        // The reason is logged exactly once, also when the clip passes through the Sort first.
        QCOMPARE(log, QStringList{"Video compression skipped for clip.mp4: " + platform::errno_text(EACCES)});
    }

    // Several files at once give the record, statuses, log lines and files of
    // the run that takes one file after another.
    void parallel_run_matches_one_at_a_time_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sort") << "sort";
        QTest::newRow("compress only") << "compress_only";
    }
    void parallel_run_matches_one_at_a_time()
    {
        QFETCH(QString, operation);
        const bool compress_only = operation == "compress_only";
        // What has to be equal between the two runs, plus most_active, which has to differ.
        struct Outcome {
            std::string record;
            std::vector<std::pair<QString, int>> statuses;
            QStringList log;
            std::map<QString, QByteArray> contents;
            int most_active = 0;
        };
        // Builds a new library for each call, because a run changes its files. The inputs are the
        // same, so a difference in the outcome comes from files_at_once.
        const auto run = [&](int files_at_once) {
            SortFixture fx;
            fx.files_at_once = files_at_once;
            // Each picture gets its own width, so that the Sort's pre-pass does not take them for
            // copies of each other.
            for (int i = 0; i < 6; ++i)
                write_image(fx.at(QString("in/p%1.jpg").arg(i)), 200 + 24 * i, 150, {}, 40 + 9 * i, 98);
            write_image(fx.at("in/flat.png"), 48, 48);
            write_image(fx.at("in/w.webp"), 160, 90, {}, 90, 95);
            fx.add("in/text.jpg", "plain text, not a picture");
            write_image(fx.at("in/broken_a.jpg"), 90, 90);
            write_image(fx.at("in/broken_b.jpg"), 70, 70);
            write_image(fx.at("in/same.gif"), 30, 30);
            // Without both clips, for instance when ffmpeg is not installed, video compression
            // stays off and the comparison covers images alone.
            const bool videos = write_video(fx.at("in/v1.mp4"), "", 0.2) && write_video(fx.at("in/v2.mp4"), "", 0.4);
            // Compress Only moves nothing, so the refused move applies to Sort alone and accounts
            // for its third error.
            if (!compress_only)
                fx.fail_moves.insert("p3.jpg");
            RealCompressors compressors;
            SortServices services = fx.services();
            compressors.install(services);
            const SortRunParams params = params_for(fx, true, true, videos, compress_only ? "compress_only" : "sort");
            Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                   : run_sort_worker(services, params, nullptr);
            // The duration varies from run to run and would make equal records unequal.
            r.erase("elapsed_seconds");
            Outcome out;
            // Each fixture has its own temporary root; one common word in its place makes the
            // paths in record and log comparable.
            out.record = QString::fromStdString(r.dump()).replace(fx.root, "ROOT").toStdString();
            out.statuses = fx.statuses;
            for (const QString &line : compressors.log)
                out.log << QString(line).replace(fx.root, "ROOT");
            out.contents = contents_of(fx);
            out.most_active = compressors.most_active;
            return out;
        };
        const Outcome one = run(1);
        const Outcome several = run(4);
        QCOMPARE(several.record, one.record);
        QCOMPARE(several.statuses, one.statuses);
        QCOMPARE(several.log, one.log);
        QVERIFY(several.contents == one.contents);
        // The readings of most_active give the comparison its meaning: 1 shows that the first run
        // took images in turn, more than 1 below shows that the second really overlapped. Equal
        // results from two serial runs would prove nothing.
        QCOMPARE(one.most_active, 1);
        if (!testing::ffmpeg_program().isEmpty())
            QVERIFY(!one.log.isEmpty());  // the video compressor's lines
        QVERIFY(several.most_active > 1);
        // The run did re-encode, keep and fail files, the first error in file order.
        const Json r = Json::parse(one.record);
        QVERIFY(r["compressed"].get<int>() >= 6);
        QVERIFY(r["compression_kept_original"].get<int>() >= 1);
        QCOMPARE(r["errors"].get<int>(), compress_only ? 2 : 3);
        // The same text in both operations, although Sort also has the failed move of p3.jpg.
        QCOMPARE(r["first_error"].get<std::string>(), std::string("broken_b.jpg: cannot re-encode broken_b.jpg"));
    }

    // A stop while several re-encodes run lets them finish: every file is
    // either as it was or wholly re-encoded, and no temporary file is left.
    void stop_during_parallel_run_leaves_every_file_whole()
    {
        // Twelve photos, up to four at a time: the stop falls while re-encodes are under way.
        // Those finish, later ones are not begun, and the record has to list exactly the files
        // whose digest changed.
        SortFixture fx;
        fx.files_at_once = 4;
        for (int i = 0; i < 12; ++i)
            QVERIFY(write_image(fx.at(QString("in/p%1.jpg").arg(i, 2, 10, QChar('0'))), 400 + 8 * i, 300, {}, 30 + i, 98));
        const std::map<QString, QByteArray> before = contents_of(fx);
        const CancelEvent cancel = make_cancel_event();
        RealCompressors compressors;
        std::atomic<int> calls{0};
        compressors.during_image = [&] {
            // The hook runs on several threads; the atomic ++calls gives 2 to just one of them, so
            // the stop is set once.
            if (++calls == 2)
                cancel->set();
        };
        SortServices services = fx.services();
        compressors.install(services);
        const Json r = run_compress_only_worker(services, params_for(fx, true, true, false, "compress_only"), cancel);
        QCOMPARE(r["cancelled"].get<bool>(), true);
        const std::map<QString, QByteArray> after = contents_of(fx);
        QCOMPARE(after.size(), before.size());  // no temporary file beside them
        QStringList changed;
        for (const auto &[relative, digest] : after) {
            if (digest == before.at(relative))
                continue;
            changed << fx.at(relative);
            // libvips opens a picture lazily; avg() below needs the pixels and so makes it decode
            // the whole picture.
            const auto decoded = vips::VImage::new_from_file(QFile::encodeName(fx.at(relative)).constData());
            QVERIFY(decoded.width() >= 400);
            QVERIFY(decoded.avg() > 0);  // decodes to its end
        }
        QStringList listed = json_strings(r["sorted_paths"]);
        listed.sort();
        changed.sort();
        QCOMPARE(listed, changed);
        QCOMPARE(r["compressed"].get<int>(), int(changed.size()));
        // At least the two files that led to the stop were taken, and fewer than all twelve, which
        // shows that the stop cut the run short.
        QVERIFY(r["scanned"].get<int>() >= 2 && r["scanned"].get<int>() < 12);
    }

    // The budget is a quarter of the available memory, held between 360 and 2048 MiB: 1000 gives
    // 250 and is raised to 360, 4000 gives 1000, and 64000 gives 16000 and is cut to 2048. An
    // available value of 0 stands for unknown and gets the lower bound.
    void compress_budget_follows_available_memory_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("budget");
        const qint64 mib = qint64(1) << 20;
        QTest::newRow("unknown") << qint64(0) << 360 * mib;
        QTest::newRow("a quarter under the floor") << 1000 * mib << 360 * mib;
        QTest::newRow("a quarter") << 4000 * mib << 1000 * mib;
        QTest::newRow("a quarter over the ceiling") << 64000 * mib << 2048 * mib;
    }
    void compress_budget_follows_available_memory()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, budget);
        QCOMPARE(qint64(_compress_memory_budget_for(available)), budget);
        QVERIFY(_available_memory_bytes() > 0);  // this machine's /proc/meminfo
    }

    // A run that re-encodes several files at once names its memory budget in
    // its log: the one it was given, else one sized from the machine's memory.
    void parallel_run_logs_its_memory_budget()
    {
        SortFixture fx;
        fx.files_at_once = 3;
        QVERIFY(write_file(fx.at("in/a.jpg"), "a"));
        QVERIFY(write_file(fx.at("in/b.jpg"), "b"));
        // Runs Compress Only with the given budget and returns the megabytes named in its log, or
        // -1 when no line matches, which fails both checks below. A given 0 stands for no budget
        // and leaves the sizing to the machine's memory.
        const auto budget_logged = [&fx](std::int64_t given) {
            SortServices services = fx.services();
            services.compress_memory_budget = given;
            QStringList lines;
            services.log = [&lines](const QString &text, const QString &) { lines << text; };
            run_compress_only_worker(services, params_for(fx, true, true, false, "compress_only"), nullptr);
            static const QRegularExpression line(
                QStringLiteral("^Re-encoding up to 3 files at once within a memory budget of (\\d+) MB\\.$"));
            for (const QString &text : lines)
                if (const auto m = line.match(text); m.hasMatch())
                    return m.captured(1).toLongLong();
            // Spelled as qint64 so that both returns of the lambda deduce the same type.
            return qint64(-1);
        };
        // 500 << 20 is 524288000 bytes, which the log has to give as 500, so its MB are units of
        // 2^20 bytes.
        QCOMPARE(budget_logged(qint64(500) << 20), qint64(500));
        const qint64 sized = budget_logged(0);
        // The machine's memory is not known here, so the check is for the bounds of the sizing.
        QVERIFY2(sized >= 360 && sized <= 2048, qPrintable(QString::number(sized)));
    }

    void compress_only_counts_by_kind_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("found");
        QTest::newRow("images") << true << false << 2;
        QTest::newRow("videos") << false << true << 1;
        QTest::newRow("both") << true << true << 3;
    }
    // a.jpg and b.webp count as images and d.mp4 as a video, while c.gif counts in none of the
    // rows. With both kinds on this makes 2 + 1 = 3.
    void compress_only_counts_by_kind()
    {
        QFETCH(bool, image);
        QFETCH(bool, video);
        QFETCH(int, found);
        SortFixture fx;
        fx.add("a.jpg", "1");
        fx.add("b.webp", "22");
        fx.add("c.gif", "333");
        fx.add("d.mp4", "4444");
        fx.compress_result = true;
        const SortServices services = fx.services();
        const Json r = run_compress_only_worker(services, params_for(fx, true, image, video, "compress_only"), nullptr);
        QCOMPARE(r["media_found"].get<int>(), found);
        QCOMPARE(r["compressed"].get<int>(), found);
        QCOMPARE(int(fx.compress_calls.size()), found);
        QCOMPARE(r.size(), size_t(30));
        QVERIFY(!r.contains("skip_already_sorted_enabled"));
        QCOMPARE(r["moved"].get<int>(), 0);
        QCOMPARE(json_strings(r["sorted_paths"]).size(), found);
        // Images come before videos; the progress of a manual run ends at 95.
        if (image && video)
            QVERIFY(fx.compress_calls.back().endsWith("d.mp4"));
        // Stays -1 when no step was reported, which the comparison with 95 then catches; later
        // steps overwrite earlier ones.
        int last_step = -1;
        for (const auto &[text, pct] : fx.statuses)
            if (text.startsWith("Compressing file "))
                last_step = pct;
        QCOMPARE(last_step, 95);
    }

    // A scheduled run sends its files through the safety filter first; what the
    // filter keeps back is left alone and counted in the record.
    void scheduled_runs_use_the_safety_filter_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("recurring");
        QTest::newRow("scheduled sort") << "sort" << true;
        QTest::newRow("scheduled compress only") << "compress_only" << true;
        QTest::newRow("manual sort: no filter") << "sort" << false;
    }
    // The filter here holds back busy.jpg and passes the rest on. A manual run must not call it,
    // so busy.jpg is then sorted like the other file; in a scheduled run it stays where it was,
    // and its path and reason go into the record.
    void scheduled_runs_use_the_safety_filter()
    {
        QFETCH(QString, operation);
        QFETCH(bool, recurring);
        SortFixture fx;
        fx.add("a.jpg", "1", MAR_2021);
        const QString busy = fx.add("busy.jpg", "22", MAR_2021);
        fx.compress_result = true;
        SortServices services = fx.services();
        int filter_calls = 0;
        services.safety_filter = [&](const std::vector<SortEntry> &entries, const CancelEvent &,
                                     const SafetyProgress &) {
            ++filter_calls;
            SafetyFilterResult r;
            for (const SortEntry &e : entries)
                if (e.path != busy)
                    r.safe.push_back(e);
            r.reasons = {{QStringLiteral("modified_recently"), 1}};
            r.examples = {{busy, QStringLiteral("modified_recently")}};
            return r;
        };
        const bool compress_only = operation == QLatin1String("compress_only");
        SortRunParams params = params_for(fx, true, compress_only, false, compress_only ? "compress_only" : "sort");
        params.recurring_run = recurring;
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        // One call and no more: the whole list goes through the filter at once, not file by file.
        QCOMPARE(filter_calls, recurring ? 1 : 0);
        QCOMPARE(r["protected_skipped"].get<int>(), recurring ? 1 : 0);
        if (recurring) {
            QVERIFY(r["protected_skip_reasons"] == Json({{"modified_recently", 1}}));
            QCOMPARE(QString::fromStdString(r["protected_skip_examples"][0]["path"].get<std::string>()), busy);
        }
        QCOMPARE(r["recurring_run"].get<bool>(), recurring);
        if (compress_only) {
            QVERIFY(fx.compress_calls == std::vector<QString>{fx.at("a.jpg")});
        } else {
            QCOMPARE(fx.files(), recurring ? (QStringList{"2021/March/a.jpg", "busy.jpg"})
                                           : (QStringList{"2021/March/a.jpg", "2021/March/busy.jpg"}));
        }
    }

    // Sort with compression on: each moved image is either skipped by the size
    // rule, replaced, or kept as it was, and the record counts each outcome.
    void sort_with_compression_counts_outcomes()
    {
        // Sizes drive the outcomes: big.jpg has 300 bytes and is rewritten with 100, which saves
        // 200; small.jpg has 1 and is skipped by the rule; kept.png has 2, is tried and is not
        // replaced. clip.mp4 is moved but not compressed, as video is off.
        SortFixture fx;
        fx.add("big.jpg", QByteArray(300, 'b'), MAR_2021);
        fx.add("small.jpg", "s", MAR_2021);
        fx.add("kept.png", "kk", JUL_2019);
        fx.add("clip.mp4", "v", JUL_2019);
        SortServices services = fx.services();
        // Checks whether there is a rule but does not read its fields; the bound of 2 bytes is its
        // own. A null rule, such as the one for videos here, skips nothing.
        services.should_skip_compression = [](const QString &path, const Json &rule) {
            return rule.is_object() && QFileInfo(path).size() < 2;
        };
        services.compress_image = [&](const QString &path, const Json &, const std::optional<FileTimestamps> &) {
            // This callback replaces the fixture's, so it has to record its calls itself for the
            // count at the end.
            fx.compress_calls.push_back(path);
            if (!path.endsWith(QLatin1String("big.jpg")))
                return false;
            QFile f(path);
            // WriteOnly empties the file first, so it ends up with 100 bytes. f closes when the
            // lambda returns, before the worker can measure the new size.
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(100, 'c'));
            return true;
        };
        SortRunParams params = params_for(fx, true, true, false);
        params.operation_spec["image_compression_rule"] =
            Json{{"compare", "less_than"}, {"value", 2}, {"unit", "KB"}, {"threshold_bytes", 2}};
        const Json r = run_sort_worker(services, params, nullptr);
        QCOMPARE(r["moved"].get<int>(), 4);
        QCOMPARE(r["compressed"].get<int>(), 1);
        QCOMPARE(r["compression_skipped_by_rule"].get<int>(), 1);
        QCOMPARE(r["compression_kept_original"].get<int>(), 1);
        QCOMPARE(r["compression_space_saved"].get<int>(), 200);
        QCOMPARE(int(fx.compress_calls.size()), 2);  // the video kind is off, the small image skipped
        QCOMPARE(r["errors"].get<int>(), 0);
    }

    // Only a file the user may change is replaced. One of another user or
    // group, whose owner a new file could not be given, and one the user made
    // read-only stay as they are at every run, with the reason in the log;
    // the user's own photo is re-encoded and stays the user's. The run acts
    // as user 65534 when the tests run as the superuser.
    void files_the_user_may_not_change_are_kept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("other_owner");
        QTest::addColumn<bool>("other_group");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QString>("reason");  // empty: replaced
        QTest::newRow("another user's photo") << "p.jpg" << true << false << 0644u << platform::OTHER_OWNER_KEPT_REASON;
        // Mode 0666 lets the run write to this file, yet it is kept: permission to write does not
        // decide, the owner does.
        QTest::newRow("another user's photo anyone may write")
            << "p.jpg" << true << false << 0666u << platform::OTHER_OWNER_KEPT_REASON;
        // The owner matches and the mode allows writing, so the foreign group alone is the reason.
        QTest::newRow("the user's photo in another group")
            << "p.jpg" << false << true << 0664u << platform::OTHER_OWNER_KEPT_REASON;
        QTest::newRow("the user's read-only photo") << "p.jpg" << false << false << 0444u
                                                    << platform::READ_ONLY_KEPT_REASON;
        QTest::newRow("another user's video") << "clip.mp4" << true << false << 0644u
                                              << platform::OTHER_OWNER_KEPT_REASON;
        QTest::newRow("the user's photo") << "p.jpg" << false << false << 0644u << QString();
    }
    // The file gets its owner, group and mode first, then two runs go over it. A kept file has to
    // show the same bytes, status and log line both times; a replaced one is written once, and the
    // new file has to carry the old owner, group and mode.
    void files_the_user_may_not_change_are_kept()
    {
        QFETCH(QString, name);
        QFETCH(bool, other_owner);
        QFETCH(bool, other_group);
        QFETCH(unsigned, mode);
        QFETCH(QString, reason);
        const bool root = ::geteuid() == 0;
        if ((other_owner || other_group) && !root)
            QSKIP("only the superuser can give a file to another user or group");
        const bool video = name.endsWith(QLatin1String(".mp4"));
        SortFixture fx;
        fx.files_at_once = 1;  // the re-encode runs on this thread, as the acting user
        const QString path = fx.at(name);
        if (video ? !write_video(path, QString(), 2.0, 320, 240) : !write_image(path, 240, 160, {}, 80, 98))
            QSKIP("ffmpeg is not installed");
        // The run's user may write the folders; the file is the row's.
        for (const QString &folder : {fx.dir.path(), fx.root})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        // For the superuser the acting user is the identity that the callbacks below take on;
        // otherwise it is the user running the tests.
        const uid_t user = root ? tidyfold::testing::ReadAsNobody::NOBODY : ::geteuid();
        const gid_t group = root ? tidyfold::testing::ReadAsNobody::NOBODY : ::getegid();
        const QByteArray native = QFile::encodeName(path);
        // Another owner means user 0 with group 0; another group means 4321 with the acting user's
        // own id. The remaining rows keep both ids of the acting user.
        QVERIFY(::chown(native.constData(), other_owner ? 0 : user, other_group ? 4321 : other_owner ? 0 : group) == 0);
        QVERIFY(::chmod(native.constData(), mode) == 0);
        struct stat before {};
        QCOMPARE(::stat(native.constData(), &before), 0);
        const QByteArray bytes = read_all(path);

        QStringList log;
        VideoCompressorHooks hooks;
        hooks.log = [&](const QString &text, const QString &) { log << text; };
        const auto videos = std::make_shared<VideoCompressor>(hooks);
        SortServices services = fx.services();
        // Runs the call under the other identity when the tests run as the superuser, whom file
        // modes would not hold back. nobody lives until the call has returned or thrown, so the
        // worker itself and the checks keep their own identity.
        const auto as_user = [](const auto &call) {
            std::optional<tidyfold::testing::ReadAsNobody> nobody;
            if (::geteuid() == 0)
                nobody.emplace();
            return call();
        };
        // Passes a log callback, so that the reason for keeping an image lands in the same list as
        // the video compressor's lines.
        services.compress_image = [&](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            return as_user([&] {
                return _compress_image_or_throw_write_error(
                    p, settings, t, [&](const QString &text, const QString &) { log << text; });
            });
        };
        services.compress_video = [&](const QString &p, const Json &settings, const std::optional<FileTimestamps> &t) {
            return as_user([&] { return videos->_compress_video_or_throw_error(p, settings, t); });
        };
        const SortRunParams params = params_for(fx, true, !video, video, "compress_only");
        // The second round shows that the result lasts: a kept file is kept again for the same
        // reason, and a re-encoded one is not encoded a second time.
        for (int run = 0; run < 2; ++run) {
            // The log is compared as a whole below, so lines of the first round must not remain.
            log.clear();
            const Json r = run_compress_only_worker(services, params, nullptr);
            QCOMPARE(r["errors"].get<int>(), 0);
            struct stat after {};
            QCOMPARE(::stat(native.constData(), &after), 0);
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_gid, before.st_gid);
            QCOMPARE(after.st_mode, before.st_mode);
            if (reason.isEmpty()) {
                // Re-encoded once, then known as such.
                QCOMPARE(r["compressed"].get<int>(), run == 0 ? 1 : 0);
                QVERIFY(read_all(path).size() < bytes.size());
                continue;
            }
            QCOMPARE(r["compressed"].get<int>(), 0);
            QCOMPARE(r["compression_kept_original"].get<int>(), 1);
            QCOMPARE(read_all(path), bytes);
            const QString kind = video ? QStringLiteral("Video") : QStringLiteral("Image");
            QCOMPARE(log, QStringList{kind + " compression skipped for " + name + ": " + reason});
        }
    }

    // Every file of a run keeps its access and modification times to the
    // nanosecond, also when the run reads several files' headers for its
    // memory budget before their turns: on disk, and in the record that the
    // window's delayed re-apply takes. The times are a day old or more, so a
    // read moves the access time even where reads seldom do (relatime).
    void access_times_survive_a_run_of_many_files_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");  // "replaced", "kept" or "size rule"
        QTest::newRow("compress only, replaced") << "compress_only" << "replaced";
        QTest::newRow("compress only, kept") << "compress_only" << "kept";
        QTest::newRow("compress only, skipped by the size rule") << "compress_only" << "size rule";
        QTest::newRow("sort, replaced") << "sort" << "replaced";
    }
    // The real capture and restore functions take the place of the fixture's, since the times on
    // disk are what counts here. Sort and Compress Only leave the photos in different folders, so
    // the checks look them up through final_path.
    void access_times_survive_a_run_of_many_files()
    {
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        const bool compress_only = operation == QLatin1String("compress_only");
        SortFixture fx;
        fx.files_at_once = 3;
        fx.compress_result = outcome == QLatin1String("replaced");
        constexpr int FILES = 4;
        // The last nine digits are not round, so a time cut to seconds, milliseconds or
        // microseconds would not match. Adding i gives each file its own value, which exposes a
        // time written to the wrong file.
        const auto atime = [](int i) { return std::int64_t(1500000000123456789) + i; };
        const auto mtime = [](int i) { return std::int64_t(1400000000987654321) + i; };
        for (int i = 0; i < FILES; ++i) {
            const QString p = fx.at(QString("in/p%1.jpg").arg(i));
            QVERIFY(write_image(p, 200 + 24 * i, 150, {}, 40 + 9 * i, 90));
            // Set after the picture is written, since writing would move the times.
            QVERIFY(platform::set_file_times_ns(p, atime(i), mtime(i)));
        }
        SortServices services = fx.services();
        services.capture_times = [](const QString &p) { return _capture_file_timestamps(p); };
        services.restore_times = [](const QString &p, const FileTimestamps &t) { _restore_file_timestamps(p, t); };
        // Skips whatever has a rule, so this row takes the path on which the compressor is not
        // called.
        if (outcome == QLatin1String("size rule"))
            services.should_skip_compression = [](const QString &, const Json &rule) { return rule.is_object(); };
        SortRunParams params = params_for(fx, true, true, false, compress_only ? "compress_only" : "sort");
        params.operation_spec["image_compression_rule"] =
            Json{{"compare", "less_than"}, {"value", 2}, {"unit", "KB"}, {"threshold_bytes", 2}};
        const Json r = compress_only ? run_compress_only_worker(services, params, nullptr)
                                     : run_sort_worker(services, params, nullptr);
        QCOMPARE(r["errors"].get<int>(), 0);
        // The Sort folder comes from the fixture's date of May 2020 and not from the modification
        // time set above, which lies in 2014.
        const auto final_path = [&](int i) {
            return fx.at(QString(compress_only ? "in/p%1.jpg" : "2020/May/p%1.jpg").arg(i));
        };
        for (int i = 0; i < FILES; ++i) {
            const auto st = platform::file_status(final_path(i));
            QVERIFY(st);
            QCOMPARE(st->atime_ns, atime(i));
            QCOMPARE(st->mtime_ns, mtime(i));
        }
        std::map<QString, std::int64_t> recorded;
        for (const Json &item : r["timestamp_items"])
            recorded[QString::fromStdString(item[0].get<std::string>())] = item[1]["accessed_ns"].get<std::int64_t>();
        // Replaced files get an entry, kept and skipped ones none, so the count is 4 or 0.
        QCOMPARE(int(recorded.size()), fx.compress_result ? FILES : 0);
        // Gets i back from the name: p2.jpg has the base name p2, mid(1) leaves 2, and atime(2)
        // ends in 791.
        for (const auto &[p, accessed] : recorded)
            QCOMPARE(accessed, atime(QFileInfo(p).completeBaseName().mid(1).toInt()));
    }
};

// files_read() is the measure in these tests: it goes up when a file's content is hashed from disk
// and stays when a cached digest answers.
class ContentDigestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected digests are written out, the known SHA-256 values of "hello" and of empty
    // content, so the code is not merely compared with itself.
    void cache_reads_unchanged_file_once()
    {
        SortFixture fx;
        const QString p = fx.add("a.jpg", "hello");
        ContentDigestCache cache;
        const QString d = cache._sha256(p);
        QCOMPARE(d, QString("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
        QCOMPARE(cache._sha256(p), d);
        QCOMPARE(cache.files_read(), size_t(1));
        fx.add("a.jpg", "hello, changed");
        QVERIFY(cache._sha256(p) != d);
        QCOMPARE(cache.files_read(), size_t(2));
        QCOMPARE(sha256_file(fx.add("empty.jpg", "")),
                 QString("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // An unreadable file has to throw; an empty digest returned instead would make two such
        // files look equal.
        QVERIFY_THROWS_EXCEPTION(FileReadError, cache._sha256(fx.at("missing")));
    }

    // Metadata tools rewrite a file and put its old modification time back; the
    // same size and time must not return the old digest.
    void edit_keeping_size_and_mtime_is_hashed_again()
    {
        SortFixture fx;
        const QString p = fx.add("a.jpg", "hello");
        const auto before = platform::file_status(p);
        ContentDigestCache cache;
        const QString old_digest = cache._sha256(p);
        // "jello" has five bytes, as "hello" has, so the size stays the same.
        fx.add("a.jpg", "jello");
        QVERIFY(platform::set_file_times_ns(p, before->atime_ns, before->mtime_ns));
        const auto after = platform::file_status(p);
        // Checks the premise: with size and modification time equal, the cache needs some further
        // sign of the change.
        QCOMPARE(after->size, before->size);
        QCOMPARE(after->mtime_ns, before->mtime_ns);
        QCOMPARE(cache._sha256(p), sha256_file(p));
        QVERIFY(cache._sha256(p) != old_digest);
    }

    void digests_share_the_program_cache()
    {
        SortFixture fx;
        const QString p = fx.add("a.jpg", "hello");
        auto caches = std::make_shared<MetadataCaches>();
        // With room for two digests, the three files hashed below have to push one out.
        caches->_sha256_cache_limit = 2;
        ContentDigestCache first(caches), second(caches);
        first._sha256(p);
        second._sha256(p);
        // The counts are kept per object but the digests are shared: first reads a.jpg, second
        // finds its digest, and the sum is 1.
        QCOMPARE(first.files_read() + second.files_read(), size_t(1));
        second._sha256(fx.add("b.jpg", "b"));
        second._sha256(fx.add("c.jpg", "c"));
        QCOMPARE(caches->_sha256_cache.size(), size_t(2));
        caches->clear_all();
        // first has read one file so far; with the shared digests cleared it has to read a.jpg
        // again and reaches 2.
        first._sha256(p);
        QCOMPARE(first.files_read(), size_t(2));
    }
};

// The classes use Q_OBJECT in a .cpp file, so the moc file included at the end is needed for
// linking and has to come after their definitions.
TIDYFOLD_TEST_CLASS(SortRunTest);
TIDYFOLD_TEST_CLASS(ContentDigestTest);
#include "test_sort_run.moc"
