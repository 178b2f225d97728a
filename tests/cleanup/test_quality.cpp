/*
 * Checks how pictures are judged blurry, dark, low-res or corrupted, from the arithmetic on grey
 * pixels up to a threaded scan of a library. Synthetic GreyImages from the helpers go straight
 * into the flag functions in the first test class; in the second they are saved as real image
 * files, decoded again and judged by path. Where no fixed answer is known, another decoder or the
 * strict integrity check serves as the reference. The last tests cover extreme sizes, progress,
 * stopping and the memory budget of parallel decodes.
 */
#include "catalog/scan_catalog.h"
#include "cleanup/quality_flags.h"
#include "cleanup/quality_scan.h"
#include "compress/image_integrity.h"
#include "support/budget_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

// Lets a GreyImage travel through QVariant, which the test data tables need for addColumn and
// QFETCH. The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(tidyfold::GreyImage)

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

using Pixel = std::function<int(int x, int y)>;

// Stores the pixels row by row without padding. Values are clamped before they are narrowed, so
// 300 becomes 255 instead of wrapping to 44. The callback runs left to right, then top to bottom,
// an order that noise depends on for a repeatable picture.
GreyImage make_grey(int w, int h, const Pixel &pixel)
{
    GreyImage g;
    g.width = w;
    g.height = h;
    g.pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(std::clamp(pixel(x, y), 0, 255));
    return g;
}

// Ignores the coordinates and draws one random value for each call, with both bounds included. The
// fixed seed gives the same picture on every run with the same standard library; a different seed
// gives different content at the same size.
GreyImage noise(int w, int h, int lo, int hi, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    return make_grey(w, h, [&](int, int) { return dist(rng); });
}

// Noise smoothed by a 13 x 13 box: mid grey with no sharp detail.
GreyImage blurred_noise(int w, int h)
{
    // A radius of 6 gives the 13-pixel box: six pixels on either side and the centre.
    const GreyImage n = noise(w, h, 0, 255);
    const int r = 6;
    // Summed-area table, one row and column of zeros in front.
    std::vector<std::int64_t> sat(std::size_t(w + 1) * std::size_t(h + 1), 0);
    // at(x, y) is the sum of all pixels left of column x and above row y, so the zero row and
    // column stand for empty sums and spare the loops a border case.
    auto at = [&](int x, int y) -> std::int64_t & { return sat[std::size_t(y) * std::size_t(w + 1) + std::size_t(x)]; };
    // Each entry builds on the one above and the one to the left, so the rows have to be filled in
    // this order. The area counted by both is taken off once.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = n.at(x, y) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    return make_grey(w, h, [&](int x, int y) {
        // The box is cut at the picture's edge and the sum is divided by the pixels really
        // covered, so borders do not darken. At x = 0 it spans columns 0 to 6, and in the corner
        // it averages 7 x 7 = 49 pixels instead of 169.
        const int x0 = std::max(0, x - r), y0 = std::max(0, y - r);
        const int x1 = std::min(w, x + r + 1), y1 = std::min(h, y + r + 1);
        const std::int64_t sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
        return int(sum / (std::int64_t(x1 - x0) * (y1 - y0)));
    });
}

// Copies row by row because QImage pads each scan line to a multiple of four bytes while the
// GreyImage is packed: a row 7 pixels wide takes 8 bytes in the QImage, so one single copy would
// skew the picture.
QImage to_qimage(const GreyImage &g)
{
    QImage img(g.width, g.height, QImage::Format_Grayscale8);
    for (int y = 0; y < g.height; ++y)
        std::memcpy(img.scanLine(y), g.pixels.data() + std::size_t(y) * std::size_t(g.width), std::size_t(g.width));
    return img;
}

// Creates the parent folder first, since QImage does not. With a null format Qt chooses the
// encoder from the extension; a given format overrides it, which lets a test put JPEG data under
// another extension.
bool save(const GreyImage &g, const QString &path, int quality = 92, const char *format = nullptr)
{
    QDir().mkpath(QFileInfo(path).path());
    return to_qimage(g).save(path, format, quality);
}

// A JPEG encoded by the JPEG library itself, for layouts the image library
// does not write: `components` 1 (grey), 3 (YCbCr, the first component
// sampled h x v) or 4 (CMYK, with its Adobe marker); a textured picture with
// smooth ramps and sharp edges, so any difference in decoding shows.
QByteArray encoded_jpeg(int w, int h, int components, int h_samp, int v_samp, bool progressive, int restart_rows)
{
    LibjpegPicture picture;
    picture.width = w;
    picture.height = h;
    picture.components = components;
    picture.h_samp = h_samp;
    picture.v_samp = v_samp;
    picture.progressive = progressive;
    picture.restart_rows = restart_rows;
    picture.quality = 90;
    picture.noise = false;
    return libjpeg_picture(picture);
}

}  // namespace

// Works on pixels in memory only, with no files and no decoder, so a failure here points to the
// measures themselves and not to image loading.
class QualityFlagsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void flags_of_synthetic_images_data()
    {
        QTest::addColumn<GreyImage>("image");
        QTest::addColumn<bool>("low_res");
        QTest::addColumn<QString>("flags");
        // 800 x 600 is 0.48 megapixels, so black earns low-res besides blurry and dark; the next
        // row passes the same picture with the size test off and must lose just that word.
        const GreyImage black = make_grey(800, 600, [](int, int) { return 0; });
        QTest::newRow("black") << black << true << "blurry,dark,low-res";
        QTest::newRow("black, low-res test off") << black << false << "blurry,dark";
        QTest::newRow("grey noise") << noise(1600, 1200, 0, 255) << true << "";
        QTest::newRow("blurred noise") << blurred_noise(1200, 900) << true << "blurry";
        // The level rises from 0 to 39 across the width, each step 40 columns wide, so there is no
        // sharp detail and the picture is blurry too. The noise in the next row is about as dark
        // but full of detail and must be flagged dark alone.
        QTest::newRow("dark gradient") << make_grey(1600, 1200, [](int x, int) { return x * 40 / 1600; }) << true
                                       << "blurry,dark";
        QTest::newRow("dark but sharp") << noise(1600, 1200, 0, 45) << true << "dark";
        QTest::newRow("tiny") << noise(40, 30, 0, 255) << true << "low-res";
        // 1000 x 900 is exactly 900,000 pixels and passes, so the limit itself is not low-res; one
        // row less gives 899,000 and is flagged.
        QTest::newRow("exactly 0.9 MP") << noise(1000, 900, 0, 255) << true << "";
        QTest::newRow("just under 0.9 MP") << noise(1000, 899, 0, 255) << true << "low-res";
        // 2000 x 699 has almost 1.4 megapixels, well over the area limit, so only the short side
        // can be what flags it.
        QTest::newRow("short side under 700") << noise(2000, 699, 0, 255) << true << "low-res";
        // A picture without pixels gets no flags at all, not even low-res.
        QTest::newRow("empty") << GreyImage{} << true << "";
    }
    void flags_of_synthetic_images()
    {
        QFETCH(GreyImage, image);
        QFETCH(bool, low_res);
        QFETCH(QString, flags);
        // The joined text is compared, so the order of the flags is checked as well as their
        // presence.
        QCOMPARE(_quality_issue_flags(image, low_res).join(QLatin1Char(',')), flags);
    }

    // The longer side is brought down to 1024 and the other follows in proportion; a picture that
    // already fits is never enlarged.
    void evaluation_size_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("ew");
        QTest::addColumn<int>("eh");
        QTest::newRow("1024 square kept") << 1024 << 1024 << 1024 << 1024;
        QTest::newRow("1025 square") << 1025 << 1025 << 1024 << 1024;
        QTest::newRow("landscape") << 4000 << 3000 << 1024 << 768;
        QTest::newRow("portrait") << 3000 << 4000 << 768 << 1024;
        // Exact arithmetic would give 1024, but the scale 1024 / 1122 multiplied back by 1122
        // lands just below it in floating point and is cut to 1023. The height, about 730.1,
        // becomes 730.
        QTest::newRow("truncated product") << 1122 << 800 << 1023 << 730;
        // The height scales to 2 x 1024 / 5000, about 0.4, and has to be held at 1 so that no side
        // becomes zero.
        QTest::newRow("thin strip") << 5000 << 2 << 1024 << 1;
    }
    void evaluation_size()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, ew);
        QFETCH(int, eh);
        const EvaluationSize s = quality_evaluation_size(w, h);
        QCOMPARE(s.width, ew);
        QCOMPARE(s.height, eh);
    }

    void percentile_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("level");
        QTest::newRow("p10") << 0.1 << qint64(10) << 0;
        QTest::newRow("p75") << 0.75 << qint64(10) << 200;
        // The running count must go beyond p x total, not merely reach it: the target is 9, and
        // the nine values up to 200 only equal that, so the answer is the next level, 255.
        QTest::newRow("p90") << 0.9 << qint64(10) << 255;
        // A total of zero gives level 0 even though the histogram passed in is not empty.
        QTest::newRow("no pixels") << 0.5 << qint64(0) << 0;
        // The target is 18 but the histogram holds only ten values, so the search runs out and
        // must end at the top level.
        QTest::newRow("total above the histogram") << 0.9 << qint64(20) << 255;
    }
    void percentile()
    {
        QFETCH(double, p);
        QFETCH(qint64, total);
        QFETCH(int, level);
        std::array<std::int64_t, 256> hist{};
        // Running counts are 3 at level 0, 7 at level 10, 9 at level 200 and 10 at level 255.
        for (const int v : {0, 0, 0, 10, 10, 10, 10, 200, 200, 255})
            ++hist[std::size_t(v)];
        QCOMPARE(_hist_percentile(hist, total, p), level);
    }

    void grey_is_integer_luma()
    {
        // Truncated 601 luma, not qGray's weights and not rounded.
        const std::uint8_t rgb[] = {255, 255, 0, 255, 0, 0, 10, 20, 30, 7, 7, 7};
        const GreyImage g = grey_from_pixels(rgb, 4, 1, 3);
        // Yellow is 0.299 x 255 + 0.587 x 255 = 225.9, which rounding would turn into 226; qGray
        // would give 215.
        QCOMPARE(int(g.pixels[0]), 225);
        QCOMPARE(int(g.pixels[1]), 76);
        QCOMPARE(int(g.pixels[2]), 18);
        QCOMPARE(int(g.pixels[3]), 7);
        // Alpha does not take part.
        const std::uint8_t rgba[] = {255, 0, 0, 0, 100, 100, 100, 255};
        const GreyImage a = grey_from_pixels(rgba, 2, 1, 4);
        // This red pixel is fully transparent and still gives the 76 of the opaque one, so the
        // colour is not multiplied by alpha.
        QCOMPARE(int(a.pixels[0]), 76);
        QCOMPARE(int(a.pixels[1]), 100);
    }

    void reduction_weighs_every_pixel()
    {
        // One white column in four reduces by four to a quarter grey; a filter
        // that only reads the two pixels nearest each centre would see black.
        const GreyImage stripes = make_grey(4096, 64, [](int x, int) { return (x % 4) ? 0 : 255; });
        // Four columns shrink into one, so the ideal value is 255 / 4, about 64, and the check
        // allows three levels either way around it.
        const GreyImage r = reduce_grey_tent(stripes, 1024, 16);
        QCOMPARE(r.width, 1024);
        QCOMPARE(r.height, 16);
        for (int y = 0; y < r.height; ++y)
            for (int x = 1; x < r.width - 1; ++x)  // the outermost columns see a cut filter
                QVERIFY2(r.at(x, y) >= 61 && r.at(x, y) <= 67, qPrintable(QString::number(r.at(x, y))));
        // A flat image stays flat.
        const GreyImage flat = reduce_grey_tent(make_grey(3000, 2000, [](int, int) { return 90; }), 1024, 682);
        QVERIFY(std::all_of(flat.pixels.begin(), flat.pixels.end(), [](std::uint8_t v) { return v == 90; }));
    }
};

// Runs the same judgement on real files. Each data row starts with an empty library folder, so
// many tests can write to the same photo.jpg without meeting an older picture.
class QualityScanTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    QString m_lib;

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_lib = m_home->filePath(QStringLiteral("Lib"));
        QDir().mkpath(m_lib);
    }
    void cleanup() { m_home.reset(); }

    void shrink_on_load_keeps_the_verdict_data()
    {
        QTest::addColumn<GreyImage>("image");
        QTest::addColumn<QString>("flags");
        QTest::newRow("sharp") << noise(2400, 1800, 0, 255) << "";
        QTest::newRow("blurred") << blurred_noise(2400, 1800) << "blurry";
        QTest::newRow("dark") << noise(2400, 1800, 0, 45) << "dark";
    }
    void shrink_on_load_keeps_the_verdict()
    {
        QFETCH(GreyImage, image);
        QFETCH(QString, flags);
        const QString path = m_lib + "/photo.jpg";
        QVERIFY(save(image, path, 95));
        const QualityDecode d = decode_grey_for_quality(path);
        // The header's size, while the pixels come shrunk but not below the evaluation size.
        QCOMPARE(d.full_width, 2400);
        QCOMPARE(d.full_height, 1800);
        QVERIFY(d.grey.width < 2400);
        // The evaluation size for 2400 x 1800 is 1024 x 768. Half size, 1200 x 900, still covers
        // it, while a quarter, 600 x 450, would be too small to judge from.
        QVERIFY(d.grey.width >= 1024 && d.grey.height >= 768);
        QCOMPARE(quality_flags_text(path, true), flags);
        // The same verdict as the full-size pixels of the decoded file.
        const QImage full = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        // Copies through constScanLine and not from one block, since the QImage rows may be
        // padded.
        const GreyImage g = make_grey(full.width(), full.height(),
                                      [&](int x, int y) { return int(full.constScanLine(y)[x]); });
        QCOMPARE(_quality_issue_flags(g, true).join(QLatin1Char(',')), flags);
    }

    // The JPEG library's own decode gives the grey picture of the image
    // library's shrink-on-load, byte for byte, at every shrink (7 x 9: none;
    // 2051 x 1001: 2, odd sides; 4100 x 2050: 4; 8199 x 4103: 8); a layout it
    // is not known to reproduce is left to the image library.
    void one_jpeg_decode_gives_the_image_library_grey_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("handled");
        QTest::newRow("4:2:0 7x9") << encoded_jpeg(7, 9, 3, 2, 2, false, 0) << true;
        // The long sides lie just above 2, 4 and 8 times 1024, so each row sits close to the limit
        // of its shrink: 8199 / 8 is still 1024.9. Odd sides also leave partly filled blocks at
        // the right and bottom edges.
        QTest::newRow("4:2:0 2051x1001") << encoded_jpeg(2051, 1001, 3, 2, 2, false, 0) << true;
        QTest::newRow("4:4:4 2051x1001") << encoded_jpeg(2051, 1001, 3, 1, 1, false, 0) << true;
        QTest::newRow("4:2:2 4100x2050") << encoded_jpeg(4100, 2050, 3, 2, 1, false, 0) << true;
        QTest::newRow("4:4:0 1030x2061") << encoded_jpeg(1030, 2061, 3, 1, 2, false, 0) << true;
        QTest::newRow("progressive 4:2:0 8199x4103") << encoded_jpeg(8199, 4103, 3, 2, 2, true, 0) << true;
        QTest::newRow("progressive 4:4:4 9x7") << encoded_jpeg(9, 7, 3, 1, 1, true, 0) << true;
        QTest::newRow("restart markers 4:2:0 2051x1001") << encoded_jpeg(2051, 1001, 3, 2, 2, false, 1) << true;
        QTest::newRow("grey 2051x1001") << encoded_jpeg(2051, 1001, 1, 1, 1, false, 0) << true;
        QTest::newRow("progressive grey 7x9") << encoded_jpeg(7, 9, 1, 1, 1, true, 0) << true;
        QTest::newRow("grey 8000x1") << encoded_jpeg(8000, 1, 1, 1, 1, false, 0) << true;
        QTest::newRow("cmyk 2051x1001") << encoded_jpeg(2051, 1001, 4, 1, 1, false, 0) << false;
    }
    void one_jpeg_decode_gives_the_image_library_grey()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, handled);
        const QString path = m_lib + "/photo.jpg";
        QVERIFY(write_file(path, jpeg));
        const QualityDecode library = decode_grey_for_quality(path);
        // Without this check two failed decodes would compare as equal and the test would pass on
        // empty pictures.
        QVERIFY(!library.grey.pixels.empty());
        QualityDecode own;
        QCOMPARE(decode_jpeg_grey_for_quality(path, own), handled ? JpegGreyDecode::Decoded : JpegGreyDecode::NotHandled);
        if (!handled) {
            // When a layout is not handled the output must stay without pixels, so that the caller
            // can go on to the other decoder with a clean result.
            QVERIFY(own.grey.pixels.empty());
            return;
        }
        QCOMPARE(own.full_width, library.full_width);
        QCOMPARE(own.full_height, library.full_height);
        QCOMPARE(own.pages, library.pages);
        QCOMPARE(own.grey.width, library.grey.width);
        QCOMPARE(own.grey.height, library.grey.height);
        QVERIFY(own.grey.pixels == library.grey.pixels);
    }

    // Twelve rows, each format with each kind of damage. No expected verdict is stored, because
    // for overwritten bytes it depends on the format and on how strictly its decoder checks.
    void corrupted_is_what_the_strict_check_rejects_data()
    {
        // (file, format, how it is damaged: 0 intact, 1 cut at two thirds, 2 data bytes overwritten)
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("damage");
        for (const char *format : {"JPEG", "PNG", "WEBP", "TIFF"})
            for (const int damage : {0, 1, 2})
                QTest::addRow("%s-%d", format, damage)
                    << QStringLiteral("photo%1.%2").arg(damage).arg(QString::fromLatin1(format).toLower())
                    << QByteArray(format) << damage;
    }
    void corrupted_is_what_the_strict_check_rejects()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(int, damage);
        const QString path = m_lib + "/" + name;
        QVERIFY(save(noise(2400, 1800, 0, 255), path, 90, format.constData()));
        QFile file(path);
        const qint64 size = file.size();
        // Cutting a third of the file away must be noticed in every format; for overwritten bytes
        // the test asks only that both checks agree.
        if (damage == 1)
            QVERIFY(file.resize(size * 2 / 3));
        if (damage == 2) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(size / 2));
            QVERIFY(file.write(QByteArray(64, '\x5A')) == 64);
            // QFile buffers its writes, so the file has to be closed before the checks open it by
            // path, or they might read the undamaged bytes.
            file.close();
        }
        const bool rejected = !verify_image_strict(path).isEmpty();
        // Corrupted has to be the whole text, without other flags beside it, exactly when the
        // strict check reports a problem.
        QCOMPARE(quality_flags_text(path, false) == QUALITY_FLAG_CORRUPTED, rejected);
        if (damage == 0)
            QVERIFY(!rejected);
        if (damage == 1)
            QVERIFY(rejected);
    }

    // One path is written three times with different content, so a verdict remembered by path
    // alone would fail here. The last step overwrites a readable picture with text and must turn
    // it into a corrupted one.
    void a_repaired_file_is_judged_afresh()
    {
        const QString path = m_lib + "/photo.jpg";
        QVERIFY(save(noise(1200, 900, 0, 255), path));
        QCOMPARE(quality_flags_text(path, false), QString());
        QVERIFY(save(noise(1200, 900, 0, 40), path));
        QCOMPARE(quality_flags_text(path, false), QStringLiteral("dark"));
        QVERIFY(write_file(path, "not an image any more"));
        QCOMPARE(quality_flags_text(path, false), QUALITY_FLAG_CORRUPTED);
    }

    void scan_lists_hits_in_catalog_order()
    {
        QVERIFY(save(noise(1200, 900, 0, 255), m_lib + "/a sharp.jpg"));
        QVERIFY(save(make_grey(800, 600, [](int, int) { return 0; }), m_lib + "/B black.jpg"));
        QVERIFY(save(noise(1200, 900, 0, 255), m_lib + "/c truncated.jpg"));
        QFile truncated(m_lib + "/c truncated.jpg");
        QVERIFY(truncated.resize(truncated.size() / 2));
        QVERIFY(write_file(m_lib + "/d text.jpg", "this is not an image"));
        QVERIFY(save(noise(300, 200, 0, 255), m_lib + "/sub/e small.png"));
        // Content decides how a file is read, not its extension: this one must decode as a JPEG
        // and, being sharp and over 0.9 megapixels, give no hit.
        QVERIFY(save(noise(1200, 900, 0, 255), m_lib + "/f renamed.gif", 92, "JPEG"));  // a JPEG under another extension
        QVERIFY(write_file(m_lib + "/notes.txt", "not looked at"));
        // Unreadable like "d text.jpg", but its extension is not scanned, so it must not be
        // reported as corrupted.
        QVERIFY(write_file(m_lib + "/g.tif", "not an image extension"));

        const QList<QualityHit> expected = {
            {m_lib + "/B black.jpg", "blurry,dark,low-res"},
            {m_lib + "/c truncated.jpg", "corrupted"},
            {m_lib + "/d text.jpg", "corrupted"},
            {m_lib + "/sub/e small.png", "low-res"},
        };
        // Four threads may finish in any order, yet the hits must come back exactly as with one.
        // The order ignores case, which puts "B black" before "c truncated".
        for (const int threads : {1, 4}) {
            ScanCatalog catalog;
            QCOMPARE(_find_quality_issues(catalog, m_lib, true, make_cancel_event(), {}, threads), expected);
        }
        ScanCatalog catalog;
        const QList<QualityHit> without_low_res = _find_quality_issues(catalog, m_lib, false, make_cancel_event());
        // With the size test off the small PNG drops out, leaving three of the four hits, and the
        // black picture keeps only its other two flags.
        QCOMPARE(without_low_res.size(), 3);
        QCOMPARE(without_low_res.first().flags, QStringLiteral("blurry,dark"));
    }

    // Tracking pixels, strips a pixel high and headers claiming more pixels
    // than the limit: each is judged by the measure (all are low resolution)
    // or passed over, and the scan goes on.
    void degenerate_images_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("content");  // empty: a picture of width x height
        QTest::addColumn<bool>("low_res");        // false: passed over, no flags
        QTest::newRow("1x1 jpeg") << "pixel.jpg" << 1 << 1 << QByteArray() << true;
        QTest::newRow("8000x1 jpeg") << "strip.jpg" << 8000 << 1 << QByteArray() << true;
        QTest::newRow("30000x1 jpeg") << "long strip.jpg" << 30000 << 1 << QByteArray() << true;
        QTest::newRow("1x8000 jpeg") << "column.jpg" << 1 << 8000 << QByteArray() << true;
        QTest::newRow("1x1 png") << "pixel.png" << 1 << 1 << QByteArray() << true;
        QTest::newRow("30000x1 png") << "strip.png" << 30000 << 1 << QByteArray() << true;
        QTest::newRow("tiny jpeg claiming 60000x60000")
            << "claims.jpg" << 60000 << 60000 << image_declaring_size("jpeg", 60000, 60000) << false;
        QTest::newRow("tiny png claiming 15000x15000")
            << "claims.png" << 15000 << 15000 << image_declaring_size("png", 15000, 15000) << false;
        // A valid file, not merely a header: 15000 x 15000 is 225 million pixels, so it is passed
        // over for its size and must not be called corrupted.
        QTest::newRow("whole 15000x15000 png") << "black.png" << 15000 << 15000 << black_png(15000, 15000) << false;
    }
    void degenerate_images()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, content);
        QFETCH(bool, low_res);
        const QString path = m_lib + "/" + name;
        QVERIFY(content.isEmpty() ? write_image(path, width, height) : write_file(path, content));
        const QualityDecode decoded = decode_grey_for_quality(path);
        // The size is reported even for a picture that is passed over, where the pixels stay
        // empty.
        QCOMPARE(decoded.full_width, width);
        QCOMPARE(decoded.full_height, height);
        QCOMPARE(decoded.grey.pixels.empty(), !low_res);
        const QString flags = quality_flags_text(path, true);
        // Only low-res is asked for, since a picture a single pixel wide or high may earn other
        // flags as well.
        if (low_res)
            QVERIFY2(flags.split(QLatin1Char(',')).contains(QStringLiteral("low-res")), qPrintable(flags));
        else
            QCOMPARE(flags, QString());
        // The whole scan, on several threads, lists the file by the same verdict.
        QVERIFY(save(noise(1200, 900, 0, 255), m_lib + "/sharp.jpg"));
        ScanCatalog catalog;
        const QList<QualityHit> hits = _find_quality_issues(catalog, m_lib, true, make_cancel_event(), {}, 4);
        const QList<QualityHit> expected = low_res ? QList<QualityHit>{{path, flags}} : QList<QualityHit>{};
        QCOMPARE(hits, expected);
    }

    void progress_and_stop()
    {
        // Each picture is only 64 x 48 and therefore low-res, which makes every one of the 26 a
        // hit. The seed changes with the index, so the contents differ.
        for (int i = 0; i < 26; ++i)
            QVERIFY(save(noise(64, 48, 0, 255, unsigned(i)), m_lib + QStringLiteral("/img%1.png").arg(i, 2, 10, QChar('0'))));
        ScanCatalog catalog;
        std::mutex lock;
        QList<qint64> seen;
        const QList<QualityHit> hits = _find_quality_issues(catalog, m_lib, true, make_cancel_event(),
                                                            [&](qint64 idx, qint64 total) {
                                                                // The callback may run on several worker threads, so
                                                                // the list is guarded by a lock, and it is sorted
                                                                // later because the calls can arrive in any order.
                                                                std::lock_guard guard(lock);
                                                                // On a mismatch QCOMPARE returns from the callback
                                                                // only, so the index is not recorded and the
                                                                // comparison of `seen` fails too.
                                                                QCOMPARE(total, qint64(26));
                                                                seen << idx;
                                                            }, 3);
        QCOMPARE(hits.size(), 26);
        std::sort(seen.begin(), seen.end());
        // Reports come for the first file, for the 25th and for the last one, not for each file.
        QCOMPARE(seen, (QList<qint64>{1, 25, 26}));

        const CancelEvent cancel = make_cancel_event();
        // The event is set from inside the first progress call, while the scan is running. Hits
        // found up to then are thrown away, so a stopped scan returns an empty list and not a
        // partial one.
        const QList<QualityHit> stopped = _find_quality_issues(catalog, m_lib, true, cancel,
                                                               [&](qint64, qint64) { cancel->set(); }, 2);
        QVERIFY(stopped.isEmpty());
    }

    // Photos whose headers declare 14000 x 14000 progressive pictures: each
    // decode keeps some 600 MB of coefficients however much it shrinks, so
    // the budget lets one decode at a time, however the header hides it.
    void decodes_keep_to_the_scan_budget_data() { add_header_disguise_rows(); }
    void decodes_keep_to_the_scan_budget()
    {
        QFETCH(HeaderDisguise, disguise);
        QTemporaryDir dir;
        // It takes two files for decodes to overlap at all; with four threads, the thread count
        // alone would let both run at once.
        QCOMPARE(write_declared_progressive_jpegs(dir.path(), 2, 14000, 14000, disguise).size(), 2);
        // The recorder has to exist before the scan starts in order to observe its decodes.
        const BudgetRecorder recorder;
        ScanCatalog catalog;
        _find_quality_issues(catalog, dir.path(), true, make_cancel_event(), {}, 4);
        // 3 x 14000 x 14000 is 588,000,000 bytes, the figure given above as some 600 MB for one
        // decode. The hits are ignored, since only the use of the budget matters here.
        const QString fault = recorder.fault(3LL * 14000 * 14000);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

// Both classes are declared in this source file, so the single moc include at the end serves the
// two of them and has to come after their definitions.
TIDYFOLD_TEST_CLASS(QualityFlagsTest);
TIDYFOLD_TEST_CLASS(QualityScanTest);
#include "test_quality.moc"
