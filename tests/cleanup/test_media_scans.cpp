/*
 * Checks the Advanced Cleanup scans by writing small files into a temporary library folder,
 * running a scan over a ScanCatalog and comparing the hits with the paths that were written. init
 * gives each test function and each data row an empty library, so no row sees another's files. The
 * files hold filler bytes, not pictures, so the screenshot, largest-file and junk tests turn on
 * names and sizes alone. Other tests feed hand-made hit lists to the pruning and text functions
 * without running a scan.
 */
#include "catalog/scan_catalog.h"
#include "cleanup/advanced_results.h"
#include "cleanup/junk_catalog_source.h"
#include "cleanup/junk_scan.h"
#include "cleanup/media_scans.h"
#include "cleanup/quality_scan.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

class MediaScansTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    QString m_lib;

    // Writes `size` filler bytes under the library and returns the full path, or an empty string
    // if the write fails. Names may carry a subfolder, which write_file has to create because init
    // makes only the library folder itself.
    QString put(const QString &name, qint64 size)
    {
        const QString path = m_lib + "/" + name;
        if (!write_file(path, QByteArray(size, 'x')))
            return {};
        return path;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_lib = m_home->filePath(QStringLiteral("Lib"));
        QDir().mkpath(m_lib);
    }
    void cleanup() { m_home.reset(); }

    void screenshot_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hit");
        QTest::newRow("two words") << "/lib/Screen Shot 2021-03-01.PNG" << true;
        QTest::newRow("snip inside") << "/lib/IMG_SNIP_2.jpg" << true;
        // The match is a plain substring without word boundaries, so the "snip" at the end of
        // "parsnip" counts as a hit.
        QTest::newRow("parsnip") << "/lib/parsnip.png" << true;
        QTest::newRow("one word") << "/lib/Screenshot_20240101.jpg" << true;
        QTest::newRow("hyphen") << "/lib/screen-shot.png" << false;
        QTest::newRow("plain") << "/lib/capture.png" << false;
        QTest::newRow("folder only") << "/lib/Screenshots/IMG_1.png" << false;
        // The backslash has to count as a separator on every platform; otherwise the whole string
        // would be the file name and "Screenshots" in it would match.
        QTest::newRow("backslash") << "C:\\Screenshots\\IMG_1.png" << false;
    }
    void screenshot_names()
    {
        QFETCH(QString, path);
        QFETCH(bool, hit);
        QCOMPARE(_is_screenshot_name(path), hit);
    }

    void screenshot_scan_reads_image_names_only()
    {
        const QString a = put("a/Screenshot 1.png", 4);
        // An image whose folder matches but whose own name does not: it counts towards the
        // progress total but is no hit.
        put("Screenshots/holiday.jpg", 4);
        put("Screenshot_1.mp4", 4);
        const QString b = put("b/snip.JPG", 4);
        put("notes screenshot.txt", 4);
        ScanCatalog catalog;
        QList<qint64> progress;
        QCOMPARE(_find_screenshots(catalog, m_lib, make_cancel_event(),
                                   [&](qint64 i, qint64 total) { progress << i << total; }),
                 (QStringList{a, b}));
        // The list holds flattened (index, total) pairs: (1, 3) and (3, 3). The total covers the
        // three images, not the .mp4 or .txt, and the second image gets no report of its own.
        QCOMPARE(progress, (QList<qint64>{1, 3, 3, 3}));
        const CancelEvent cancel = make_cancel_event();
        // Setting the event before the call must give an empty list, although the same catalog has
        // just yielded two hits.
        cancel->set();
        QVERIFY(_find_screenshots(catalog, m_lib, cancel).isEmpty());
    }

    void largest_files_ranking()
    {
        // Images and videos in one ranking, ties broken by path descending,
        // lower-case before upper-case at the same position.
        const QString big = put("z/big.mp4", 5000);
        const QString tie_b = put("tie_b.jpg", 2048);
        const QString tie_a = put("tie_a.jpg", 2048);
        // These two names differ only in case, so the test needs a file system that keeps them
        // apart.
        const QString upper = put("Case.png", 1024);
        const QString lower = put("case.png", 1024);
        // The biggest file of all, yet absent from the ranking because it is neither image nor
        // video.
        put("doc.pdf", 9000);
        const QString empty = put("empty.gif", 0);
        ScanCatalog catalog;
        const QList<LargeHit> hits = _find_largest_files(catalog, m_lib, make_cancel_event());
        QCOMPARE(hits, (QList<LargeHit>{{5000, big}, {2048, tie_b}, {2048, tie_a}, {1024, lower}, {1024, upper},
                                       {0, empty}}));
        // mid(1, 2) picks the two tied files: 2 x 2048 = 4096 bytes, shown as 4.0 KB.
        QCOMPARE(large_result_line(hits.mid(1, 2)), QStringLiteral("Results: top 2 large file(s), total 4.0 KB"));
        QCOMPARE(large_row_text(hits.at(1)), QStringLiteral("2.0 KB | ") + tie_b);
    }

    // Sizes run from 1 to 51 bytes, so a ranking of fifty loses only the 1-byte file and ends at
    // size 2.
    void largest_keeps_fifty()
    {
        for (int i = 1; i <= 51; ++i)
            put(QStringLiteral("f%1.jpg").arg(i, 2, 10, QChar('0')), i);
        ScanCatalog catalog;
        const QList<LargeHit> hits = _find_largest_files(catalog, m_lib, make_cancel_event());
        QCOMPARE(hits.size(), 50);
        QCOMPARE(hits.first().size, 51);
        QCOMPARE(hits.last().size, 2);
    }

    // A file gone since the catalog was built leaves the ranking, and the next
    // largest ones move up so that fifty remain.
    void largest_passes_over_files_gone_since_the_catalog()
    {
        QStringList paths;
        // Sizes equal the index plus one: paths.at(52) has 53 bytes and paths.at(9) has 10. With
        // those two removed 51 files remain, so the fifty kept run from 52 down to 2 without 10.
        for (int i = 1; i <= 53; ++i)
            paths << put(QStringLiteral("f%1.jpg").arg(i, 2, 10, QChar('0')), i);
        ScanCatalog catalog;
        // The catalog has to be built before the removals, or it would never have listed the two
        // files.
        QVERIFY(catalog._ensure_scan_catalog(m_lib));
        QVERIFY(QFile::remove(paths.at(52)));  // the largest
        QVERIFY(QFile::remove(paths.at(9)));   // one in the middle
        const QList<LargeHit> hits = _find_largest_files(catalog, m_lib, make_cancel_event());
        QCOMPARE(hits.size(), 50);
        QCOMPARE(hits.first(), (LargeHit{52, paths.at(51)}));
        QCOMPARE(hits.last(), (LargeHit{2, paths.at(1)}));
        for (const LargeHit &hit : hits)
            QVERIFY(hit.size != 10);
    }

    void refresh_drops_files_gone_from_disk()
    {
        const QString kept = put("kept.jpg", 10);
        const QString gone = put("gone.jpg", 10);
        const QString now_folder = put("now_folder.jpg", 10);
        AdvancedResults results;
        results.screenshot_hits = {kept, gone};
        results.large_hits = {{10, now_folder}, {10, kept}};
        results.quality_hits = {{gone, "blurry"}, {kept, "dark"}};
        results.junk_hits = {kept};
        results.advanced_active_result_kind = RESULT_KIND_LARGE;

        // Pruning works in place, so the first two checks run on a copy and `results` keeps its
        // full lists for the last one. A return of false means that nothing was dropped.
        AdvancedResults untouched = results;
        QVERIFY(!prune_missing_hits(untouched));
        QCOMPARE(untouched, results);

        // A file replaced by a folder of its name stays listed.
        QVERIFY(QFile::remove(now_folder));
        QVERIFY(QDir().mkpath(now_folder));
        QVERIFY(!prune_missing_hits(untouched));
        QCOMPARE(untouched, results);

        // `gone` stands in both the screenshot and the quality list, and one prune must clear it
        // from each while leaving the active result kind alone.
        QVERIFY(QFile::remove(gone));
        QVERIFY(prune_missing_hits(results));
        QCOMPARE(results.screenshot_hits, QStringList{kept});
        QCOMPARE(results.large_hits, (QList<LargeHit>{{10, now_folder}, {10, kept}}));
        QCOMPARE(results.quality_hits, (QList<QualityHit>{{kept, "dark"}}));
        QCOMPARE(results.junk_hits, QStringList{kept});
        QCOMPARE(results.advanced_active_result_kind, RESULT_KIND_LARGE);
    }

    // Each Advanced Cleanup scan looks at the disk again: a file added since the
    // previous scan of the same catalog is found without a library refresh.
    void later_scan_sees_a_file_added_since_data()
    {
        QTest::addColumn<QString>("scan");
        QTest::addColumn<QString>("added");
        QTest::newRow("screenshots") << "screenshots" << "new/Screenshot 2.png";
        QTest::newRow("largest files") << "largest" << "new/big.mp4";
        QTest::newRow("quality issues") << "quality" << "new/broken.jpg";
        QTest::newRow("junk") << "junk" << "new/partial.tmp";
    }
    void later_scan_sees_a_file_added_since()
    {
        QFETCH(QString, scan);
        QFETCH(QString, added);
        // One file for each kind of scan, so that the first pass finds something whichever row
        // runs. The filler bytes cannot be decoded as pictures, which is what gives the quality
        // scan its hits.
        put("Screenshot 1.png", 4);
        put("keep.jpg", 10);
        put("old.tmp", 10);
        // The catalog is shared because the junk walk source takes the pointer itself, while the
        // other scans take a reference.
        const auto catalog = std::make_shared<ScanCatalog>();
        const auto found = [&]() {
            QStringList out;
            const CancelEvent cancel = make_cancel_event();
            if (scan == QLatin1String("screenshots"))
                out = _find_screenshots(*catalog, m_lib, cancel);
            else if (scan == QLatin1String("largest"))
                for (const LargeHit &hit : _find_largest_files(*catalog, m_lib, cancel))
                    out << hit.path;
            else if (scan == QLatin1String("quality"))
                for (const QualityHit &hit : _find_quality_issues(*catalog, m_lib, true, cancel, {}, 1))
                    out << hit.path;
            else
                out = _find_junk_files(m_lib, cancel, _junk_scan_rules_from_options(_default_junk_scan_options()),
                                       catalog_junk_walk_source(catalog, true), {});
            return out;
        };
        // This first pass is essential: it fills the catalog before the new file exists, so the
        // second pass shows whether the disk is read again.
        QVERIFY(!found().isEmpty());
        const QString path = put(added, 5000);
        QVERIFY(found().contains(path));
    }

    void quality_line_counts_words()
    {
        const QList<QualityHit> hits = {{"/a", "blurry,dark"}, {"/b", "low-res"}, {"/c", "corrupted"},
                                        {"/d", "dark,low-res"}};
        // Flags are counted one by one, so "blurry,dark" adds to two counts and the figures need
        // not sum to the 4 hits. The two low-res flags get no figure in the line.
        QCOMPARE(quality_result_line(quality_counts(hits)),
                 QStringLiteral("Results: 4 issue(s) | blurry: 1 | dark: 2 | corrupted: 1"));
        QCOMPARE(quality_row_text(hits.first()), QStringLiteral("[blurry,dark] /a"));
    }
};

// The moc include after this must stay, because the Q_OBJECT class is declared in a source file
// and not in a header.
TIDYFOLD_TEST_CLASS(MediaScansTest);
#include "test_media_scans.moc"
