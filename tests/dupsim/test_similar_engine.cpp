// The similar-image fingerprint, quality score and grouping scan.
#include "catalog/scan_catalog.h"
#include "dupsim/similar_fingerprint.h"
#include "dupsim/similar_scan.h"
#include "dupsim/similar_results.h"
#include "support/budget_fixtures.h"
#include "support/media_fixtures.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <random>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;
using vips::VImage;

namespace {

// A color picture whose left `split` columns are black and the rest white.
VImage split_image(int w, int h, int split)
{
    // xyz gives an image whose pixels hold their own coordinates; band 0 is the column number.
    VImage x = VImage::xyz(w, h).extract_band(0);
    // Columns numbered split and above become 255 and those below it 0, so a split of 0 leaves no
    // black column at all.
    VImage grey = (x >= split).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
    return VImage::bandjoin({grey, grey, grey}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A photo-like picture: smooth waves whose directions and phases differ per scene.
VImage scene_image(int w, int h, int scene)
{
    // The seed depends on the scene number alone, so two calls with one number give the same
    // picture and a test can save it twice at different qualities.
    std::mt19937 random(std::uint32_t(scene) * 7919u + 1u);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), cycles(1.0, 3.0);
    VImage xy = VImage::xyz(w, h);
    // Coordinates are scaled to the range 0 to 1, so the pattern follows the picture's proportions
    // and not its pixel count.
    VImage x = xy.extract_band(0) / double(w), y = xy.extract_band(1) / double(h);
    VImage v = VImage::black(w, h) + 128.0;
    for (int k = 0; k < 3; ++k) {
        // Declarators are evaluated left to right, so the three draws always come in this order;
        // reordering them would change every scene.
        const double a = angle(random), c = cycles(random), phase = angle(random);
        // Each of the three terms adds at most 40 either way to the base of 128, so values stay
        // between 8 and 248 and the cast to bytes cuts nothing off.
        v = v + ((x * std::cos(a) + y * std::sin(a)) * (2.0 * M_PI * c) + phase).sin() * 40.0;
    }
    v = v.cast(VIPS_FORMAT_UCHAR);
    return VImage::bandjoin({v, v, v}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The quality applies to names ending in .jpg only; for other names libvips picks the format from
// the suffix and q is ignored.
void save(const VImage &img, const QString &path, int q = 90)
{
    const QByteArray name = QFile::encodeName(path);
    if (path.endsWith(QLatin1String(".jpg")))
        img.jpegsave(name.constData(), VImage::option()->set("Q", q));
    else
        img.write_to_file(name.constData());
}

// Makes a fingerprint without any picture behind it, so grouping can be tested on exact hashes and
// times. The time is 10:00:00 on the given day of May 2024 plus the given seconds: 5000 gives
// 11:23:20, still the same day.
SimilarFingerprint row(const QString &path, quint64 hash, int second, bool precise = true, QSize size = {40, 30},
                       int day = 1)
{
    SimilarFingerprint fp;
    fp.path = path;
    fp.hash = hash;
    fp.size = size;
    // The seconds are widened to 64 bits before the multiplication, since 5000 seconds in
    // microseconds already exceed a 32-bit int.
    fp.dt = MediaDateTime::from_fields(2024, 5, day, 10, 0, 0)->add_microseconds(qint64(second) * 1000000);
    fp.date = fp.dt.date();
    fp.has_precise_time = precise;
    return fp;
}

// A hash at the given Hamming distance from 0 (the low bits set).
quint64 bits(int n) { return n >= 64 ? ~0ULL : ((1ULL << n) - 1); }

}  // namespace

// The tests go from single fingerprints and scores, through grouping of made-up rows, to whole
// scans over real files. The scan tests read the result's groups, scores, damaged set and best
// paths together, because the suggested best depends on all of them.
class TestSimilarEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this once before the first test, so libvips is ready before any picture is
    // built.
    void initTestCase() { ensure_vips(); }

    // A uniform picture sets all 64 bits. One split at half its width gives the byte F0 eight
    // times, four bits set and four clear in each.
    void hash_fixtures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("split");
        QTest::addColumn<quint64>("hash");
        // split 0: every pixel white, a uniform picture.
        QTest::newRow("uniform png") << "u.png" << 50 << 40 << 0 << ~0ULL;
        QTest::newRow("uniform large jpeg") << "u.jpg" << 1600 << 1200 << 0 << ~0ULL;
        // The same split at 64 x 48 and at 2400 x 1600 has to give the same hash, which shows that
        // the shrinking on load does not shift the pattern.
        QTest::newRow("half split png") << "h.png" << 64 << 48 << 32 << 0xF0F0F0F0F0F0F0F0ULL;
        // Large enough that the loader shrinks it before the reduce.
        QTest::newRow("half split large jpeg") << "h.jpg" << 2400 << 1600 << 1200 << 0xF0F0F0F0F0F0F0F0ULL;
    }
    void hash_fixtures()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, split);
        QFETCH(quint64, hash);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        save(split_image(width, height, split), path);
        const SimilarFingerprinter fp(MediaMetadata{});
        const auto f = fp._similar_fingerprint(path);
        QVERIFY(f);
        QCOMPARE(f->hash, hash);
        // The size is that of the stored picture, also where the loader shrank it for hashing.
        QCOMPARE(f->size, QSize(width, height));
    }

    // Scene 1 is saved at quality 95 and again at 40, so the files differ in bytes and in
    // compression noise but not in content. Scene 4 has the quality of the first, which leaves its
    // content as the reason for the distance.
    void resaved_copy_is_near_and_other_scene_far()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg"), c = dir.filePath("c.jpg");
        save(scene_image(3000, 2000, 1), a, 95);
        save(scene_image(3000, 2000, 1), b, 40);
        save(scene_image(3000, 2000, 4), c, 95);
        const SimilarFingerprinter fp(MediaMetadata{});
        const auto fa = fp._similar_fingerprint(a), fb = fp._similar_fingerprint(b), fc = fp._similar_fingerprint(c);
        // All three must exist before their hashes are used; a missing one ends the test here and
        // is not dereferenced.
        QVERIFY(fa && fb && fc);
        // The measured distance is printed on failure, to show how far over the threshold it went.
        QVERIFY2(_hamming(fa->hash, fb->hash) <= SIMILAR_HAMMING_THRESHOLD, qPrintable(QString::number(_hamming(fa->hash, fb->hash))));
        QVERIFY(_hamming(fa->hash, fc->hash) > SIMILAR_HAMMING_THRESHOLD);
    }

    void fingerprint_is_cached_per_signature()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("p.png");
        save(split_image(30, 20, 10), path);
        // One fingerprinter serves all three calls, since the decode counter and the cached
        // results belong to the object.
        const SimilarFingerprinter fp(MediaMetadata{});
        const auto first = fp._similar_fingerprint(path);
        const auto second = fp._similar_fingerprint(path);
        QVERIFY(first && second);
        QCOMPARE(*first, *second);
        // Two calls and one decode: the second answer came from the cache.
        QCOMPARE(fp.decodes(), 1);
        // An edited file has a new signature and is decoded again.
        save(split_image(30, 20, 25), path);
        // The modification time is pushed five seconds ahead, so the signature changes even if the
        // second save falls into the same clock tick as the first. Setting a file time needs the
        // file open.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        f.close();
        const auto third = fp._similar_fingerprint(path);
        QVERIFY(third);
        QCOMPARE(fp.decodes(), 2);
        // The black part grew from 10 of 30 columns to 25 of 30, so a stale hash would be noticed
        // here.
        QVERIFY(third->hash != first->hash);
    }

    // Failures are not remembered: both calls on the text file try to decode it, hence the count
    // of 2. The missing file is asked for after the counter was checked, so it plays no part in
    // that number.
    void bad_images_give_nothing_and_stay_uncached()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath("not.jpg");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text, not a picture");
        f.close();
        const SimilarFingerprinter fp(MediaMetadata{});
        QVERIFY(!fp._similar_fingerprint(text));
        QVERIFY(!fp._similar_fingerprint(text));
        QCOMPARE(fp.decodes(), 2);
        // Zero stands for a picture that could not be scored, so callers need no separate error
        // value.
        QCOMPARE(_image_quality_score(text), 0.0);
        QVERIFY(!fp._similar_fingerprint(dir.filePath("missing.png")));
    }

    // A tracking pixel and strips a pixel high are fingerprinted and scored
    // like any picture; a file whose header claims more pixels than the limit
    // is left out without being decoded.
    void degenerate_images_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("content");  // empty: a picture of width x height
        QTest::addColumn<bool>("fingerprinted");
        QTest::newRow("1x1 jpeg") << "pixel.jpg" << 1 << 1 << QByteArray() << true;
        QTest::newRow("8000x1 jpeg") << "strip.jpg" << 8000 << 1 << QByteArray() << true;
        QTest::newRow("1x30000 jpeg") << "column.jpg" << 1 << 30000 << QByteArray() << true;
        QTest::newRow("30000x1 png") << "strip.png" << 30000 << 1 << QByteArray() << true;
        // 60000 x 60000 is 3.6 thousand million pixels and the PNG below claims 225 million; both
        // are over the limit although the files themselves are tiny.
        QTest::newRow("tiny jpeg claiming 60000x60000")
            << "claims.jpg" << 60000 << 60000 << image_declaring_size("jpeg", 60000, 60000) << false;
        QTest::newRow("tiny png claiming 15000x15000")
            << "claims.png" << 15000 << 15000 << image_declaring_size("png", 15000, 15000) << false;
    }
    void degenerate_images()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, content);
        QFETCH(bool, fingerprinted);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // An empty content column means that a real picture of the given size is written;
        // otherwise the prepared bytes go to disk as they are.
        if (content.isEmpty()) {
            QVERIFY(write_image(path, width, height));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        const SimilarFingerprinter fp(MediaMetadata{});
        const auto f = fp._similar_fingerprint(path);
        QCOMPARE(bool(f), fingerprinted);
        const double score = _image_quality_score(path);
        if (fingerprinted) {
            QCOMPARE(f->size, QSize(width, height));
            // Both halves are needed: NaN is not equal to zero and would pass the second test,
            // while zero is finite and would pass the first.
            QVERIFY(std::isfinite(score) && score != 0.0);
        } else {
            QCOMPARE(score, 0.0);
        }
        // What the scan computes for a group member: the same score, and
        // only a decodable picture counts as intact.
        const MemberQuality member = _score_and_check_member(path);
        // Compared exactly, so the group check and the plain score have to arrive at the same
        // value, including the zero of a rejected file.
        QCOMPARE(member.score, score);
        QCOMPARE(member.intact, fingerprinted);
        ScanCatalog catalog;
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {});
        // One image is counted even in the rows where it cannot be fingerprinted: the number tells
        // how many pictures were taken up, not how many were hashed.
        QCOMPARE(r.images, 1);
        QVERIFY(r.groups.isEmpty());
    }

    // A capture time in the EXIF data counts as precise; the PNG without one still gets a
    // fingerprint, only flagged as not precise. The grouping uses this flag to decide whether its
    // time window applies.
    void capture_time_precision()
    {
        QTemporaryDir dir;
        const QString jpg = dir.filePath("cam.jpg"), png = dir.filePath("plain.png");
        ExifFields exif;
        exif.date_time_original = "2021:07:04 18:30:05";
        QVERIFY(write_image(jpg, 40, 30, exif));
        QVERIFY(write_image(png, 40, 30));
        const SimilarFingerprinter fp(MediaMetadata{});
        const auto fj = fp._similar_fingerprint(jpg), fpng = fp._similar_fingerprint(png);
        QVERIFY(fj && fpng);
        QCOMPARE(fj->dt, *MediaDateTime::from_fields(2021, 7, 4, 18, 30, 5));
        QVERIFY(fj->has_precise_time);
        QVERIFY(!fpng->has_precise_time);
    }

    void score_prefers_sharp_and_well_exposed()
    {
        QTemporaryDir dir;
        const QString sharp = dir.filePath("sharp.png"), blurred = dir.filePath("blurred.png");
        const QString good = dir.filePath("good.png"), dark = dir.filePath("dark.png");
        // Brightening every fourth column by 60 adds fine vertical lines, the detail that the blur
        // below then smears away. Sums above 255 are clipped by the cast.
        const VImage base = scene_image(400, 300, 2) + (VImage::xyz(400, 300).extract_band(0) % 4 == 0).ifthenelse(60, 0);
        save(base.cast(VIPS_FORMAT_UCHAR), sharp);
        save(base.gaussblur(3.0).cast(VIPS_FORMAT_UCHAR), blurred);
        // Both flat pictures have no detail at all, so exposure alone separates them: 128 against
        // 128 x 0.2, about 25.
        const VImage flat = VImage::black(400, 300).linear(1, 128).cast(VIPS_FORMAT_UCHAR);
        save(flat, good);
        save(flat.linear(0.2, 0).cast(VIPS_FORMAT_UCHAR), dark);
        QVERIFY(_image_quality_score(sharp) > _image_quality_score(blurred));
        QVERIFY(_image_quality_score(good) > _image_quality_score(dark));
    }

    // Rows are compared with a base, never with other members, and a row already in a group does
    // not become a base again. In the chain row, B and C are only 5 apart, yet C stays alone
    // because B already belongs to A. Shifting all ones left by 58 sets the top six bits, so that
    // hash is 6 away from 0 and shares no bit with the low five of its neighbour.
    void grouping_data()
    {
        QTest::addColumn<QList<SimilarFingerprint>>("rows");
        QTest::addColumn<QList<QStringList>>("groups");
        // bits(6) is 0x3F, six bits away from 0 and the largest distance that still groups; the
        // next row with seven bits is the first that does not.
        QTest::newRow("distance 6 groups")
            << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(6), 10)} << QList<QStringList>{{"a", "b"}};
        QTest::newRow("distance 7 does not")
            << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(7), 10)} << QList<QStringList>{};
        QTest::newRow("299 seconds apart") << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(2), 299)}
                                           << QList<QStringList>{{"a", "b"}};
        // The window includes its end: 300 seconds group and 301 do not.
        QTest::newRow("300 seconds still") << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(2), 300)}
                                           << QList<QStringList>{{"a", "b"}};
        QTest::newRow("301 seconds apart") << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(2), 301)}
                                           << QList<QStringList>{};
        // 5000 seconds is far outside the window, but b has no precise time, and one such member
        // of a pair is enough to lift the limit.
        QTest::newRow("no camera time: any time that day")
            << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(2), 5000, false)}
            << QList<QStringList>{{"a", "b"}};
        // The hashes are equal and the times one second apart, so the pixel size alone keeps these
        // two apart.
        QTest::newRow("other pixel size")
            << QList<SimilarFingerprint>{row("a", 0, 0), row("b", 0, 1, true, {80, 60})} << QList<QStringList>{};
        // Neither row has a precise time, so the window is out of play, and hash, size and clock
        // time all agree. Only the date differs, and it is enough to separate them.
        QTest::newRow("other day")
            << QList<SimilarFingerprint>{row("a", 0, 0, false), row("b", 0, 0, false, {40, 30}, 2)}
            << QList<QStringList>{};
        // d(A,B)=4, d(B,C)=5, d(A,C)=9: C is compared with the base A only.
        QTest::newRow("chain is not transitive")
            << QList<SimilarFingerprint>{row("A", 0, 0), row("B", bits(4), 1), row("C", bits(9), 2)}
            << QList<QStringList>{{"A", "B"}};
        // d(A,B)=5, d(A,C)=6, d(B,C)=11: both join A.
        QTest::newRow("members far apart join one base")
            << QList<SimilarFingerprint>{row("A", 0, 0), row("B", bits(5), 1), row("C", ~0ULL << 58, 2)}
            << QList<QStringList>{{"A", "B", "C"}};
        // Gathering order differs from time order: the earliest is the base.
        QTest::newRow("base is the earliest, buckets in first-seen order")
            << QList<SimilarFingerprint>{row("late", 0, 100), row("x1", 0, 0, true, {80, 60}), row("early", 0, 0),
                                         row("x2", bits(1), 1, true, {80, 60})}
            << QList<QStringList>{{"early", "late"}, {"x1", "x2"}};
        // a is 400 and 500 seconds from the others and stays single. b then becomes a base of its
        // own: c is 100 seconds later and one bit away.
        QTest::newRow("window blocks the base, later base groups")
            << QList<SimilarFingerprint>{row("a", 0, 0), row("b", bits(1), 400), row("c", bits(2), 500)}
            << QList<QStringList>{{"b", "c"}};
    }
    void grouping()
    {
        QFETCH(QList<SimilarFingerprint>, rows);
        QFETCH(QList<QStringList>, groups);
        const std::vector<SimilarFingerprint> v(rows.begin(), rows.end());
        const auto grouped = _group_similar_rows(v);
        // Having no groups is a list without entries; the optional itself is empty only when there
        // is no answer, as in the cancelled case below.
        QVERIFY(grouped);
        QList<QStringList> names;
        // A group holds positions in the input vector, so they are turned into paths here. Their
        // order is kept and compared as well, with the base first.
        for (const auto &g : *grouped) {
            QStringList n;
            for (int i : g)
                n << v[std::size_t(i)].path;
            names << n;
        }
        QCOMPARE(names, groups);
    }

    void cancelled_grouping_gives_nothing()
    {
        // Two equal hashes one second apart would form a group, so the missing result comes from
        // the cancel event.
        const std::vector<SimilarFingerprint> v{row("a", 0, 0), row("b", 0, 1)};
        const CancelEvent cancel = make_cancel_event();
        cancel->set();
        QVERIFY(!_group_similar_rows(v, cancel));
    }

    void scan_groups_and_suggests_the_sharpest()
    {
        QTemporaryDir dir;
        // One-pixel bright lines every six columns give the scene detail that a blur removes,
        // while the overall pattern that the hash depends on remains.
        const VImage scene =
            (scene_image(1200, 800, 3) + (VImage::xyz(1200, 800).extract_band(0) % 6 == 0).ifthenelse(50, 0))
                .cast(VIPS_FORMAT_UCHAR);
        save(scene, dir.filePath("a_sharp.jpg"), 95);
        save(scene.gaussblur(2.5).cast(VIPS_FORMAT_UCHAR), dir.filePath("b_soft.jpg"), 95);
        save(scene_image(1200, 800, 7), dir.filePath("c_other.jpg"), 95);
        ScanCatalog catalog;
        QStringList logs;
        // The report's first member, the progress callback, is left empty; only the log is
        // collected.
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {}, {{}, [&](const QString &t, const QString &) { logs << t; }});
        QCOMPARE(r.images, 3);
        QCOMPARE(r.left_out, 0);
        QCOMPARE(r.groups.size(), 1);
        QCOMPARE(r.groups.first().size(), 2);
        // One entry per group, in this case a single one.
        QCOMPARE(r.best_paths, QStringList{dir.filePath("a_sharp.jpg")});
        QVERIFY(r.scores.value(dir.filePath("a_sharp.jpg")) > r.scores.value(dir.filePath("b_soft.jpg")));
        // With nothing left out there is nothing to tell the user, so no line may be logged.
        QVERIFY(logs.isEmpty());
    }

    // A photo added since the previous scan of the same catalog is compared too,
    // with no library refresh in between.
    void later_scan_sees_a_photo_added_since()
    {
        QTemporaryDir dir;
        const VImage scene = scene_image(320, 240, 3);
        save(scene, dir.filePath("a.jpg"), 95);
        save(scene_image(320, 240, 7), dir.filePath("other.jpg"), 95);
        ScanCatalog catalog;
        // Fills the catalog and shows that the two scenes do not match each other, so the group
        // found later is due to the added photo.
        QVERIFY(run_similar_scan(catalog, dir.path(), {}, {}).groups.isEmpty());
        // The new photo goes into a folder that did not exist at the first scan, so the second has
        // to find new folders as well as new files.
        QVERIFY(QDir(dir.path()).mkdir("later"));
        save(scene, dir.filePath("later/a again.jpg"), 80);
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {}, {});
        QCOMPARE(r.images, 3);
        QCOMPARE(r.groups, (QList<QStringList>{{dir.filePath("a.jpg"), dir.filePath("later/a again.jpg")}}));
    }

    // Other names of one file are one image: a photo and its hard link never
    // form a group of their own, and beside a real copy only the first name
    // is grouped.
    void other_names_of_one_file_are_one_image_data()
    {
        QTest::addColumn<bool>("with_copy");
        QTest::newRow("a photo and its hard link") << false;
        QTest::newRow("and a resaved copy") << true;
    }

    void other_names_of_one_file_are_one_image()
    {
        QFETCH(bool, with_copy);
        QTemporaryDir dir;
        const VImage scene = scene_image(320, 240, 3);
        save(scene, dir.filePath("a.jpg"), 95);
        // A hard link, not a copy: both names lead to the same file. The call returns 0 on
        // success, so a file system without hard links fails the test here.
        QCOMPARE(::link(QFile::encodeName(dir.filePath("a.jpg")).constData(),
                        QFile::encodeName(dir.filePath("b link.jpg")).constData()),
                 0);
        if (with_copy)
            save(scene, dir.filePath("c copy.jpg"), 80);
        ScanCatalog catalog;
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {}, {});
        // The link adds nothing to the count: three names on disk are 2 images with the copy, and
        // two names are 1 without it.
        QCOMPARE(r.images, with_copy ? 2 : 1);
        // Dropping the second name is not the same as leaving an image out; that number is kept
        // for pictures beyond the cap.
        QCOMPARE(r.left_out, 0);
        const QList<QStringList> expected =
            with_copy ? QList<QStringList>{{dir.filePath("a.jpg"), dir.filePath("c copy.jpg")}} : QList<QStringList>{};
        QCOMPARE(r.groups, expected);
    }

    // A copy cut short still decodes (its missing rows filled in) and, being
    // the sharper one, scores higher; it must never be the suggested best
    // while an intact member exists.
    void damaged_copy_is_never_the_best()
    {
        QTemporaryDir dir;
        const VImage scene =
            (scene_image(1200, 800, 3) + (VImage::xyz(1200, 800).extract_band(0) % 6 == 0).ifthenelse(50, 0))
                .cast(VIPS_FORMAT_UCHAR);
        const QString cut = dir.filePath("a_sharp_cut.jpg");
        const QString intact = dir.filePath("b_soft.jpg");
        save(scene, cut, 95);
        save(scene.gaussblur(2.5).cast(VIPS_FORMAT_UCHAR), intact, 95);
        ScanCatalog catalog;
        // Whole, the sharp copy is the best; cut short later, it is judged
        // afresh, not by what the earlier scan's decodes found.
        const SimilarScanResult whole = run_similar_scan(catalog, dir.path(), {});
        // The starting point: undamaged and sharper, this file wins on its score.
        QCOMPARE(whole.damaged, QSet<QString>{});
        QCOMPARE(whole.best_paths, QStringList{cut});
        QFile file(cut);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Takes the last hundredth off the file, so a 500000-byte file would keep 495000. Most of
        // the picture survives, and it still matches its sibling and outscores it.
        QVERIFY(file.resize(file.size() - file.size() / 100));
        file.close();

        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {});
        QCOMPARE(r.groups, (QList<QStringList>{{cut, intact}}));
        // A precondition of the test more than a result: if the intact copy had the higher score,
        // it would win on that alone and the damage rule would not be exercised.
        QVERIFY2(r.scores.value(cut) > r.scores.value(intact), "the cut copy no longer outscores the intact one");
        // The scan scores in the same decode as it checks: both members keep
        // the score a plain decode gives them.
        QCOMPARE(r.scores.value(cut), _image_quality_score(cut));
        QCOMPARE(r.scores.value(intact), _image_quality_score(intact));
        QCOMPARE(r.damaged, QSet<QString>{cut});
        QCOMPARE(r.best_paths, QStringList{intact});
        // The result records which state of the file was judged, in the same form that the
        // signature function gives for the file now.
        QCOMPARE(r.signatures.value(intact), _path_signature_key(intact));

        // The same rule holds where the tab chooses a best again (after a
        // deletion, without the stored best), and only an all-damaged group
        // falls back to a damaged member.
        SimilarState state;
        // The state is filled by hand from the scan result, except for the stored best, which is
        // set to the damaged file on purpose.
        state.similar_groups = r.groups;
        state.similar_group_best_paths = {cut};
        state.similar_scores = r.scores;
        state.similar_damaged = r.damaged;
        QCOMPARE(_suggest_best(state, r.groups.first(), 0), intact);
        // With no intact member in the list the damaged one is still returned, so a group does not
        // end up without a suggestion.
        QCOMPARE(_suggest_best(state, {cut}), cut);
        // The targets are the members to be removed. Although the state names the cut file as
        // best, it is the cut file that is listed and the intact one that stays.
        QCOMPARE(keep_only_best_targets(state).targets, QStringList{cut});
    }

    // A sharp original whose decoder warns about what costs no picture data
    // (a JFIF revision it does not know, padding before its restart markers,
    // an end marker missing after its last block, 150 stray bytes between its
    // header segments: past the image library's limit of a hundred warnings)
    // is intact: it is the
    // suggested best over its blurred low-quality copies, and Keep Only
    // Suggested Best keeps it.
    void harmless_warning_does_not_lose_the_original_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("JFIF revision 2.01") << "jfif";
        QTest::newRow("a zero byte before each restart marker") << "restarts";
        QTest::newRow("no end marker") << "no end";
        QTest::newRow("150 stray bytes between header segments") << "stray";
    }
    void harmless_warning_does_not_lose_the_original()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const VImage scene =
            (scene_image(1200, 800, 3) + (VImage::xyz(1200, 800).extract_band(0) % 6 == 0).ifthenelse(50, 0))
                .cast(VIPS_FORMAT_UCHAR);
        const QString original = dir.filePath("a_original.jpg");
        // Restart markers are written only for the row that pads them; an interval of 0 leaves
        // them out in the other rows.
        scene.jpegsave(QFile::encodeName(original).constData(),
                       VImage::option()->set("Q", 95)->set("restart_interval", change == "restarts" ? 100 : 0));
        QFile file(original);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        QByteArray patched;
        // Each branch edits the encoded bytes and leaves the picture data intact. The JFIF segment
        // is inserted straight after the two-byte start marker, ahead of the one already there,
        // and its explicit length of 18 keeps the zero bytes that would otherwise end the string.
        // The last branch drops the final two bytes, the end marker.
        if (change == "jfif")
            patched = bytes.left(2) + QByteArray("\xFF\xE0\x00\x10JFIF\x00\x02\x01\x00\x00\x01\x00\x01\x00\x00", 18) +
                      bytes.mid(2);
        else if (change == "restarts")
            patched = jpeg_with_padding_before_restarts(bytes, QByteArray(1, '\0'));
        else if (change == "stray")
            patched = jpeg_with_stray_bytes_before_segments(bytes, 150);
        else
            patched = bytes.left(bytes.size() - 2);
        // Reading left the position at the old end, so without the seek the new bytes would land
        // there after a gap of zeros. The file is emptied first because the version without an end
        // marker is shorter than what it replaces.
        QVERIFY(file.resize(0) && file.seek(0) && file.write(patched) == patched.size());
        file.close();
        const QStringList copies{dir.filePath("b_copy.jpg"), dir.filePath("c_copy.jpg")};
        // Both copies are blurred and saved at quality 40, so the original has the best score and
        // could lose its place only by being taken for damaged.
        save(scene.gaussblur(1.5).cast(VIPS_FORMAT_UCHAR), copies.at(0), 40);
        save(scene.gaussblur(2.5).cast(VIPS_FORMAT_UCHAR), copies.at(1), 40);

        ScanCatalog catalog;
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {});
        QCOMPARE(r.groups, (QList<QStringList>{{original, copies.at(0), copies.at(1)}}));
        QCOMPARE(r.damaged, QSet<QString>{});
        QCOMPARE(r.best_paths, QStringList{original});
        SimilarState state;
        state.similar_groups = r.groups;
        state.similar_group_best_paths = r.best_paths;
        state.similar_scores = r.scores;
        state.similar_damaged = r.damaged;
        // Both copies are marked for removal and the original is not among them.
        QCOMPARE(keep_only_best_targets(state).targets, copies);
    }

    void scan_cap_is_reported()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("img_00000.png");
        save(split_image(8, 8, 4), first);
        // Four images more than the cap, so exactly four must be left out.
        const int count = SIMILAR_IMAGE_CAP + 4;
        QFile source(first);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        // The encoded bytes are written again under each name, which avoids encoding thousands of
        // pictures. Numbers are padded to five digits so that path order equals numeric order,
        // which the last checks depend on.
        for (int i = 1; i < count; ++i) {
            QFile copy(dir.filePath(QStringLiteral("img_%1.png").arg(i, 5, 10, QLatin1Char('0'))));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(bytes);
        }
        ScanCatalog catalog;
        QStringList logs;
        // Starts at a value that no report gives, so the comparison fails if the gathering step
        // never reports.
        qint64 gather_total = -1;
        SimilarScanReport report;
        report.progress = [&](qint64, qint64 total, int start, int) {
            // Only the step that starts at 5 percent is of interest: its total must already be the
            // capped number, not the number of files found.
            if (start == 5)
                gather_total = total;
        };
        report.log = [&](const QString &t, const QString &) { logs << t; };
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {}, report);
        QCOMPARE(r.images, SIMILAR_IMAGE_CAP);
        QCOMPARE(r.left_out, 4);
        QCOMPARE(gather_total, SIMILAR_IMAGE_CAP);
        QCOMPARE(logs.size(), 1);
        QVERIFY(logs.first().contains(QStringLiteral("4 more image(s)")));
        // The first images in path order were taken.
        QCOMPARE(r.groups.size(), 1);
        QVERIFY(r.groups.first().contains(first));
        // The highest number lies beyond the cap, so it must be missing.
        QVERIFY(!r.groups.first().contains(dir.filePath(QStringLiteral("img_%1.png").arg(count - 1, 5, 10, QLatin1Char('0')))));
    }

    // Photos whose headers declare 14000 x 14000 progressive pictures: each
    // decode keeps some 600 MB of coefficients however much it shrinks, so
    // the budget lets one decode at a time, however the header hides it.
    void decodes_keep_to_the_scan_budget_data() { add_header_disguise_rows(); }
    void decodes_keep_to_the_scan_budget()
    {
        QFETCH(HeaderDisguise, disguise);
        QTemporaryDir dir;
        QCOMPARE(write_declared_progressive_jpegs(dir.path(), 2, 14000, 14000, disguise).size(), 2);
        // Created before the scan, so that it is in place when the first decode starts.
        const BudgetRecorder recorder;
        ScanCatalog catalog;
        const SimilarScanResult r = run_similar_scan(catalog, dir.path(), {}, {}, 4);
        QCOMPARE(r.images, 2);
        // 3 x 14000 x 14000 is 588,000,000, the weight expected for one decode. An empty text
        // means the budget was kept; otherwise the text says what went wrong and is printed.
        const QString fault = recorder.fault(3LL * 14000 * 14000);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

TIDYFOLD_TEST_CLASS(TestSimilarEngine);
#include "test_similar_engine.moc"
