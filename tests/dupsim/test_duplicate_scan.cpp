/*
 * Builds small trees of files from one-line specs, runs the exact-duplicate scan over them, and
 * compares the groups, wasted bytes and number of whole-file reads with expected values. Scanner
 * pairs a catalog with a digest cache, so a test can scan again with the same cache, with a fresh
 * catalog over it, or with nothing shared. The read counter runs on across scans that share a
 * cache, which is how the tests tell a cached digest from a second read. Other tests change files
 * or set the cancel event from inside the progress callback, to reach states that exist only while
 * a scan runs.
 */
#include "dupsim_fixtures.h"
#include "dupsim/duplicate_scan.h"
#include "ops/operation_progress.h"
#include "platform/file_status.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

using namespace tidyfold;
using namespace tidyfold::testing;

// The data tables below carry expected groups in a column of this type, and QTest stores column
// values as QVariant, which needs the type known to the meta-object system.
Q_DECLARE_METATYPE(QList<QStringList>)

namespace {

// Holds what outlives one scan. Assigning both catalog and digests from another Scanner makes the
// new one continue from the earlier cache; leaving them alone gives a cold start.
struct Scanner {
    std::shared_ptr<ScanCatalog> catalog = std::make_shared<ScanCatalog>();
    // Built from the catalog's own caches, so this member has to stay declared after catalog:
    // members are initialised in declaration order.
    std::shared_ptr<ContentDigestCache> digests = std::make_shared<ContentDigestCache>(catalog->caches());
    // Percentages in the order they were reported; a progress call for which the conversion yields
    // no value adds nothing.
    QList<int> percents;
    // Runs once, at the first progress call of the next scan, and is empty afterwards.
    std::function<void()> on_first_progress;

    DuplicateScanResult scan(const QString &root, const CancelEvent &cancel = {}, int threads = 4)
    {
        DuplicateScanServices s;
        s.catalog = catalog;
        s.digests = digests;
        s.threads = threads;
        s.progress = [this](const DuplicateScanProgress &p) {
            // The exchange empties the member before the call is made, so a later progress report
            // finds nothing to run.
            if (on_first_progress)
                std::exchange(on_first_progress, nullptr)();
            if (auto pct = _operation_progress_percent(p.current, p.total, p.start_pct, p.end_pct))
                percents.append(*pct);
        };
        return _run_duplicate_scan(s, root, cancel);
    }
};

}  // namespace

// QTest runs each method that has a twin ending in _data once per row of that table. Every run
// builds its own temporary directory, so rows do not see each other's files.
class DuplicateScanTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A spec is path|letter|size; a fourth field "tail" makes the end differ at the same size, and
    // "=name" in place of letter and size gives an existing file another name.
    void groups_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QStringList>>("groups");
        // Bytes beyond one file per group: three files of 2097152 bytes waste 2 x 2097152 =
        // 4194304.
        QTest::addColumn<qint64>("wasted");
        // Reading only the head of a file does not count here: the two 40000-byte files with
        // different heads expect 0. Small files are read whole at once, so four 500-byte files of
        // one size expect 4.
        QTest::addColumn<int>("whole_files_read");

        QTest::newRow("no media files") << QStringList{"a.txt|x|10", "b.txt|x|10"} << QList<QStringList>{}
                                        << qint64(0) << 0;
        QTest::newRow("sizes all differ, nothing read")
            << QStringList{"a.jpg|x|10", "b.jpg|x|11", "c.mp4|x|40000"} << QList<QStringList>{} << qint64(0) << 0;
        QTest::newRow("same size, heads differ: ruled out without a whole read")
            << QStringList{"a.jpg|x|40000", "b.jpg|y|40000"} << QList<QStringList>{} << qint64(0) << 0;
        QTest::newRow("same head, tails differ: read in full, no group")
            << QStringList{"a.jpg|x|40000", "b.jpg|x|40000|tail"} << QList<QStringList>{} << qint64(0) << 2;
        // The decoy shares size and head with the others, so it can be told apart only by a full
        // read: four reads for a group of three.
        QTest::newRow("three identical 2 MiB files and a same-size decoy")
            << QStringList{"one.jpg|m|2097152", "two/two.jpg|m|2097152", "three.jpg|m|2097152",
                           "decoy.jpg|m|2097152|tail"}
            << QList<QStringList>{{"one.jpg", "three.jpg", "two/two.jpg"}} << qint64(4194304) << 4;
        // a.jpg is met before b.jpg, so the q pair comes first although p sorts before q. Each
        // pair wastes 500 bytes, 1000 together.
        QTest::newRow("two pairs of one size, in the order their first members were met")
            << QStringList{"a.jpg|q|500", "b.jpg|p|500", "c.jpg|q|500", "d.jpg|p|500"}
            << QList<QStringList>{{"a.jpg", "c.jpg"}, {"b.jpg", "d.jpg"}} << qint64(1000) << 4;
        QTest::newRow("zero-byte files are never copies of each other")
            << QStringList{"e1.png|x|0", "sub/e2.png|x|0", "e3.gif|x|0", "empty.mp4|x|0", "empty.jpg|x|0"}
            << QList<QStringList>{} << qint64(0) << 0;
        // Only one distinct file of 500 bytes remains once the second name is dropped, so there is
        // nothing to compare it with and nothing is read.
        QTest::newRow("two names of one photo are one file")
            << QStringList{"a.jpg|x|500", "linked/a.jpg|=a.jpg"} << QList<QStringList>{} << qint64(0) << 0;
        // b.jpg adds neither a read nor wasted space: a.jpg and c.jpg are read, and one surplus
        // copy of 500 bytes is counted.
        QTest::newRow("a second name beside a real copy: the copy and one name")
            << QStringList{"a.jpg|x|500", "b.jpg|=a.jpg", "c.jpg|x|500"} << QList<QStringList>{{"a.jpg", "c.jpg"}}
            << qint64(500) << 2;
        // The odd ones out, a5.mp4 and a6.jpg, share a size with their neighbours and are read
        // too, which makes six reads for two groups.
        QTest::newRow("files larger than a reader takes at once, between small ones: each read once")
            << QStringList{"a1.mp4|v|9437184", "a2.jpg|s|300", "a3.mp4|v|9437184", "a4.jpg|s|300",
                           "a5.mp4|v|9437184|tail", "a6.jpg|t|300"}
            << QList<QStringList>{{"a1.mp4", "a3.mp4"}, {"a2.jpg", "a4.jpg"}} << qint64(9437184 + 300) << 6;
        QTest::newRow("letter case: upper case sorts first in the payload")
            << QStringList{"a.jpg|z|100", "B.jpg|z|100"} << QList<QStringList>{{"B.jpg", "a.jpg"}} << qint64(100)
            << 2;
    }
    void groups()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<QStringList>, groups);
        QFETCH(qint64, wasted);
        QFETCH(int, whole_files_read);
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), files));
        Scanner s;
        const DuplicateScanResult r = s.scan(dir.path());
        QCOMPARE(relative_groups(dir.path(), r.groups), groups);
        QCOMPARE(qint64(r.wasted), wasted);
        QCOMPARE(int(s.digests->files_read()), whole_files_read);
        QVERIFY(r.unreadable.isEmpty());
        // Each grouped path carries the text of its own digest.
        for (const QStringList &group : r.groups) {
            // The digest is worked out again here from the file itself, so a digest stored under
            // the wrong path of another group would show.
            for (const QString &path : group) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
                QCOMPARE(r.digests.value(path), QString::fromLatin1(digest.toHex()));
            }
        }

        // A second scan of the unchanged library finds the same from the cache.
        Scanner again;
        again.catalog = s.catalog;
        again.digests = s.digests;
        const DuplicateScanResult r2 = again.scan(dir.path());
        QCOMPARE(r2.groups, r.groups);
        QCOMPARE(r2.digests, r.digests);
        // The counter covers both scans, so an unchanged value means the second one read no file
        // in full.
        QCOMPARE(int(s.digests->files_read()), whole_files_read);
    }

    // The digest cache is keyed by the catalog's status of each file: an edit
    // that keeps the size and puts the old modification time back is read
    // again by a scan over a fresh catalog (its change time moved), while an
    // unchanged file still comes from the cache.
    void edit_keeping_size_and_time_is_read_again()
    {
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|x|300", "b.jpg|x|300", "c.jpg|x|300"}));
        Scanner s;
        QCOMPARE(relative_groups(dir.path(), s.scan(dir.path()).groups),
                 (QList<QStringList>{{"a.jpg", "b.jpg", "c.jpg"}}));
        QCOMPARE(int(s.digests->files_read()), 3);

        const QString b = dir.filePath("b.jpg");
        const auto before = platform::file_status(b);
        QVERIFY(before);
        // Lets the clock move on, so that the change time of the rewritten file differs from the
        // first one even where timestamps are coarse.
        QTest::qWait(20);
        QVERIFY(write_file(b, QByteArray(300, 'y')));
        // Puts back both times after the write; size and modification time now match the old
        // status, and only the change time tells the edit.
        QVERIFY(platform::set_file_times_ns(b, before->atime_ns, before->mtime_ns));
        QCOMPARE(platform::file_status(b)->mtime_ns, before->mtime_ns);

        Scanner again;
        // The new catalog shares the old one's caches but has to take the status of each file
        // anew.
        again.catalog = std::make_shared<ScanCatalog>(ScanCatalog::LogFn{}, s.catalog->caches());
        again.digests = s.digests;
        QCOMPARE(relative_groups(dir.path(), again.scan(dir.path()).groups), (QList<QStringList>{{"a.jpg", "c.jpg"}}));
        QCOMPARE(int(s.digests->files_read()), 4);  // b alone was read again
    }

    // Letters repeat every 5 files, sizes every 3 and tails every 11, so groups interleave across
    // folders. File 22, for instance, becomes f1/p22.jpg with letter c, size 17001 and a tail.
    void same_result_on_one_thread_and_many()
    {
        QTemporaryDir dir;
        QStringList files;
        for (int i = 0; i < 120; ++i)
            files << QStringLiteral("f%1/p%2.jpg|%3|%4%5")
                         .arg(i % 7)
                         .arg(i)
                         .arg(QChar('a' + i % 5))
                         .arg(17000 + (i % 3))
                         .arg(i % 11 == 0 ? QStringLiteral("|tail") : QString());
        QVERIFY(write_dup_fixture(dir.path(), files));
        // Two Scanners with nothing shared: with a common cache the second scan would take its
        // digests from the first and its threads would have little to do.
        Scanner one, many;
        const DuplicateScanResult a = one.scan(dir.path(), {}, 1);
        const DuplicateScanResult b = many.scan(dir.path(), {}, 8);
        // Guards the comparison below, which two empty results would also pass.
        QVERIFY(a.groups.size() > 5);
        QCOMPARE(b.groups, a.groups);
        QCOMPARE(b.wasted, a.wasted);
    }

    void progress_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<int>>("percents");
        QStringList sixty;
        // Sizes run from 1 to 60, so no file is empty and no two share a size. That leaves no
        // candidates to read, and the expected list ends at 35, while the row with two same-size
        // pairs goes on to 95.
        for (int i = 0; i < 60; ++i)
            sixty << QStringLiteral("p%1.jpg|x|%2").arg(i, 2, 10, QLatin1Char('0')).arg(i + 1);
        QTest::newRow("60 files of different sizes") << sixty << QList<int>{5, 17, 30, 35};
        QTest::newRow("4 candidates") << QStringList{"a.jpg|x|5", "b.jpg|x|5", "c.jpg|y|7", "d.jpg|z|7"}
                                      << QList<int>{13, 35, 50, 95};
    }
    void progress()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<int>, percents);
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), files));
        Scanner s;
        s.scan(dir.path());
        QCOMPARE(s.percents, percents);
    }

    void unreadable_files_are_named()
    {
        QTemporaryDir dir;
        // Two sizes, 300 and 20000 bytes, with one file of each size made to fail.
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|x|300", "b.jpg|x|300", "c.jpg|x|300", "big1.jpg|x|20000",
                                               "big2.jpg|x|20000"}));
        Scanner s;
        // Catalogued as files, then turned into folders while the scan runs:
        // opening them fails.
        s.on_first_progress = [&] {
            // A QVERIFY that fails in here leaves only the lambda, not the test method, but the
            // failure is still recorded.
            for (const char *name : {"b.jpg", "big2.jpg"}) {
                QVERIFY(QFile::remove(dir.filePath(name)));
                QVERIFY(QDir(dir.path()).mkdir(name));
            }
        };
        const DuplicateScanResult r = s.scan(dir.path());
        // The failed b.jpg does not pull down its group, and big1.jpg, left without a partner,
        // forms none.
        QCOMPARE(relative_groups(dir.path(), r.groups), (QList<QStringList>{{"a.jpg", "c.jpg"}}));
        QCOMPARE(relative_groups(dir.path(), {r.unreadable}).first(), (QStringList{"b.jpg", "big2.jpg"}));
    }

    // Each scan looks at the disk again: what changed since the previous scan
    // of the same catalog counts, with no refresh of the library in between.
    void later_scan_sees_the_disk_as_it_is_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("changes");  // "+spec" writes a file, "-path" removes one
        QTest::addColumn<QList<QStringList>>("groups");
        QTest::addColumn<int>("whole_files_read");  // by both scans
        // The first scan reads nothing because 500 and 400 differ; the second reads a.jpg and its
        // new copy.
        QTest::newRow("copy added") << QStringList{"a.jpg|x|500", "b.jpg|y|400"} << QStringList{"+new/a copy.jpg|x|500"}
                                    << QList<QStringList>{{"a.jpg", "new/a copy.jpg"}} << 2;
        // All three reads belong to the first scan. Afterwards a.jpg is alone in its size and
        // needs none.
        QTest::newRow("copy removed") << QStringList{"a.jpg|x|500", "b.jpg|x|500", "c.jpg|x|500"}
                                      << QStringList{"-b.jpg", "-c.jpg"} << QList<QStringList>{} << 3;
        QTest::newRow("copy emptied") << QStringList{"a.jpg|x|500", "b.jpg|x|500"} << QStringList{"+b.jpg|x|0"}
                                      << QList<QStringList>{} << 2;
        QTest::newRow("copy of a copy added: the two known are not read again")
            << QStringList{"a.jpg|x|500", "b.jpg|x|500"} << QStringList{"+c.jpg|x|500"}
            << QList<QStringList>{{"a.jpg", "b.jpg", "c.jpg"}} << 3;
    }
    void later_scan_sees_the_disk_as_it_is()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, changes);
        QFETCH(QList<QStringList>, groups);
        QFETCH(int, whole_files_read);
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), files));
        Scanner s;
        // The result is dropped; this scan is here to fill the catalog and the digest cache before
        // the disk changes.
        s.scan(dir.path());
        for (const QString &change : changes) {
            if (change.startsWith(QLatin1Char('+')))
                QVERIFY(write_dup_fixture(dir.path(), {change.mid(1)}));
            else
                QVERIFY(QFile::remove(dir.filePath(change.mid(1))));
        }
        const DuplicateScanResult r = s.scan(dir.path());
        QCOMPARE(relative_groups(dir.path(), r.groups), groups);
        QCOMPARE(int(s.digests->files_read()), whole_files_read);
    }

    // The two files would form a group if the scan ran, and the zero read count shows that it
    // stopped before any full read.
    void cancelled_scan_returns_nothing()
    {
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|x|5", "b.jpg|x|5"}));
        Scanner s;
        const CancelEvent cancel = make_cancel_event();
        cancel->set();
        const DuplicateScanResult r = s.scan(dir.path(), cancel);
        QVERIFY(r.groups.isEmpty());
        QCOMPARE(qint64(r.wasted), qint64(0));
        QCOMPARE(int(s.digests->files_read()), 0);
    }

    // A stop that comes while the files are being read, in either step, ends
    // the scan with nothing and leaves no reader waiting.
    void stopped_while_reading_returns_nothing_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("whole files") << 300;
        QTest::newRow("heads") << 9000;  // all heads alike: read whole after the heads
    }
    void stopped_while_reading_returns_nothing()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        QStringList files;
        // All 400 files share size and content, so every one is a candidate and plenty of work is
        // still queued when the stop comes.
        for (int i = 0; i < 400; ++i)
            files << QStringLiteral("d%1/p%2.jpg|x|%3").arg(i % 9).arg(i).arg(size);
        QVERIFY(write_dup_fixture(dir.path(), files));
        Scanner s;
        const CancelEvent cancel = make_cancel_event();
        DuplicateScanServices services;
        services.catalog = s.catalog;
        services.digests = s.digests;
        services.threads = 4;
        // The first file turns into a folder once catalogued: its failed read is
        // the first file the step finishes, and the stop comes with it.
        const QString first = dir.filePath(QStringLiteral("d0/p0.jpg"));
        // Built here instead of through Scanner::scan because this callback has to see every
        // report, not just the first.
        services.progress = [&](const DuplicateScanProgress &p) {
            if (p.start_pct == 5 && p.current == 1) {
                QVERIFY(QFile::remove(first));
                QVERIFY(QDir().mkdir(first));
            }
            // Reports that start at 35 come from the reading steps, so the event is set once
            // reading has begun and not during cataloguing.
            if (p.start_pct == 35)
                cancel->set();
        };
        const DuplicateScanResult r = _run_duplicate_scan(services, dir.path(), cancel);
        QVERIFY(r.groups.isEmpty());
        QCOMPARE(qint64(r.wasted), qint64(0));
    }
};

// The .moc include below has to stay: the class with Q_OBJECT is defined in this source file, so
// its meta-object code must be compiled together with it.
TIDYFOLD_TEST_CLASS(DuplicateScanTest);
#include "test_duplicate_scan.moc"
