#include "compress_fixtures.h"

#include "app/constants.h"
#include "compress/compressed_marker.h"
#include "compress/image_codec.h"
#include "compress/image_compression.h"
#include "compress/image_integrity.h"
#include "compress/source_identity.h"
#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "platform/fd_io.h"
#include "support/file_size_limit.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;
using json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(json)

namespace {

// Times far from now, so that a restore is visible.
const FileTimestamps OLD_TIMES{std::nullopt, std::int64_t(1500000000123456789), std::int64_t(1400000000987654321)};

QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({platform::TEMP_FILE_PREFIX + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray png_chunk_types(const QByteArray &png)
{
    QByteArray types;
    if (const auto chunks = png::parse_chunks(png)) {
        for (const auto &c : *chunks)
            types += c.type + ' ';
    }
    return types;
}

std::optional<png::Chunk> first_chunk(const QByteArray &png, const QByteArray &type)
{
    if (const auto chunks = png::parse_chunks(png)) {
        for (const auto &c : *chunks) {
            if (c.type == type)
                return c;
        }
    }
    return std::nullopt;
}

// The luma sampling factors in a JPEG's frame header, as "HxV" (the chroma
// components of these files sample 1x1).
QString luma_sampling(const QByteArray &jpeg)
{
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    qsizetype i = 2;
    while (i + 12 < jpeg.size() && b[i] == 0xFF) {
        const quint8 marker = b[i + 1];
        const qsizetype length = (qsizetype(b[i + 2]) << 8) | b[i + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return QStringLiteral("%1x%2").arg(b[i + 11] >> 4).arg(b[i + 11] & 15);
        i += 2 + length;
    }
    return {};
}

// True when the JPEG's first frame header is a progressive one (SOF2).
bool jpeg_is_progressive(const QByteArray &jpeg)
{
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    qsizetype i = 2;
    while (i + 4 < jpeg.size() && b[i] == 0xFF) {
        const quint8 marker = b[i + 1];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return marker == 0xC2;
        i += 2 + ((qsizetype(b[i + 2]) << 8) | b[i + 3]);
    }
    return false;
}

double dpi_of(const QString &path)
{
    const auto img = decode_fully(path);
    return img ? img->xres() * 25.4 : 0;
}

// The payload of the first chunk of a type in a WebP file; empty when absent.
QByteArray webp_chunk(const QByteArray &webp, const char *type)
{
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        const quint32 length = quint8(webp[pos + 4]) | (quint8(webp[pos + 5]) << 8) | (quint8(webp[pos + 6]) << 16) |
                               (quint32(quint8(webp[pos + 7])) << 24);
        if (webp.mid(pos, 4) == type)
            return webp.mid(pos + 8, qsizetype(length));
        pos += 8 + qsizetype(length) + qsizetype(length % 2);
    }
    return {};
}

}  // namespace

class ImageCompressionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { _ensure_image_library(); }

    // The read of a JPEG's data judges bytes skipped before its end marker
    // by what they hold, also where the file is read in chunks and they lie
    // across two of them; in memory and on disk alike.
    void skipped_bytes_across_read_chunks_data()
    {
        QTest::addColumn<QByteArray>("padding");
        QTest::addColumn<int>("before_boundary");  // padding bytes before the 64 KiB boundary
        QTest::addColumn<bool>("damaged");
        QTest::newRow("40 zero bytes") << QByteArray(40, '\0') << 20 << false;
        QTest::newRow("8 bytes of scan data") << QByteArray(8, '\x5A') << 5 << true;
        QTest::newRow("8 bytes, one of scan data") << QByteArray(7, '\0') + QByteArray(1, '\x5A') << 5 << true;
        QTest::newRow("100 zero bytes") << QByteArray(100, '\0') << 50 << true;
        QTest::newRow("a stray byte before a table") << QByteArray() << 0 << false;
    }
    void skipped_bytes_across_read_chunks()
    {
        QFETCH(QByteArray, padding);
        QFETCH(int, before_boundary);
        QFETCH(bool, damaged);
        QByteArray jpeg = damaged_picture("jpeg", PictureDamage::None);
        if (padding.isEmpty()) {
            const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
            jpeg = jpeg.left(dqt) + QByteArray("\x42", 1) + jpeg.mid(dqt);
        }
        // A comment segment at the start puts the padding across the boundary.
        const qsizetype end_marker = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
        const qsizetype comment = 65536 - before_boundary - end_marker;
        QVERIFY(comment > 4 && comment <= 65537);
        QByteArray segment("\xFF\xFE", 2);
        segment.append(char((comment - 2) >> 8)).append(char((comment - 2) & 0xFF));
        segment.append(QByteArray(comment - 4, 'c'));
        const QByteArray bytes = jpeg.left(2) + segment + jpeg.mid(2, end_marker - 2) + padding + jpeg.mid(end_marker);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QCOMPARE(check_jpeg_data(bytes) == JpegDataCheck::Damaged, damaged);
        QCOMPARE(!verify_jpeg_data_at(path).isEmpty(), damaged);
        QCOMPARE(verify_image_structure(path), QString());
    }

    void round_trip_keeps_metadata_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("keeps_dpi");
        QTest::newRow("jpeg") << QStringLiteral("photo.jpg") << true;
        QTest::newRow("jpeg upper-case extension") << QStringLiteral("PHOTO.JPEG") << true;
        QTest::newRow("webp") << QStringLiteral("photo.webp") << false;
        QTest::newRow("png") << QStringLiteral("photo.png") << true;
    }
    void round_trip_keeps_metadata()
    {
        QFETCH(QString, name);
        QFETCH(bool, keeps_dpi);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        FixtureImage f;
        f.exif_date = "2021:06:15 10:20:30";
        QVERIFY(write_fixture(path, f));
        if (name.endsWith(QLatin1String(".png"))) {
            // A PNG writer may not place EXIF; put the chunk in ourselves.
            QByteArray exif = exif_with_date(f.exif_date).mid(6);
            QVERIFY(add_png_chunks(path, {{"eXIf", exif}}));
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const ExivView before = read_with_exiv2(path);
        QVERIFY(before.ok);
        QCOMPARE(before.date_time_original, f.exif_date);
        QVERIFY(!before.icc.isEmpty());
        const qint64 size_before = QFileInfo(path).size();
        const QFile::Permissions mode_before = QFileInfo(path).permissions();

        QVERIFY(_compress_image(path, nullptr, OLD_TIMES));
        // Read the times first: reading the file may move its access time.
        const auto times = _capture_file_timestamps(path);

        QVERIFY(QFileInfo(path).size() < size_before);
        const ExivView after = read_with_exiv2(path);
        QVERIFY(after.ok);
        QCOMPARE(after.date_time_original, f.exif_date);
        QCOMPARE(after.icc, before.icc);
        QCOMPARE(after.width, f.width);
        QCOMPARE(after.height, f.height);
        if (keeps_dpi)
            QCOMPARE(qRound(dpi_of(path)), 300);
        QVERIFY(decode_fully(path).has_value());
        QVERIFY(times);
        QCOMPARE(times->modified_ns, OLD_TIMES.modified_ns);
        QCOMPARE(times->accessed_ns, OLD_TIMES.accessed_ns);
        QCOMPARE(QFileInfo(path).permissions(), mode_before);
        QVERIFY(leftovers(dir.path()).isEmpty());
        if (name.endsWith(QLatin1String(".webp"))) {
            // The container's EXIF chunk holds the TIFF data alone.
            const QByteArray exif = webp_chunk(read_all(path), "EXIF");
            QVERIFY(exif.startsWith(QByteArray("II*\0", 4)) || exif.startsWith(QByteArray("MM\0*", 4)));
        }
    }

    void file_left_byte_for_byte_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<json>("settings");
        QTest::addColumn<QByteArray>("content");  // empty: a fixture image of the name's format
        QTest::newRow("larger result") << QStringLiteral("small.jpg") << json::parse(R"({"jpeg_quality":100})")
                                       << QByteArray();
        QTest::newRow("unreadable jpeg quality") << QStringLiteral("a.jpg")
                                                 << json::parse(R"({"jpeg_quality":"high"})") << QByteArray();
        QTest::newRow("png data named .jpg") << QStringLiteral("misnamed.jpg") << json() << QByteArray("png");
        QTest::newRow("not an image") << QStringLiteral("text.png") << json() << QByteArray("hello, world");
        QTest::newRow("motion photo: data after the picture") << QStringLiteral("motion.jpg") << json()
                                                              << QByteArray("trailer");
        QTest::newRow("other extension") << QStringLiteral("a.gif") << json() << QByteArray();
    }
    void file_left_byte_for_byte()
    {
        QFETCH(QString, name);
        QFETCH(json, settings);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        FixtureImage f;
        f.noise = 4;
        if (content == "png") {
            QVERIFY(write_fixture(dir.filePath(QStringLiteral("src.png")), f));
            QVERIFY(QFile::rename(dir.filePath(QStringLiteral("src.png")), path));
        } else if (content == "trailer") {
            QVERIFY(write_fixture(path, f));
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(5000, 'v'));
        } else if (!content.isEmpty()) {
            QVERIFY(write_file(path, content));
        } else if (name.endsWith(QLatin1String(".gif"))) {
            QVERIFY(write_file(path, QByteArray("GIF89a")));
        } else {
            QVERIFY(write_fixture(dir.filePath(QStringLiteral("q.jpg")), f));
            // Re-save at low quality, so quality 100 comes out larger.
            const auto img = decode_fully(dir.filePath(QStringLiteral("q.jpg")));
            QVERIFY(img);
            img->jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 30));
        }
        const QByteArray bytes = read_all(path);
        QVERIFY(!_compress_image(path, settings, OLD_TIMES));
        QCOMPARE(read_all(path), bytes);
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    void jpeg_subsampling_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("written");
        QTest::newRow("444") << QStringLiteral("444") << QStringLiteral("1x1");
        QTest::newRow("422 with blanks") << QStringLiteral(" 422 ") << QStringLiteral("2x1");
        QTest::newRow("420") << QStringLiteral("420") << QStringLiteral("2x2");
        QTest::newRow("colons: encoder default") << QStringLiteral("4:4:4") << QStringLiteral("2x2");
    }
    void jpeg_subsampling()
    {
        QFETCH(QString, setting);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.jpg"));
        FixtureImage f;
        f.exif_date = "2019:01:02 03:04:05";
        QVERIFY(write_fixture(path, f));
        const QByteArray icc = read_with_exiv2(path).icc;
        json settings = json::object();
        settings[KEY_JPEG_SUBSAMPLING] = setting.toStdString();
        QVERIFY(_compress_image(path, settings));
        QVERIFY(decode_fully(path));
        QCOMPARE(luma_sampling(read_all(path)), written);
        const ExivView after = read_with_exiv2(path);
        QCOMPARE(after.date_time_original, f.exif_date);
        QCOMPARE(after.icc, icc);
        QCOMPARE(qRound(dpi_of(path)), 300);
    }

    // Hand-edited settings: a quality beyond the encoder's scale still encodes,
    // and only a JSON true means progressive.
    void hand_edited_settings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<json>("settings");
        QTest::addColumn<bool>("progressive");
        QTest::newRow("jpeg quality below 1") << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_quality":-5})")
                                              << true;
        QTest::newRow("webp quality below 0") << QStringLiteral("a.webp") << json::parse(R"({"webp_quality":-20})")
                                              << false;
        QTest::newRow("progressive false") << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_progressive":false})")
                                           << false;
        QTest::newRow("progressive as the text false")
            << QStringLiteral("a.jpg") << json::parse(R"({"jpeg_progressive":"false"})") << false;
        QTest::newRow("progressive as a number") << QStringLiteral("a.jpg")
                                                 << json::parse(R"({"jpeg_progressive":1})") << false;
    }
    void hand_edited_settings()
    {
        QFETCH(QString, name);
        QFETCH(json, settings);
        QFETCH(bool, progressive);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(write_fixture(path, FixtureImage{}));
        QVERIFY(_compress_image(path, settings, OLD_TIMES));
        QVERIFY(decode_fully(path));
        if (name.endsWith(QLatin1String(".jpg")))
            QCOMPARE(jpeg_is_progressive(read_all(path)), progressive);
    }

    void larger_result_still_restores_times()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        FixtureImage f;
        f.noise = 4;
        QVERIFY(write_fixture(path, f));
        QVERIFY(!_compress_image(path, json::parse(R"({"jpeg_quality":100})"), OLD_TIMES));
        QCOMPARE(_capture_file_timestamps(path)->modified_ns, OLD_TIMES.modified_ns);
    }

    // Another program writes the image while it is being re-encoded: its edit
    // stays with its own times, and the re-encode is dropped without a trace.
    void edit_during_reencode_is_kept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("rewritten in place") << "in place";
        QTest::newRow("replaced under its name") << "replaced";
        QTest::newRow("same size, old time put back") << "keeps time";
    }
    void edit_during_reencode_is_kept()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        const auto original = platform::file_status(path);
        QByteArray edit = read_all(path);
        edit[edit.size() / 2] = char(edit[edit.size() / 2] ^ 0x55);
        const std::int64_t edit_mtime = how == "keeps time" ? original->mtime_ns : std::int64_t(1600000000000000000);
        _set_before_replace_hook([&](const QString &p) {
            const QString written = how == "replaced" ? dir.filePath(QStringLiteral("edit.new")) : p;
            write_bytes(written, edit);
            platform::set_file_times_ns(written, std::nullopt, edit_mtime);
            if (how == "replaced")
                std::rename(QFile::encodeName(written).constData(), QFile::encodeName(p).constData());
        });
        const bool result = _compress_image(path, nullptr, OLD_TIMES);
        _set_before_replace_hook(nullptr);
        QVERIFY(!result);
        QCOMPARE(read_all(path), edit);
        QCOMPARE(platform::file_status(path)->mtime_ns, edit_mtime);
        QVERIFY(leftovers(dir.path()).isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
    }

    // A PNG whose header declares 1.6 gigapixels is kept without being decoded.
    void huge_image_is_kept_undecoded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.png"));
        const QByteArray png = black_png(40000, 40000);
        QVERIFY(write_bytes(path, png));
        QVERIFY(!_compress_image(path, nullptr, OLD_TIMES));
        QCOMPARE(read_all(path), png);
        QVERIFY(leftovers(dir.path()).isEmpty());
        QVERIFY(image_exceeds_pixel_limit(20000, 10001));
        QVERIFY(!image_exceeds_pixel_limit(20000, 10000));
        // The memory estimate of a header declaring the largest sides a PNG can
        // hold is charged at the limit, not at a product that overflows.
        const QString absurd = dir.filePath(QStringLiteral("absurd.png"));
        const QByteArray claim = image_declaring_size("png", 0xFFFFFFFFu, 0xFFFFFFFFu);
        QVERIFY(write_bytes(absurd, claim));
        QCOMPARE(_image_compression_memory_estimate(absurd, claim.size()),
                 2 * claim.size() + (qint64(8) << 20) + 5 * MAX_IMAGE_PIXELS);
        QVERIFY(!_compress_image(absurd, nullptr, OLD_TIMES));
        QCOMPARE(read_all(absurd), claim);
    }

    // A progressive JPEG just under the pixel limit is decoded from all of
    // its coefficients (2 bytes for each of 1.5 samples a pixel at 4:2:0) and
    // encoded into all of the new picture's (at least as many): well over a
    // gigabyte, whatever its few hundred bytes; a baseline one streams.
    void re_encode_estimate_counts_both_coefficient_buffers()
    {
        QTemporaryDir dir;
        const QString progressive = dir.filePath(QStringLiteral("progressive.jpg"));
        const QByteArray claim = image_declaring_size("jpeg", 14000, 14000);
        QVERIFY(write_bytes(progressive, claim));
        const qint64 estimate = _image_compression_memory_estimate(progressive, claim.size());
        QVERIFY2(estimate >= 6LL * 14000 * 14000, qPrintable(QString::number(estimate)));
        const QString baseline = dir.filePath(QStringLiteral("baseline.jpg"));
        QVERIFY(write_image(baseline, 2000, 2000));
        const QString baseline_progressive = dir.filePath(QStringLiteral("baseline_progressive.jpg"));
        QVERIFY(write_bytes(baseline_progressive, image_declaring_size("jpeg", 2000, 2000)));
        QVERIFY(_image_compression_memory_estimate(baseline_progressive, claim.size()) >
                _image_compression_memory_estimate(baseline, claim.size()));
    }

    void bare_number_settings()
    {
        QCOMPARE(_image_compression_settings(json(70))[KEY_JPEG_QUALITY].get<qint64>(), 70);
        QCOMPARE(_image_compression_settings(json(70))[KEY_WEBP_QUALITY].get<qint64>(), 70);
        QCOMPARE(_image_compression_settings(json(70))[KEY_PNG_OPTIMIZATION].get<int>(), 3);
        QVERIFY(_image_compression_settings(json("abc")) == _default_sort_compression_settings());
        QCOMPARE(_image_compression_settings(json::parse(R"({"webp_quality":40})"))[KEY_JPEG_QUALITY].get<int>(), 80);
    }

    void png_lossless_table_data()
    {
        QTest::addColumn<json>("level");
        QTest::addColumn<int>("zlib");
        QTest::addColumn<bool>("optimize");
        QTest::newRow("0 acts as 1") << json(0) << 3 << false;
        QTest::newRow("2") << json(2) << 5 << false;
        QTest::newRow("3") << json(3) << 6 << true;
        QTest::newRow("5") << json(5) << 8 << true;
        QTest::newRow("99 acts as 6") << json(99) << 9 << true;
        QTest::newRow("letters act as 3") << json("max") << 6 << true;
    }
    void png_lossless_table()
    {
        QFETCH(json, level);
        QFETCH(int, zlib);
        QFETCH(bool, optimize);
        QCOMPARE(_png_lossless_save_options(level), (PngLosslessOptions{zlib, optimize}));
    }

    void png_color_count_data()
    {
        QTest::addColumn<json>("quality");
        QTest::addColumn<int>("colors");
        QTest::newRow("-5") << json(-5) << 96;
        QTest::newRow("1") << json(1) << 98;
        QTest::newRow("50") << json(50) << 176;
        QTest::newRow("80") << json(80) << 224;
        QTest::newRow("99") << json(99) << 254;
        QTest::newRow("101") << json(101) << 256;
        QTest::newRow("letters") << json("x") << 224;
    }
    void png_color_count()
    {
        QFETCH(json, quality);
        QFETCH(int, colors);
        QCOMPARE(_png_quality_color_count(quality), colors);
    }

    void jpeg_color_kinds()
    {
        QTemporaryDir dir;
        // Grey stays grey.
        const QString grey = dir.filePath(QStringLiteral("grey.jpg"));
        FixtureImage g;
        g.bands = 1;
        g.icc = false;
        QVERIFY(write_fixture(grey, g));
        QVERIFY(_compress_image(grey));
        QCOMPARE(decode_fully(grey)->bands(), 1);

        // CMYK is left alone rather than written as RGB under its profile.
        const QString cmyk = dir.filePath(QStringLiteral("cmyk.jpg"));
        FixtureImage c;
        c.bands = 4;
        vips::VImage pixels = fixture_pixels(c).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
        pixels.jpegsave(QFile::encodeName(cmyk).constData(), vips::VImage::option()->set("Q", 97));
        QCOMPARE(decode_fully(cmyk)->bands(), 4);
        const QByteArray bytes = read_all(cmyk);
        QVERIFY(!_compress_image(cmyk));
        QCOMPARE(read_all(cmyk), bytes);
    }

    void png_lossless_keeps_depth_and_drops_opaque_alpha()
    {
        QTemporaryDir dir;
        const QString deep = dir.filePath(QStringLiteral("deep.png"));
        FixtureImage d;
        d.sixteen_bit = true;
        d.noise = 2;
        QVERIFY(write_fixture(deep, d));
        const auto original = decode_fully(deep);
        QVERIFY(original && original->format() == VIPS_FORMAT_USHORT);
        QVERIFY(_compress_image(deep, json::parse(R"({"png_optimization":6})")));
        const auto after = decode_fully(deep);
        QCOMPARE(after->format(), VIPS_FORMAT_USHORT);
        QCOMPARE((*after - *original).abs().max(), 0.0);  // lossless

        const QString opaque = dir.filePath(QStringLiteral("opaque.png"));
        FixtureImage o;
        o.bands = 4;
        QVERIFY(write_fixture(opaque, o));
        QVERIFY(_compress_image(opaque));
        QCOMPARE(decode_fully(opaque)->bands(), 3);
    }

    void png_palette_mode_data()
    {
        QTest::addColumn<bool>("translucent");
        QTest::newRow("opaque RGBA") << false;
        QTest::newRow("translucent RGBA") << true;
    }
    void png_palette_mode()
    {
        QFETCH(bool, translucent);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.png"));
        FixtureImage f;
        f.bands = 4;
        f.translucent = translucent;
        QVERIFY(write_fixture(path, f));
        QVERIFY(_compress_image(path, json::parse(R"({"png_mode":" LOSSY ","png_quality":0})")));
        const QByteArray out = read_all(path);
        const auto ihdr = first_chunk(out, "IHDR");
        QVERIFY(ihdr);
        QCOMPARE(int(ihdr->data[9]), 3);  // palette color type
        const auto plte = first_chunk(out, "PLTE");
        QVERIFY(plte && plte->data.size() / 3 <= 96);
        QCOMPARE(first_chunk(out, "tRNS").has_value(), translucent);
        QVERIFY(first_chunk(out, "iCCP").has_value());
        QCOMPARE(qRound(dpi_of(path)), 300);
        QCOMPARE(read_with_exiv2(path).width, f.width);
    }

    void png_text_chunks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.png"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        png::TextChunk itxt{"Title", QStringLiteral("Fjällvy – sommar"), true, "sv", QStringLiteral("Titel")};
        QByteArray ztxt_data = QByteArray("Comment") + '\0' + '\0' + png::zlib_deflate("packed text", 9);
        QVERIFY(add_png_chunks(path, {png::encode_text_chunk({"Author", QStringLiteral("Ana"), false, {}, {}}),
                                      {"zTXt", ztxt_data},
                                      png::encode_text_chunk(itxt)}));
        QVERIFY(_compress_image(path));
        const QByteArray out = read_all(path);
        QList<png::TextChunk> texts;
        QByteArrayList types;
        const auto chunks = png::parse_chunks(out);
        QVERIFY(chunks);
        for (const auto &c : *chunks) {
            if (const auto t = png::decode_text_chunk(c)) {
                texts.append(*t);
                types.append(c.type);
            }
        }
        QCOMPARE(types, (QByteArrayList{"tEXt", "tEXt", "iTXt"}));
        QCOMPARE(texts.at(0).text, QStringLiteral("Ana"));
        QCOMPARE(texts.at(1).keyword, QByteArray("Comment"));
        QCOMPARE(texts.at(1).text, QStringLiteral("packed text"));
        QCOMPARE(texts.at(2), itxt);

        // No text in, no text out.
        const QString plain = dir.filePath(QStringLiteral("plain.png"));
        QVERIFY(write_fixture(plain, FixtureImage{}));
        QVERIFY(_compress_image(plain));
        const QByteArray plain_types = png_chunk_types(read_all(plain));
        QVERIFY2(!plain_types.contains("tEXt") && !plain_types.contains("iTXt"), plain_types.constData());
    }

    void already_compressed_file_is_not_reencoded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.webp"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        QVERIFY(_compress_image(path, json::parse(R"({"webp_quality":90})")));
        if (!_is_marked_compressed(path))
            QSKIP("the temporary folder's file system keeps no user attributes");
        const QByteArray once = read_all(path);
        QVERIFY(!_compress_image(path, json::parse(R"({"webp_quality":35})")));
        QCOMPARE(read_all(path), once);

        // A changed file is looked at afresh.
        QVERIFY(write_fixture(path, FixtureImage{}));
        QVERIFY(!_is_marked_compressed(path));
        QVERIFY(_compress_image(path));
    }

    void unwritable_folder_fails_cleanly()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        const QByteArray bytes = read_all(path);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const bool result = _compress_image(path);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!result);
        QCOMPARE(read_all(path), bytes);
    }

    // A smaller encoding that cannot be written is a failure with the
    // system's reason, the image unchanged and no temporary file left; an
    // encoding that is not smaller is a plain false wherever it lies.
    void failed_write_is_reported_data()
    {
        QTest::addColumn<QString>("fault");  // "size limit", "read-only folder" or "none"
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("error");
        QTest::newRow("write past the room there is") << "size limit" << 80 << platform::errno_text(EFBIG);
        QTest::newRow("read-only folder") << "read-only folder" << 80 << platform::errno_text(EACCES);
        QTest::newRow("read-only folder, not smaller") << "read-only folder" << 100 << QString();
        QTest::newRow("not smaller") << "none" << 100 << QString();
    }
    void failed_write_is_reported()
    {
        QFETCH(QString, fault);
        QFETCH(int, quality);
        QFETCH(QString, error);
        const bool read_only = fault == QLatin1String("read-only folder");
        if (read_only && !error.isEmpty() && ::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("IMG_0.jpg"));
        FixtureImage f;
        f.noise = 4;
        QVERIFY(write_fixture(dir.filePath(QStringLiteral("q.jpg")), f));
        const auto img = decode_fully(dir.filePath(QStringLiteral("q.jpg")));
        QVERIFY(img);
        img->jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 30));
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("q.jpg"))));
        const QByteArray bytes = read_all(path);
        const json settings = {{"jpeg_quality", quality}};
        const auto under_fault = [&](const auto &call) {
            if (read_only) {
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
                call();
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            } else if (fault == QLatin1String("size limit")) {
                const FileSizeLimit limit(512);
                QVERIFY(limit.active());
                call();
            } else {
                call();
            }
        };
        ImageCompressionOutcome outcome;
        under_fault([&] { outcome = _compress_image_outcome(path, settings, OLD_TIMES); });
        QVERIFY(!outcome.replaced);
        QCOMPARE(outcome.write_error, error);
        QCOMPARE(read_all(path), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("IMG_0.jpg")});
        // The engine's form of the call: the same failure, thrown.
        QString thrown;
        under_fault([&] {
            try {
                QVERIFY(!_compress_image_or_throw_write_error(path, settings, OLD_TIMES));
            } catch (const std::runtime_error &e) {
                thrown = QString::fromStdString(e.what());
            }
        });
        QCOMPARE(thrown, error);
    }

    void jpeg_layout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(write_fixture(path, FixtureImage{}));
        QByteArray bytes = read_all(path);
        QVERIFY(_jpeg_layout(bytes).valid);
        QCOMPARE(_jpeg_layout(bytes).trailing_bytes, qsizetype(0));
        QCOMPARE(_jpeg_layout(bytes + QByteArray(64, '\0')).trailing_bytes, qsizetype(0));  // padding
        QVERIFY(!_jpeg_layout(bytes.left(bytes.size() / 2)).valid);                          // truncated
        QVERIFY(_jpeg_layout(bytes + "ftypmp42").trailing_bytes > 0);
    }
};

TIDYFOLD_TEST_CLASS(ImageCompressionTest);
#include "test_image_compression.moc"
