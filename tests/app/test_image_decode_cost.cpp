/*
 * Checks how image headers are read and how many bytes a decode is charged before it runs. One
 * group of tests writes real or hand-made files and reads them back through
 * read_image_decode_header or the path form of image_decode_cost. The other builds headers in
 * memory and compares the charges of two decodes, or of one decode against the pixel limit. Most
 * expectations are lower bounds, because a charge below the real memory use is the failure that
 * matters. Tests that make pictures with libvips call ensure_vips first.
 */
#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "support/media_fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/fsuid.h>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;

// QTest columns and QFETCH carry their values through QVariant, which needs these types registered
// as metatypes.
Q_DECLARE_METATYPE(tidyfold::ImageDecodeHeader)
Q_DECLARE_METATYPE(tidyfold::DecodeUse)
Q_DECLARE_METATYPE(tidyfold::ImageCoding)

namespace {

constexpr qint64 MB = qint64(1) << 20;

// Only the first component gets a sampling factor; the other two keep the struct's defaults. The
// rows below use 2 for 4:2:0, 1.5 samples a pixel, and 1 for full chroma, 3 samples a pixel.
ImageDecodeHeader jpeg(ImageCoding coding, qint64 w, qint64 h, int luma_sampling = 2)
{
    ImageDecodeHeader header;
    header.coding = coding;
    header.width = w;
    header.height = h;
    header.components = 3;
    header.h_sampling[0] = header.v_sampling[0] = luma_sampling;
    return header;
}

// Header of a format described by bands and sample size, where jpeg() fills components and
// sampling factors instead.
ImageDecodeHeader frame(ImageCoding coding, qint64 w, qint64 h, int bands = 3, int bytes = 1, bool interlaced = false)
{
    ImageDecodeHeader header;
    header.coding = coding;
    header.width = w;
    header.height = h;
    header.bands = bands;
    header.bytes_per_sample = bytes;
    header.interlaced = interlaced;
    return header;
}

// Every field not named here keeps its default, so shrunk(1) differs from DecodeUse{} only where
// the shrink does.
DecodeUse shrunk(int shrink, int kept = 0)
{
    DecodeUse use;
    use.jpeg_shrink = shrink;
    use.kept_bytes_per_pixel = kept;
    return use;
}

// Encodes in memory in the format the suffix names. libvips allocates the buffer and leaves it to
// the caller, so the bytes are copied into the QByteArray before g_free releases it. The options
// object is consumed by the call and must not be used again.
QByteArray saved(const vips::VImage &img, const char *suffix, vips::VOption *options = nullptr)
{
    void *data = nullptr;
    size_t length = 0;
    img.write_to_buffer(suffix, &data, &length, options);
    QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    g_free(data);
    return bytes;
}

// The markers of a 3-component JPEG of 640 x 480 up to its first scan: a
// frame header of the given kind, then a scan of `scan_components`.
QByteArray jpeg_markers(uchar frame, int scan_components)
{
    // Each literal is given its length because several hold zero bytes, where a plain C string
    // would end.
    QByteArray b("\xFF\xD8", 2);
    // The segment length 0x0011 is 17: 8 fixed bytes and 3 for each of 3 components. Then come 8
    // bits a sample, height 0x01E0 = 480, width 0x0280 = 640 and the component count.
    b += QByteArray("\xFF", 1) + char(frame) + QByteArray("\x00\x11\x08\x01\xE0\x02\x80\x03", 8);
    // Component 1 is sampled 2 x 2 and the other two 1 x 1, which makes the picture 4:2:0.
    b += QByteArray("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
    // The scan header is 6 bytes and 2 for each component: 12 for three components, 8 for one. The
    // high length byte is fixed at zero, so the count has to stay small.
    b += QByteArray("\xFF\xDA\x00", 3) + char(6 + 2 * scan_components) + char(scan_components);
    for (int c = 1; c <= scan_components; ++c)
        b += QByteArray(1, char(c)) + QByteArray(1, '\0');
    // Coefficients 0 to 63 in one pass, as a sequential scan has them. No picture data follows, so
    // these bytes serve for reading the header only.
    return b + QByteArray("\x00\x3F\x00", 3);
}

}  // namespace

class ImageDecodeCostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the header of each format says, read from files made here.
    void headers_of_files_data()
    {
        // The rows themselves create pictures, so libvips has to be running before the first
        // VImage below.
        ensure_vips();
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ImageCoding>("coding");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("interlaced");
        const vips::VImage rgb = vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)) + 90;
        // 3000 does not fit in 8 bits, so the picture is cast to unsigned short and marked as
        // 16-bit grey.
        const vips::VImage grey16 =
            (vips::VImage::black(24, 20) + 3000).cast(VIPS_FORMAT_USHORT).copy(
                vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
        QTest::newRow("progressive JPEG declaring 14000x14000")
            << image_declaring_size("jpeg", 14000, 14000) << ImageCoding::ProgressiveJpeg << QSize(14000, 14000) << 3
            << false;
        // Where the quick reading gives up, the JPEG library's reading of the
        // header finds the frame.
        QTest::newRow("4,100 empty segments before the frame")
            << jpeg_with_empty_segments(image_declaring_size("jpeg", 14000, 14000), 4100)
            << ImageCoding::ProgressiveJpeg << QSize(14000, 14000) << 3 << false;
        QTest::newRow("a stray byte before the tables")
            << jpeg_with_stray_byte_before_dqt(saved(rgb, ".jpg")) << ImageCoding::BaselineJpeg << QSize(40, 30) << 3
            << false;
        QTest::newRow("baseline JPEG") << saved(rgb, ".jpg") << ImageCoding::BaselineJpeg << QSize(40, 30) << 3
                                       << false;
        // Sequential frames whose components share one scan stream; a frame
        // of one scan per component, a lossless one, is decoded from a
        // whole coefficient buffer.
        QTest::newRow("sequential, one scan") << jpeg_markers(0xC0, 3) << ImageCoding::BaselineJpeg
                                              << QSize(640, 480) << 3 << false;
        QTest::newRow("arithmetic sequential") << jpeg_markers(0xC9, 3) << ImageCoding::BaselineJpeg
                                               << QSize(640, 480) << 3 << false;
        // The marker is the same 0xC0 as in the first sequential row. Only the scan differs,
        // naming one of the three components, so the reader has to look past the frame header to
        // choose the coding.
        QTest::newRow("sequential, a scan per component")
            << jpeg_markers(0xC0, 1) << ImageCoding::ProgressiveJpeg << QSize(640, 480) << 3 << false;
        QTest::newRow("lossless") << jpeg_markers(0xC3, 3) << ImageCoding::ProgressiveJpeg << QSize(640, 480) << 3
                                  << false;
        QTest::newRow("PNG") << saved(rgb, ".png") << ImageCoding::Png << QSize(40, 30) << 3 << false;
        QTest::newRow("interlaced PNG") << saved(rgb, ".png", vips::VImage::option()->set("interlace", true))
                                        << ImageCoding::Png << QSize(40, 30) << 3 << true;
        QTest::newRow("16-bit grey PNG") << saved(grey16, ".png") << ImageCoding::Png << QSize(24, 20) << 1 << false;
        QTest::newRow("PNG declaring 40000x40000") << image_declaring_size("png", 40000, 40000) << ImageCoding::Png
                                                   << QSize(40000, 40000) << 3 << false;
        QTest::newRow("lossy WebP") << saved(rgb, ".webp") << ImageCoding::Webp << QSize(40, 30) << 3 << false;
        QTest::newRow("lossless WebP") << saved(rgb, ".webp", vips::VImage::option()->set("lossless", true))
                                       << ImageCoding::Webp << QSize(40, 30) << 3 << false;
        // The source has 3 bands, but a GIF is reported with 4, the 4 bytes a pixel that its
        // canvas is charged.
        QTest::newRow("GIF") << saved(rgb, ".gif") << ImageCoding::Gif << QSize(40, 30) << 4 << false;
        // The screen is 16 x 16, but the 8000 x 6000 frame sits at 100,50. The reported size
        // reaches its far corner: 100 + 8000 = 8100 and 50 + 6000 = 6050.
        QTest::newRow("GIF whose first frame passes its screen")
            << gif_with_frame(16, 16, 100, 50, 8000, 6000) << ImageCoding::Gif << QSize(8100, 6050) << 4 << false;
        QTest::newRow("TIFF") << saved(rgb, ".tif") << ImageCoding::Other << QSize(40, 30) << 3 << false;
    }
    // Writes the row's bytes to a file, compares the header read from it, then cuts the same file
    // short and expects no header at all.
    void headers_of_files()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ImageCoding, coding);
        QFETCH(QSize, size);
        QFETCH(int, bands);
        QFETCH(bool, interlaced);
        QTemporaryDir dir;
        // The name has no extension, so the format can be told from the content only.
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the reader opens the file by its path.
        file.close();
        const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
        QVERIFY(header);
        QCOMPARE(header->coding, coding);
        QCOMPARE(QSize(int(header->width), int(header->height)), size);
        // The bands column stands for the component count of a JPEG and for the band count of
        // other formats, since the header keeps them in separate fields.
        QCOMPARE(coding == ImageCoding::BaselineJpeg || coding == ImageCoding::ProgressiveJpeg ? header->components
                                                                                               : header->bands,
                 bands);
        QCOMPARE(header->interlaced, interlaced);
        // A file cut inside its header, or no image at all, has none.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Reopening with WriteOnly has already emptied the file. A TIFF is cut to 8 bytes, its
        // fixed header without the directory that holds the size; the others are cut to 11.
        file.write(bytes.left(coding == ImageCoding::Other ? 8 : 11));
        file.close();
        QVERIFY(!read_image_decode_header(path));
    }

    // Headers that lie to a quick reading, or cannot be read, are never
    // charged less than the decode they lead to: the coefficients of a
    // 14000 x 14000 progressive 4:2:0 picture (2 bytes for each of 1.5
    // samples a pixel), a GIF's canvas of 8000 x 8000 and the frame drawn on
    // it (4 bytes a pixel each), or, when nothing can be known, the dearest
    // picture within the pixel limit (6 bytes a pixel at least). An ordinary
    // file's charge stays small.
    void charge_covers_the_decode_data()
    {
        ensure_vips();
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<qint64>("at_least");
        // Zero here means that the row sets no upper bound. The values are written as qint64
        // because QTest requires each one to have exactly the type of its column.
        QTest::addColumn<qint64>("at_most");
        const QByteArray huge = image_declaring_size("jpeg", 14000, 14000);
        // 3 x 196,000,000 pixels = 588,000,000 bytes.
        const qint64 coefficients = qint64(3) * 14000 * 14000;
        // 8 x 64,000,000 pixels = 512,000,000 bytes, canvas and frame together.
        const qint64 canvas = qint64(8) * 8000 * 8000;
        const qint64 unknown = 6 * MAX_IMAGE_PIXELS;
        const vips::VImage rgb = vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)) + 90;
        QTest::newRow("4,100 empty segments before the frame")
            << jpeg_with_empty_segments(huge, 4100) << false << coefficients << qint64(0);
        QTest::newRow("a stray byte before the tables")
            << jpeg_with_stray_byte_before_dqt(huge) << false << coefficients << qint64(0);
        // The zero byte goes right behind the two bytes of the start marker, ahead of every
        // segment.
        QTest::newRow("a stray byte after the start marker")
            << huge.left(2) + QByteArray(1, '\0') + huge.mid(2) << false << coefficients << qint64(0);
        QTest::newRow("both") << jpeg_with_stray_byte_before_dqt(jpeg_with_empty_segments(huge, 5000)) << false
                              << coefficients << qint64(0);
        QTest::newRow("GIF frame larger than its screen")
            << gif_with_frame(16, 16, 0, 0, 8000, 8000) << false << canvas << qint64(0);
        // The frame is only 10 x 10, but at 7990,7990 it stretches the canvas to 8000 x 8000, so
        // the charge must be as high as for the large frame above.
        QTest::newRow("GIF frame placed past its screen")
            << gif_with_frame(16, 16, 7990, 7990, 10, 10) << false << canvas << qint64(0);
        // FF DA opens the first scan. The size is still in the file here, yet without a scan the
        // charge must be that of an unknown picture.
        QTest::newRow("JPEG cut before its first scan")
            << huge.left(huge.indexOf(QByteArray("\xFF\xDA", 2))) << false << unknown << qint64(0);
        // The 5 bytes kept from FF C2 on are the marker, the segment length and the sample
        // precision, so the cut falls just before the height.
        QTest::newRow("JPEG cut inside its frame header")
            << huge.left(huge.indexOf(QByteArray("\xFF\xC2", 2)) + 5) << false << unknown << qint64(0);
        // 20 bytes are the 8-byte signature, the chunk's length and type, and the width; the
        // height is gone.
        QTest::newRow("PNG cut inside its header") << saved(rgb, ".png").left(20) << false << unknown << qint64(0);
        QTest::newRow("no image") << QByteArray(64, 'x') << false << unknown << qint64(0);
        QTest::newRow("unreadable") << huge << true << unknown << qint64(0);
        QTest::newRow("ordinary JPEG") << saved(rgb, ".jpg") << false << qint64(0) << MB;
        QTest::newRow("ordinary GIF") << saved(rgb, ".gif") << false << qint64(0) << MB;
    }
    // Charges a cheap use, shrink 8 with 1 byte kept a pixel, so that a high charge has to come
    // from the decode itself and not from what is kept after it.
    void charge_covers_the_decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, unreadable);
        QFETCH(qint64, at_least);
        QFETCH(qint64, at_most);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        qint64 charge = 0;
        if (unreadable) {
            // Taking all permissions away stops an ordinary user from reading the file; the switch
            // of user below does the same when the tests run as root.
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
            // Root reads any file: the reading is done as nobody.
            const int before = setfsuid(65534);
            // No check may return from the test between the two setfsuid calls, or the rest of the
            // run would go on with the changed id. The charge is therefore only stored here and
            // compared later.
            charge = image_decode_cost(path, shrunk(8, 1));
            setfsuid(uid_t(before));
            // setfsuid reports no error, but returns the id in force before the call. Passing the
            // invalid id -1 changes nothing and so reads the current one, which shows that the
            // restore worked.
            QCOMPARE(setfsuid(uid_t(-1)), before);
        } else {
            charge = image_decode_cost(path, shrunk(8, 1));
        }
        QVERIFY2(charge >= at_least, qPrintable(QStringLiteral("charged %1, at least %2").arg(charge).arg(at_least)));
        if (at_most > 0)
            QVERIFY2(charge <= at_most, qPrintable(QStringLiteral("charged %1, at most %2").arg(charge).arg(at_most)));
    }

    // The relations that keep a budget honest: decode a costs at least
    // `factor` times what decode b costs.
    void dearer_than_data()
    {
        QTest::addColumn<ImageDecodeHeader>("a");
        QTest::addColumn<DecodeUse>("use_a");
        QTest::addColumn<ImageDecodeHeader>("b");
        QTest::addColumn<DecodeUse>("use_b");
        // Factors sit a little below the expected ratio, to leave room for a fixed part in each
        // charge. Four times the pixels asks for 3.9, for example, and twice the samples for 1.9.
        QTest::addColumn<double>("factor");
        using C = ImageCoding;
        QTest::newRow("progressive keeps every coefficient, baseline streams")
            << jpeg(C::ProgressiveJpeg, 4000, 3000) << shrunk(1) << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1)
            << 10.0;
        // Below 1 on purpose: the decode shrunk by 8 may cost slightly less than the full one, but
        // not noticeably less.
        QTest::newRow("a shrink on load does not shrink the coefficients")
            << jpeg(C::ProgressiveJpeg, 4000, 3000) << shrunk(8) << jpeg(C::ProgressiveJpeg, 4000, 3000) << shrunk(1)
            << 0.95;
        QTest::newRow("a shrink on load shrinks a baseline decode")
            << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1) << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(8)
            << 4.0;
        QTest::newRow("full chroma holds twice the samples of 4:2:0")
            << jpeg(C::ProgressiveJpeg, 4000, 3000, 1) << shrunk(1) << jpeg(C::ProgressiveJpeg, 4000, 3000)
            << shrunk(1) << 1.9;
        QTest::newRow("progressive grows with the pixels")
            << jpeg(C::ProgressiveJpeg, 8000, 6000) << shrunk(8) << jpeg(C::ProgressiveJpeg, 4000, 3000) << shrunk(8)
            << 3.9;
        // The pixels grow fourfold as in the progressive row, but only 1.5 is asked, because a
        // streamed decode does not hold the whole picture.
        QTest::newRow("baseline grows with the pixels")
            << jpeg(C::BaselineJpeg, 8000, 6000) << shrunk(1) << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1)
            << 1.5;
        QTest::newRow("a picture kept whole is charged")
            << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1, 3) << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1)
            << 5.0;
        QTest::newRow("PNG grows with the pixels")
            << frame(C::Png, 8000, 6000) << DecodeUse{} << frame(C::Png, 4000, 3000) << DecodeUse{} << 3.9;
        QTest::newRow("interlaced PNG") << frame(C::Png, 4000, 3000, 3, 1, true) << DecodeUse{}
                                        << frame(C::Png, 4000, 3000) << DecodeUse{} << 1.9;
        QTest::newRow("16-bit PNG") << frame(C::Png, 4000, 3000, 4, 2) << DecodeUse{} << frame(C::Png, 4000, 3000, 4)
                                    << DecodeUse{} << 1.9;
        QTest::newRow("a PNG frame is whole, a baseline JPEG streams")
            << frame(C::Png, 4000, 3000) << DecodeUse{} << jpeg(C::BaselineJpeg, 4000, 3000) << shrunk(1) << 5.0;
        // Both have 4 bands of 1 byte; the GIF needs that twice, 8 bytes a pixel against 4.
        QTest::newRow("GIF canvas and frame") << frame(C::Gif, 4000, 3000, 4) << DecodeUse{}
                                              << frame(C::Png, 4000, 3000, 4) << DecodeUse{} << 1.9;
        // A grey frame takes 1 byte a pixel and the picture made from it 4 more, so about 5
        // against 1; the row asks for 3.5.
        QTest::newRow("a 32-bit picture made of a grey frame")
            << frame(C::Other, 4000, 3000, 1) << DecodeUse{0, 0, 4} << frame(C::Other, 4000, 3000, 1) << DecodeUse{}
            << 3.5;
        // 14000 x 14000 is 196,000,000 pixels and 14143 x 14143 is 200,024,449. The larger one is
        // above the limit and is charged only its reading, so the smaller costs over a thousand
        // times more.
        QTest::newRow("just under the pixel limit, just above it")
            << jpeg(C::ProgressiveJpeg, 14000, 14000) << shrunk(8) << jpeg(C::ProgressiveJpeg, 14143, 14143)
            << shrunk(8) << 1000.0;
    }
    void dearer_than()
    {
        QFETCH(ImageDecodeHeader, a);
        QFETCH(DecodeUse, use_a);
        QFETCH(ImageDecodeHeader, b);
        QFETCH(DecodeUse, use_b);
        QFETCH(double, factor);
        // Both charges come from headers built in memory, so no file or real decode is involved.
        const qint64 cost_a = image_decode_cost(a, use_a);
        const qint64 cost_b = image_decode_cost(b, use_b);
        QVERIFY2(double(cost_a) >= factor * double(cost_b),
                 qPrintable(QStringLiteral("%1 against %2").arg(cost_a).arg(cost_b)));
    }

    // A header just under the pixel limit is charged all it takes: its
    // coefficients alone at 4:2:0, 2 bytes for each of 1.5 samples a pixel,
    // and more than a gigabyte at full chroma; any header above it, or with
    // sides whose product passes 64 bits, only its reading.
    void accounted_up_to_the_pixel_limit()
    {
        const qint64 under = image_decode_cost(jpeg(ImageCoding::ProgressiveJpeg, 14000, 14000), shrunk(8));
        QVERIFY(under >= 3 * 14000 * 14000);
        // The 588,000,000 bytes of coefficients may be exceeded by less than 64 MB, which keeps
        // the charge from drifting far above the real need.
        QVERIFY(under < 3 * 14000 * 14000 + 64 * MB);
        // Full chroma has 3 samples of 2 bytes a pixel: 6 x 196,000,000 = 1,176,000,000 bytes,
        // above the 1,073,741,824 of a gigabyte.
        QVERIFY(image_decode_cost(jpeg(ImageCoding::ProgressiveJpeg, 14000, 14000, 1)) > 1024 * MB);
        QVERIFY(!image_header_above_pixel_limit(jpeg(ImageCoding::ProgressiveJpeg, 14000, 14000)));
        // The PNG with both sides at 0xFFFFFFFF has about 1.8e19 pixels, twice what a qint64
        // holds. A plain product could wrap to -8,589,934,591 and pass as small. The last header
        // is one pixel over the limit, which tests the exact boundary.
        for (const ImageDecodeHeader &above :
             {jpeg(ImageCoding::ProgressiveJpeg, 14143, 14143), frame(ImageCoding::Png, 0xFFFFFFFFLL, 0xFFFFFFFFLL),
              frame(ImageCoding::Png, MAX_IMAGE_PIXELS + 1, 1)}) {
            QVERIFY(image_header_above_pixel_limit(above));
            // The use asks for 4 bytes kept a pixel, and even that must not be charged for a
            // picture above the limit.
            QVERIFY(image_decode_cost(above, shrunk(1, 4)) <= MB);
        }
    }
};

TIDYFOLD_TEST_CLASS(ImageDecodeCostTest);
#include "test_image_decode_cost.moc"
