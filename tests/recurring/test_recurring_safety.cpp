/*
 * Runs real files through the checks that decide which of them a scheduled run may touch, and
 * compares the accepted paths, the counted reasons and the progress reports. The filter works in
 * stages: a readiness test of name, size and age for each path, one shared wait to see whether
 * files still change, then an integrity test of the remaining candidates. Images and junk are made
 * on the spot with a chosen age or damage, and videos are judged by a replaceable probe program.
 * Several tests change files or cancel from inside the progress callback, because that is the way
 * to act at a known stage. Elapsed time is measured where the wait must happen, be cut short or be
 * skipped.
 */
#include "cleanup/junk_scan.h"
#include "cleanup/junk_scan.h"
#include "cleanup/quality_flags.h"
#include "cleanup/quality_scan.h"
#include "compress/image_compression.h"
#include "dupsim/similar_fingerprint.h"
#include "ops/ui_signals.h"
#include "platform/trash.h"
#include "compress/image_integrity.h"
#include "recurring/recurring_safety.h"
#include "safety_fixtures.h"
#include "support/budget_fixtures.h"
#include "support/junk_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// One call of the progress callback. The member-wise comparison lets whole sequences of reports be
// checked for order and content at once.
struct Report {
    QString phase;
    qint64 current;
    qint64 total;
    QString path;
    bool operator==(const Report &o) const = default;
};

// Reasons are told apart by their full text, which is also the key they are counted under, so a
// change of wording in the filter has to be repeated here.
const QString SETTLE = QStringLiteral("modified within the last 60 seconds");
const QString PARTIAL = QStringLiteral("unfinished or temporary filename");
const QString BAD_IMAGE = QStringLiteral("corrupted or unfinished image");

// The filter answers with positions in the list it was given. `paths` must be that same list,
// unchanged, or the positions name other files. The order of the verdict is kept.
QStringList picked(const QStringList &paths, const RecurringSafetyVerdict &verdict)
{
    QStringList out;
    for (qsizetype i : verdict.safe_indices)
        out.append(paths.at(i));
    return out;
}

// The program path is copied into the lambda, so it stays valid after this function returns. An
// empty path stands for a machine without ffprobe. Without a second argument the normal timeout
// applies.
RecurringSafetyTools fake_probe(const QString &program, int timeout_ms = RECURRING_PROBE_TIMEOUT_MS)
{
    RecurringSafetyTools tools;
    tools.ffprobe_path = [program] { return program; };
    tools.probe_timeout_ms = timeout_ms;
    return tools;
}

}  // namespace

class RecurringSafetyTest : public QObject {
    Q_OBJECT
private:
    // One folder serves all slots and rows, and names such as a.jpg occur in more than one test. A
    // test that reads a file's content therefore writes it first instead of relying on what is
    // there.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // The name alone is judged; none of these paths has to exist. A marker counts after a dot or a
    // tilde, in any case, at the end of the name or inside it.
    void partial_filename_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("partial");
        QTest::newRow("part suffix") << "/lib/IMG_0001.JPG.part" << true;
        QTest::newRow("crdownload") << "/lib/clip.crdownload" << true;
        QTest::newRow("tilde tmp") << "/lib/photo~tmp.jpg" << true;
        QTest::newRow("marker inside") << "/lib/holiday.part1.jpg" << true;
        QTest::newRow("upper-case tmp") << "/lib/A.TMP" << true;
        // The letters "part" without a dot before them are an ordinary word, here and in
        // partial_view.
        QTest::newRow("party") << "/lib/party.jpg" << false;
        QTest::newRow("partial without dot") << "/lib/partial_view.jpg" << false;
        // Folders are left out of the test; otherwise one folder named x.tmp would hold back
        // everything below it.
        QTest::newRow("marker only in folder") << "/lib/x.tmp/photo.jpg" << false;
    }
    void partial_filename()
    {
        QFETCH(QString, file);
        QFETCH(bool, partial);
        QCOMPARE(_recurring_partial_filename_reason(file), partial ? PARTIAL : QString());
    }

    // The reason is empty for a file that passes. Most damaged rows are cut from the good bytes of
    // the same table, so a good row and its damaged partner differ in nothing but the damage.
    void image_integrity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        const QByteArray jpg = make_image("JPG", 320, 240);
        const QByteArray png = make_image("PNG", 320, 240);
        const QByteArray bmp = make_image("BMP", 64, 48);
        QTest::newRow("good jpeg") << "a.jpg" << jpg << "";
        QTest::newRow("jpeg cut in half") << "b.jpg" << jpg.left(jpg.size() / 2) << BAD_IMAGE;
        // The last two bytes of a JPEG are its end marker. All picture data is still there without
        // them, so the file passes, unlike the half file above.
        QTest::newRow("jpeg without end marker, its picture whole") << "c.jpeg" << jpg.left(jpg.size() - 2) << "";
        QTest::newRow("good png") << "a.png" << png << "";
        QTest::newRow("png cut") << "b.png" << png.left(png.size() * 6 / 10) << BAD_IMAGE;
        // Three bytes less leave the checksum of the closing chunk incomplete. Unlike the JPEG
        // without its marker, such a PNG is refused although its pixels are whole.
        QTest::newRow("png without its end chunk") << "c.png" << png.left(png.size() - 3) << BAD_IMAGE;
        QTest::newRow("png pixels damaged, checksums intact") << "d.png" << damage_png_pixels(png) << BAD_IMAGE;
        QTest::newRow("good gif") << "a.gif" << make_gif(GifDamage::None) << "";
        // The damage in these three rows sits in the second of three frames, so a check that
        // stopped after the first frame would accept them.
        QTest::newRow("gif frame with a bad code") << "b.gif" << make_gif(GifDamage::BadCode) << BAD_IMAGE;
        QTest::newRow("gif frame short of pixels") << "c.gif" << make_gif(GifDamage::ShortFrame) << BAD_IMAGE;
        QTest::newRow("gif cut in second frame") << "d.gif" << make_gif(GifDamage::CutInSecondFrame) << BAD_IMAGE;
        QTest::newRow("good bmp") << "a.bmp" << bmp << "";
        QTest::newRow("bmp cut") << "b.bmp" << bmp.left(bmp.size() / 2) << BAD_IMAGE;
        // Support for WebP and TIFF comes from optional Qt plugins. Where one is missing its rows
        // are left out, as no sample could be encoded.
        if (QImageWriter::supportedImageFormats().contains("webp")) {
            const QByteArray webp = make_image("WEBP", 128, 96);
            QTest::newRow("good webp") << "a.webp" << webp << "";
            QTest::newRow("webp cut") << "b.webp" << webp.left(webp.size() / 2) << BAD_IMAGE;
        }
        if (QImageWriter::supportedImageFormats().contains("tiff")) {
            const QByteArray tiff = make_image("TIFF", 128, 96);
            QTest::newRow("good tiff") << "a.tiff" << tiff << "";
            QTest::newRow("tiff cut") << "b.tiff" << tiff.left(tiff.size() / 2) << BAD_IMAGE;
        }
        QTest::newRow("text named as a photo") << "t.jpg" << QByteArray("hello, not a picture") << BAD_IMAGE;
        // Half a picture is used on purpose: if the upper-case extension weren't recognised, the
        // file would get just the byte test and pass.
        QTest::newRow("upper-case extension") << "U.JPG" << jpg.left(jpg.size() / 2) << BAD_IMAGE;
        QTest::newRow("other file: byte test only") << "notes.txt" << QByteArray("x") << "";
        // This wording belongs to the integrity check called directly. In the filter an empty file
        // is stopped earlier, at readiness, with "empty or unfinished file".
        QTest::newRow("empty file") << "e.jpg" << QByteArray() << "empty or unreadable file";
        // 40000 x 40000 is 1600 megapixels, eight times the limit. The refusal has a reason of its
        // own because the picture isn't known to be damaged.
        QTest::newRow("png whose header claims 40000x40000") << "huge.png" << black_png(40000, 40000)
                                                             << "image too large to check (over 200 megapixels)";
    }
    // The file is seconds old when it is checked, and good ones still pass: age belongs to the
    // readiness stage and not to this function.
    void image_integrity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        QVERIFY(write_file(path(file), data));
        QCOMPARE(_recurring_media_integrity_reason(path(file)), reason);
    }

    // A picture whose decoder had to fill in missing or undecodable data, or
    // whose file fails a checksum, is damaged wherever the program judges
    // integrity: compression keeps its bytes (a plain "kept"), the quality
    // scan calls it corrupted, a scheduled run leaves it alone and the
    // similar scan does not count it as an intact copy. Intact pictures pass
    // everywhere and still shrink, unless they hold more than the one
    // picture; so do those whose decoder warns about headers or tables alone.
    // Damage marked `quiet` decodes in the image library without a word:
    // only reading the data on to its end marker (or inflating a PNG's image
    // data whole) shows it.
    void damaged_picture_is_damaged_everywhere_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("damaged");
        // No row sets both `damaged` and `replaced`. A row with neither is intact but keeps its
        // bytes, because re-encoding would lose something or isn't done for that kind of file.
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("quiet");
        using D = PictureDamage;
        const QByteArray jpeg = damaged_picture("jpeg", D::None);
        QTest::newRow("intact jpeg") << "a.jpg" << jpeg << false << true << false;
        QTest::newRow("intact progressive jpeg") << "b.jpg" << damaged_picture("progressive", D::None) << false << true
                                                 << false;
        QTest::newRow("intact png") << "c.png" << damaged_picture("png", D::None) << false << true << false;
        // With the marker back in place the file ends as a whole JPEG does, so looking at its last
        // bytes can't reveal the cut; the scan has to be decoded.
        QTest::newRow("jpeg cut, end marker put back")
            << "d.jpg" << damaged_picture("jpeg", D::CutWithEndMarker) << true << false << false;
        QTest::newRow("progressive jpeg cut, end marker put back")
            << "e.jpg" << damaged_picture("progressive", D::CutWithEndMarker) << true << false << false;
        QTest::newRow("jpeg with a bad huffman code")
            << "f.jpg" << damaged_picture("progressive", D::BadHuffmanCode) << true << false << false;
        QTest::newRow("png with a bad checksum") << "g.png" << damaged_picture("png", D::BadChecksum) << true << false
                                                 << false;
        QTest::newRow("png with its image data cut")
            << "h.png" << damaged_picture("png", D::CutImageData) << true << false << false;
        // The same kind of damage as in the progressive row above, but here the library decodes
        // without a warning. A check built on warnings alone would pass this one.
        QTest::newRow("baseline jpeg with a bad huffman code")
            << "i.jpg" << damaged_picture("jpeg", D::BadHuffmanCode) << true << false << true;
        QTest::newRow("baseline jpeg with flipped scan bytes")
            << "j.jpg" << damaged_picture("jpeg", D::FlippedScanBytes) << true << false << true;
        // Phones and cameras append their own data after the end marker, or
        // further pictures announced in an MPF segment: none of it is read.
        QTest::newRow("jpeg with a trailer after its end marker")
            << "k.jpg" << jpeg + QByteArrayLiteral("\x00\x00SEFH trailer\xFF\x00\xFF\xD8\xFF\xDA\x00\x02 more") << false
            << false << false;
        // Compare the padded rows below: 6 or even 5000 bytes of padding are accepted, while these
        // 200 are damage. What the unread bytes are decides, not how many there are.
        QTest::newRow("jpeg with 200 bytes unread before its end marker")
            << "m.jpg" << damaged_picture("jpeg", D::ManyBytesUnread) << true << false << true;
        QTest::newRow("progressive jpeg with 200 bytes unread before its end marker")
            << "n.jpg" << damaged_picture("progressive", D::ManyBytesUnread) << true << false << false;
        QTest::newRow("png with a bad text chunk checksum")
            << "o.png" << damaged_picture("png", D::BadTextChecksum) << true << false << true;
        QTest::newRow("png with a bad zlib checksum")
            << "p.png" << damaged_picture("png", D::BadZlibChecksum) << true << false << true;
        // The decoder warns about a header or a table, and decodes every pixel.
        QTest::newRow("jpeg saying JFIF revision 2.01")
            << "q.jpg" << damaged_picture("jpeg", D::JfifRevision2) << false << true << false;
        QTest::newRow("progressive jpeg saying JFIF revision 2.01")
            << "r.jpg" << damaged_picture("progressive", D::JfifRevision2) << false << true << false;
        QTest::newRow("jpeg with 6 bytes of padding before its end marker")
            << "s.jpg" << damaged_picture("jpeg", D::PaddedEndMarker) << false << true << false;
        QTest::newRow("progressive jpeg with 6 bytes of padding before its end marker")
            << "t.jpg" << damaged_picture("progressive", D::PaddedEndMarker) << false << true << false;
        QTest::newRow("jpeg with 6 spaces of padding before its end marker")
            << "v.jpg" << damaged_picture("jpeg", D::SpacePaddedEndMarker) << false << true << false;
        QTest::newRow("jpeg with a stray byte before its quantisation table")
            << "u.jpg" << damaged_picture("jpeg", D::StrayByteBeforeTables) << false << true << false;
        // More warnings than the image library's loader takes by default.
        QTest::newRow("jpeg with 8 zero bytes before each of 239 restart markers")
            << "hw.jpg" << restart_padded_picture(8) << false << true << false;
        QTest::newRow("jpeg with 150 stray bytes between its header segments")
            << "hwa.jpg" << jpeg_with_stray_bytes_before_segments(jpeg, 150) << false << true << false;
        // A CMYK picture is measured through the image library (and never
        // re-encoded as RGB).
        VipsBlob *cmyk_blob = (vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 4)) +
                               vips::VImage::xyz(64, 48).extract_band(0) * 3 + std::vector<double>{30, 90, 150, 10})
                                  .cast(VIPS_FORMAT_UCHAR)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
                                  .jpegsave_buffer();
        // Filled in by the next call. The pointer that call returns leads into the blob's own
        // memory and isn't a copy.
        size_t cmyk_size = 0;
        const void *cmyk_data = vips_blob_get(cmyk_blob, &cmyk_size);
        // This constructor copies the bytes, which is what allows the blob to be released on the
        // next line.
        const QByteArray cmyk(static_cast<const char *>(cmyk_data), qsizetype(cmyk_size));
        // The blob belongs to this code and has to be released by hand. Doing so before the copy
        // above would leave `cmyk_data` pointing at freed memory.
        vips_area_unref(VIPS_AREA(cmyk_blob));
        QTest::newRow("cmyk jpeg with 150 stray bytes between its header segments")
            << "hwb.jpg" << jpeg_with_stray_bytes_before_segments(cmyk, 150) << false << false << false;
        // An animated PNG: its further frames come in chunks of their own,
        // which the image library does not decode; a PNG with bytes after
        // its end chunk would lose them if re-encoded.
        QTest::newRow("intact animated png") << "hx.png" << animated_png(false) << false << false << false;
        // The library shows the first picture without complaint, so the flipped bit is found only
        // by checking the later frame's own data.
        QTest::newRow("animated png with a bit flipped in its second frame")
            << "hy.png" << animated_png(true) << true << false << true;
        const QByteArray png = damaged_picture("png", D::None);
        QTest::newRow("png with a second png after its end chunk") << "hz.png" << png + png << false << false << false;
        QTest::newRow("png with text after its end chunk")
            << "hza.png" << png + QByteArrayLiteral("written by a tool\n") << false << false << false;
        // Padding costs no picture data wherever it lies, at any length, and a
        // picture whose every block was decoded is whole without its end marker.
        QTest::newRow("jpeg with a zero byte before every restart marker")
            << "w.jpg" << damaged_picture("restarts", D::ZeroBeforeRestarts) << false << true << false;
        QTest::newRow("jpeg with six spaces before every fourth restart marker")
            << "x.jpg" << damaged_picture("restarts", D::SpacesBeforeSomeRestarts) << false << true << false;
        QTest::newRow("jpeg with 5000 zero bytes before its end marker")
            << "y.jpg" << damaged_picture("jpeg", D::LongPaddedEndMarker) << false << true << false;
        QTest::newRow("jpeg without its end marker")
            << "z.jpg" << damaged_picture("jpeg", D::NoEndMarker) << false << false << false;
        QTest::newRow("progressive jpeg without its end marker")
            << "za.jpg" << damaged_picture("progressive", D::NoEndMarker) << false << false << false;
        QTest::newRow("jpeg with a stray byte after its start marker")
            << "zb.jpg" << damaged_picture("jpeg", D::StrayByteAfterStart) << false << true << false;
        // One byte of scan data left unused is scan data, not padding; a
        // picture cut short stays damaged without its end marker too; a stray
        // byte after the start marker does not hide the scan from the check.
        QTest::newRow("grey jpeg whose decoder leaves one byte of its scan unused")
            << "zc.jpg" << damaged_picture("grey", D::FlipLeavingOneByte) << true << false << false;
        QTest::newRow("jpeg cut in its scan, no end marker")
            << "zd.jpg" << damaged_picture("jpeg", D::CutInScanNoEndMarker) << true << false << false;
        QTest::newRow("progressive jpeg cut before its last scan")
            << "ze.jpg" << damaged_picture("progressive", D::CutBeforeLastScan) << true << false << false;
        QTest::newRow("jpeg with a stray byte after its start marker and flipped scan bytes")
            << "zf.jpg" << damaged_picture("jpeg", D::StrayByteAfterStartFlipped) << true << false << false;
        // The length is given because the literal contains zero bytes; without it the array would
        // end before the first one, after two bytes. The segment goes in right behind the two-byte
        // start marker, ahead of the rest of the file.
        const QByteArray mpf("\xFF\xE2\x00\x14MPF\x00II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 22);
        QTest::newRow("jpeg with a second picture")
            << "l.jpg" << jpeg.left(2) + mpf + jpeg.mid(2) + damaged_picture("progressive", D::None) << false << false
            << false;
    }
    // Four judges see the same untouched file before the compressor runs. That order matters:
    // _compress_image may replace the file, and a check made after it would be judging the new
    // bytes.
    void damaged_picture_is_damaged_everywhere()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, data);
        QFETCH(bool, damaged);
        QFETCH(bool, replaced);
        QFETCH(bool, quiet);
        // An empty array would be a fixture that could not be built. Stopping here keeps that
        // apart from a wrong verdict.
        QVERIFY(!data.isEmpty());
        const QString p = path(file);
        QVERIFY(write_aged(p, data));
        if (quiet) {
            // This tests the row's own claim of being `quiet`. If the library did warn about the
            // file, the row would no longer show that the checks find damage that warnings miss.
            const vips::VImage decoded = vips::VImage::new_from_file(
                QFile::encodeName(p).constData(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
            // Opening the file reads little more than its header; the pixels are decoded on
            // demand. Taking the average pulls all of them through the decoder, so the number
            // itself hardly matters.
            QVERIFY(decoded.avg() >= 0.0);  // throws on any warning
        }
        QCOMPARE(_recurring_media_integrity_reason(p), damaged ? BAD_IMAGE : QString());
        // Both sides are yes or no: a damaged picture must have exactly the corrupted flag, while
        // an intact one may carry some other quality flag.
        QCOMPARE(quality_flags_text(p, false) == QUALITY_FLAG_CORRUPTED, damaged);
        QCOMPARE(_score_and_check_member(p).intact, !damaged);
        // The similar scan's plain decode takes every intact picture.
        if (!damaged)
            QVERIFY(SimilarFingerprinter(MediaMetadata{})._similar_fingerprint(p).has_value());
        // True means the file was replaced by a smaller one. A damaged picture must give a plain
        // false.
        QCOMPARE(_compress_image(p), replaced);
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The return value isn't taken on trust: the bytes on disk must be identical when the
        // picture was kept and different when it was replaced.
        QCOMPARE(f.readAll() == data, !replaced);
    }

    // The strict decode of an image is charged to a memory budget by what its
    // header says the decode holds: a progressive JPEG keeps every
    // coefficient (4:2:0, 1.5 samples a pixel at 2 bytes each), however
    // small the file.
    void strict_decode_is_charged_to_a_budget()
    {
        // At 64 megapixels the picture stays below the 200 megapixel limit, so it isn't refused
        // for its size and the check gets as far as decoding.
        QTemporaryDir dir;
        const QStringList files = write_declared_progressive_jpegs(dir.path(), 1, 8000, 8000);
        QCOMPARE(files.size(), 1);
        // The recorder has to exist before the check starts, or the charge would be made without
        // being seen.
        const BudgetRecorder recorder;
        QCOMPARE(_recurring_media_integrity_reason(files.first()), BAD_IMAGE);  // its data ends early
        // 8000 x 8000 pixels at 3 bytes each come to 192,000,000 bytes, and an empty text means
        // the recorded charges fit that. A charge based on the length of the file would be far too
        // small.
        QCOMPARE(recorder.fault(qint64(8000) * 8000 * 3), QString());
    }

    // The text in `probe` is either one of three keywords or the body of a shell script that plays
    // ffprobe. The scripts give control over output, exit code and duration that a real video
    // could not.
    void video_integrity_data()
    {
        QTest::addColumn<QString>("probe");  // "real", a fake script body, "missing" or "none"
        QTest::addColumn<QString>("video");  // "good", "audio", "cut" or "bytes"
        QTest::addColumn<QString>("reason");
        QTest::newRow("real probe, good video") << "real" << "good" << "";
        QTest::newRow("real probe, audio only")
            << "real" << "audio" << "corrupted or unfinished video (no readable video stream)";
        QTest::newRow("real probe, cut video") << "real" << "cut" << "corrupted or unfinished video";
        // The type is compared without regard to case, and the search goes on past the audio
        // stream in front.
        QTest::newRow("upper-case VIDEO stream")
            << R"(echo '{"streams": [{"codec_type": "audio"}, {"codec_type": "VIDEO"}]}')" << "bytes" << "";
        // This is valid JSON of the wrong shape. It counts as having no video stream, whereas text
        // that can't be parsed is an invalid probe result.
        QTest::newRow("streams not a list")
            << R"(echo '{"streams": {"codec_type": "video"}}')" << "bytes"
            << "corrupted or unfinished video (no readable video stream)";
        QTest::newRow("bad JSON") << "echo '{not json'" << "bytes"
                                  << "corrupted or unfinished video (invalid probe result)";
        // The command `true` succeeds and prints nothing. Empty output is treated as a list
        // without streams, not as broken JSON.
        QTest::newRow("empty output") << "true" << "bytes"
                                      << "corrupted or unfinished video (no readable video stream)";
        // The JSON on standard output is fine and the exit code is 0, yet one line on the error
        // output is enough to refuse the file.
        QTest::newRow("error output") << R"(echo '{"streams": [{"codec_type": "video"}]}'; echo oops >&2)"
                                      << "bytes" << "corrupted or unfinished video";
        QTest::newRow("exit code") << "exit 3" << "bytes" << "corrupted or unfinished video";
        // With `exec` the sleep takes over the process of the shell, so ending the probe ends the
        // sleep too and leaves no child running for ten seconds.
        QTest::newRow("times out") << "exec sleep 10" << "bytes" << "video integrity check timed out";
        QTest::newRow("cannot start") << "missing" << "bytes" << "video integrity check failed";
        QTest::newRow("no ffprobe") << "none" << "bytes"
                                    << "video integrity could not be checked because FFprobe is unavailable";
    }
    void video_integrity()
    {
        QFETCH(QString, probe);
        QFETCH(QString, video);
        QFETCH(QString, reason);
        // The row name becomes part of the file name, so a row never meets the video of another
        // one. Spaces are replaced to keep the name simple.
        const QString file = path(QStringLiteral("clip_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
        RecurringSafetyTools tools;
        if (probe == QLatin1String("real")) {
            const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
            // A machine without ffprobe skips the three "real" rows; the rows with scripts still
            // run and cover the handling of results.
            if (ffprobe.isEmpty())
                QSKIP("ffprobe is not installed");
            tools = fake_probe(ffprobe);
            if (video == QLatin1String("audio")) {
                QVERIFY(run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac", file}));
            } else {
                QVERIFY(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                                    "-pix_fmt", "yuv420p", file}));
                if (video == QLatin1String("cut")) {
                    // By default ffmpeg writes the index of an MP4 at its end, so the half that
                    // remains has lost it and can't be opened as a video.
                    QFile f(file);
                    QVERIFY(f.open(QIODevice::ReadWrite));
                    QVERIFY(f.resize(f.size() / 2));
                }
            }
        } else {
            // The content doesn't matter, since the scripts never read it; the file just must not
            // be empty.
            QVERIFY(write_file(file, "not really a video"));
            if (probe == QLatin1String("none")) {
                tools = fake_probe(QString());
            } else if (probe == QLatin1String("missing")) {
                tools = fake_probe(path(QStringLiteral("no-such-ffprobe")));
            } else {
                const QString script = path(QStringLiteral("ffprobe_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
                QVERIFY(write_script(script, probe.toUtf8()));
                // 300 ms keeps the row that times out short. The other scripts have to start and
                // finish within the same limit.
                tools = fake_probe(script, 300);
            }
        }
        QCOMPARE(_recurring_media_integrity_reason(file, tools), reason);
    }

    // Thirteen entries go in: four are accepted, eight are held back with a reason, and the empty
    // path disappears without one. Six get through readiness, and two of those then fail as
    // damaged images.
    void filter_library()
    {
        const QByteArray jpg = make_image("JPG");
        const QString ok_probe = path(QStringLiteral("ffprobe_ok"));
        QVERIFY(write_script(ok_probe, R"(echo '{"streams": [{"codec_type": "video"}]}')"));
        QStringList paths;
        // A path is appended after its file was written, so the order of these calls is the order
        // of the list, on which the expected results and reports depend.
        auto add = [&](const QString &name, const QByteArray &data, double age) {
            QVERIFY(write_aged(path(name), data, age));
            paths.append(path(name));
        };
        add("lib/good.jpg", jpg, 3600);
        add("lib/IMG_0001.JPG.part", jpg, 3600);
        add("lib/truncated.jpg", jpg.left(jpg.size() / 2), 3600);
        // 59 and 61 seconds lie on either side of the limit of 60. The file keeps ageing while the
        // test runs, so it has to be judged within a second of being written to count as recent.
        add("lib/recent.jpg", jpg, 59);
        add("lib/settled.jpg", jpg, 61);
        // A time in the future can't show that a file has settled, so it is held back for the same
        // reason as a recent one.
        add("lib/future.jpg", jpg, -3600);
        add("lib/empty.jpg", QByteArray(), 3600);
        add("lib/damaged.gif", make_gif(GifDamage::BadCode), 3600);
        paths.append(QString());  // dropped without a reason
        paths.append(path("lib/vanished.jpg"));
        add("lib/clip.mp4", "some video bytes", 3600);
        add("lib/notes.txt", "text", 3600);
        add("lib/photo~tmp.jpg", jpg, 3600);

        QList<Report> reports;
        const RecurringSafetyVerdict verdict = _filter_recurring_safe_paths(
            paths, make_cancel_event(),
            [&](const QString &phase, qint64 current, qint64 total, const QString &p) {
                // The report is stored before the exception is thrown. The full count checked
                // below therefore shows that the filter went on, and went on reporting, after each
                // failure.
                reports.append({phase, current, total, p});
                throw std::runtime_error("a failing callback is ignored");
            },
            fake_probe(ok_probe));

        QCOMPARE(picked(paths, verdict),
                 (QStringList{path("lib/good.jpg"), path("lib/settled.jpg"), path("lib/clip.mp4"),
                              path("lib/notes.txt")}));
        const ProtectedSkipReasons expected{{PARTIAL, 2},        {SETTLE, 2},          {"empty or unfinished file", 1},
                                            {"unreadable file", 1}, {BAD_IMAGE, 2}};
        QCOMPARE(verdict.reasons, expected);
        QCOMPARE(protected_skip_total(verdict.reasons), 8);
        // Eight files were held back and eight examples are kept, which is exactly the limit;
        // examples_are_capped goes beyond it.
        QCOMPARE(verdict.examples.size(), 8);
        QCOMPARE(verdict.examples.first(), (ProtectedSkipExample{path("lib/IMG_0001.JPG.part"), PARTIAL}));
        // Examples follow the stages, not the list: photo~tmp.jpg comes last in the list but falls
        // at readiness, ahead of damaged.gif, which falls at the integrity stage.
        QCOMPARE(verdict.examples.last(), (ProtectedSkipExample{path("lib/damaged.gif"), BAD_IMAGE}));

        // Readiness for every entry, one stability report, integrity for each candidate.
        const qint64 n = paths.size();
        // 13 readiness reports, 1 for stability and 6 for integrity make 20.
        QCOMPARE(reports.size(), n + 1 + 6);
        for (qint64 i = 0; i < n; ++i)
            QCOMPARE(reports.at(i), (Report{"readiness", i + 1, n, paths.at(i)}));
        QCOMPARE(reports.at(n), (Report{"stability", 0, 6, QString()}));
        QCOMPARE(reports.at(n + 1), (Report{"integrity", 1, 6, path("lib/good.jpg")}));
        QCOMPARE(reports.last(), (Report{"integrity", 6, 6, path("lib/notes.txt")}));
    }

    // None of these files exists, yet the reason is the name and not "unreadable file": the name
    // is tested before the disk is touched. All ten are counted, and the first eight serve as
    // examples.
    void examples_are_capped()
    {
        QStringList paths;
        for (int i = 0; i < 10; ++i)
            paths.append(path(QStringLiteral("cap/f%1.crdownload").arg(i)));
        const RecurringSafetyVerdict verdict = _filter_recurring_safe_paths(paths);
        QCOMPARE(verdict.reasons, (ProtectedSkipReasons{{PARTIAL, 10}}));
        QCOMPARE(verdict.examples.size(), 8);
        QCOMPARE(verdict.examples.last().path, paths.at(7));
    }

    // The stability report is made after the first look at the files and before the wait, so
    // changes made in that callback fall between the two looks that the filter compares.
    void files_changing_during_the_wait()
    {
        const QStringList paths{path("wait/steady.txt"), path("wait/growing.txt"), path("wait/touched.txt"),
                                path("wait/deleted.txt")};
        for (const QString &p : paths)
            QVERIFY(write_aged(p, "data", 3600));
        QElapsedTimer timer;
        timer.start();
        const RecurringSafetyVerdict verdict =
            _filter_recurring_safe_paths(paths, {}, [&](const QString &phase, qint64, qint64, const QString &) {
                if (phase != QLatin1String("stability"))
                    return;
                QFile growing(paths.at(1));
                QVERIFY(growing.open(QIODevice::Append));
                growing.write("more");
                // Closing writes out the buffered bytes. It has to come before set_age, as a later
                // write would give the file a new time and the size would no longer be the sole
                // difference.
                growing.close();
                QVERIFY(set_age(paths.at(1), 3600));  // same time, other size
                QVERIFY(set_age(paths.at(2), 3599));  // same size, other time
                QVERIFY(QFile::remove(paths.at(3)));
            });
        // The wait lasts at least a second, which gives a program that is still writing the chance
        // to show itself.
        QVERIFY(timer.elapsed() >= 1000);
        QCOMPARE(picked(paths, verdict), QStringList{paths.at(0)});
        // Size and time each suffice to count as changed. The deleted file can't be looked at a
        // second time and is therefore unreadable instead.
        QCOMPARE(verdict.reasons,
                 (ProtectedSkipReasons{{"file changed during the safety check", 2}, {"unreadable file", 1}}));
    }

    void cancellation()
    {
        const QStringList paths{path("c/a.txt"), path("c/b.txt"), path("c/c.txt")};
        for (const QString &p : paths)
            QVERIFY(write_aged(p, "data", 3600));

        QList<Report> reports;
        auto record = [&](const QString &phase, qint64 current, qint64 total, const QString &p) {
            reports.append({phase, current, total, p});
        };
        CancelEvent cancel = make_cancel_event();
        // Cancelled before the start: no path is looked at, no report is made, and the verdict is
        // empty in all its parts.
        cancel->set();
        RecurringSafetyVerdict verdict = _filter_recurring_safe_paths(paths, cancel, record);
        QVERIFY(verdict.safe_indices.isEmpty() && verdict.reasons.isEmpty() && verdict.examples.isEmpty());
        QVERIFY(reports.isEmpty());

        // Set during the readiness of the second entry: that entry is still
        // examined, the stability report is made, and nothing is accepted.
        cancel = make_cancel_event();
        QElapsedTimer timer;
        timer.start();
        verdict = _filter_recurring_safe_paths(paths, cancel, [&](const QString &phase, qint64 current, qint64 total,
                                                                  const QString &p) {
            record(phase, current, total, p);
            // Reports carry a running number from 1, so this is the second file. The third is
            // never reported, which is why the stability total is 2 and not 3.
            if (current == 2)
                cancel->set();
        });
        // A full wait takes at least 1000 ms, so staying under 900 shows that the cancellation cut
        // it short.
        QVERIFY(timer.elapsed() < 900);
        QVERIFY(verdict.safe_indices.isEmpty());
        QCOMPARE(reports, (QList<Report>{{"readiness", 1, 3, paths.at(0)},
                                         {"readiness", 2, 3, paths.at(1)},
                                         {"stability", 0, 2, QString()}}));
    }

    // With no candidates there is nothing to watch, so neither the wait nor the stability report
    // takes place.
    void empty_list_does_not_wait()
    {
        QElapsedTimer timer;
        timer.start();
        int reports = 0;
        const RecurringSafetyVerdict verdict =
            _filter_recurring_safe_paths({}, {}, [&](const QString &, qint64, qint64, const QString &) { ++reports; });
        QVERIFY(timer.elapsed() < 500);
        QCOMPARE(reports, 0);
        QVERIFY(verdict.safe_indices.isEmpty() && verdict.reasons.isEmpty());
    }

    // For junk an unfinished name is no obstacle, since such names are what is being collected:
    // old.tmp and old.crdownload are accepted here, although the normal filter would refuse both.
    // Age and size still count.
    void junk_readiness()
    {
        const QStringList paths{path("junk/old.tmp"), path("junk/fresh.tmp"), path("junk/zero.tmp"),
                                path("junk/old.crdownload")};
        QVERIFY(write_aged(paths.at(0), "x", 3600));
        QVERIFY(write_aged(paths.at(1), "x", 5));
        QVERIFY(write_aged(paths.at(2), QByteArray(), 3600));
        QVERIFY(write_aged(paths.at(3), "half a download", 3600));
        const RecurringSafetyVerdict verdict = _filter_recurring_ready_junk(paths);
        QCOMPARE(picked(paths, verdict), (QStringList{paths.at(0), paths.at(3)}));
        QCOMPARE(verdict.reasons, (ProtectedSkipReasons{{SETTLE, 1}, {"empty or unfinished file", 1}}));

        ProtectedSkipReasons reasons{{SETTLE, 2}};
        QList<ProtectedSkipExample> examples(7, ProtectedSkipExample{"x", SETTLE});
        // Merging adds to what is there: 2 and 1 settling files become 3, and the new reason gets
        // an entry. The examples would come to 7 + 2 = 9 and are held at 8.
        merge_protected_skips(reasons, examples, verdict);
        QCOMPARE(reasons, (ProtectedSkipReasons{{SETTLE, 3}, {"empty or unfinished file", 1}}));
        QCOMPARE(examples.size(), 8);
    }

    void scheduled_junk_recycling_keeps_back_files_being_written()
    {
        // Comes first so that the recycling below uses the trash of a temporary home and not that
        // of the person running the tests.
        TempHome home;
        const QString lib = home.filePath(QStringLiteral("Lib"));
        const QString old_tmp = lib + "/old.tmp";
        const QString downloading = lib + "/video.mp4.tmp";
        const QString growing = lib + "/sub/growing.tmp";
        QVERIFY(write_aged(old_tmp, "x", 3600));
        QVERIFY(write_aged(downloading, "x", 2));
        QVERIFY(write_aged(growing, "x", 3600));

        ProtectedSkipReasons reasons{{PARTIAL, 1}};  // what the media filter of the run already counted
        QList<ProtectedSkipExample> examples;
        // The filter writes into `reasons` and `examples` while the recycling runs, so both have
        // to outlive it. They are added to, not cleared, because one run gathers its skips from
        // several filters.
        const auto filter = _recurring_junk_hit_filter(reasons, examples, [&](const QString &phase, qint64, qint64,
                                                                               const QString &) {
            if (phase == QLatin1String("stability")) {
                // Stands in for a program that is still writing: growing.tmp is old enough at
                // first and gets its new bytes during the wait.
                QFile f(growing);
                QVERIFY(f.open(QIODevice::Append));
                f.write("more");
            }
        });
        const JunkRules rules = _junk_scan_rules_from_options(_default_junk_scan_options());
        const JunkRecycleResult result =
            _recycle_junk_files(lib, make_cancel_event(), rules, folder_walk_source(),
                                junk_scan_worker_hooks(std::make_shared<UISignals>()), filter);
        QCOMPARE(result.recycled, 1);
        // Files kept back are not failures; they show up in `reasons` alone.
        QCOMPARE(result.failed, 0);
        QVERIFY(!QFile::exists(old_tmp));
        // Recycled means moved to the trash, where the file can still be found, and not deleted.
        QVERIFY(QFile::exists(home_trash_dir() + "/files/old.tmp"));
        QVERIFY(QFile::exists(downloading));
        QVERIFY(QFile::exists(growing));
        QCOMPARE(reasons, (ProtectedSkipReasons{{PARTIAL, 1}, {SETTLE, 1}, {"file changed during the safety check", 1}}));
        // Two examples for three counted skips: the one counted beforehand came without an
        // example.
        QCOMPARE(examples.size(), 2);
    }

    // The filter also takes records of a caller's own type that have a `path`, and hands back the
    // accepted ones whole. The id shows that the record itself comes through; the entry with the
    // empty path is dropped without a reason.
    void entries_keep_their_records()
    {
        struct Entry {
            QString path;
            int id;
        };
        QVERIFY(write_aged(path("e/a.txt"), "a", 3600));
        const std::vector<Entry> entries{{path("e/a.txt"), 1}, {path("e/b.part"), 2}, {QString(), 3}};
        const auto result = _filter_recurring_safe_entries(entries);
        QCOMPARE(result.safe_entries.size(), size_t(1));
        QCOMPARE(result.safe_entries.front().id, 1);
        QCOMPARE(result.reasons, (ProtectedSkipReasons{{PARTIAL, 1}}));
    }
};

TIDYFOLD_TEST_CLASS(RecurringSafetyTest);
#include "test_recurring_safety.moc"
