/*
 * Checks how file paths are judged to be junk and how the options behind that judgement are
 * stored. Each judging test builds JunkScanOptions, turns them into JunkRules with
 * _junk_scan_rules_from_options and passes those with a path and a root to _is_probable_junk_file.
 * Two kinds of rule are kept apart throughout: rows of the built-in table take whatever they fit,
 * while patterns typed by the user spare photos and videos, recognised by extension or by leading
 * bytes. The helpers at the top make the rule sets and the sample bytes, partly by hand and partly
 * with the image library and ffmpeg. The last tests cover the wildcard matcher and the loading and
 * saving of the options.
 */
#include "cleanup/junk_rules.h"
#include "cleanup/media_content.h"
#include "support/media_fixtures.h"
#include "support/read_as_nobody.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/stat.h>

using namespace tidyfold;
using json = nlohmann::ordered_json;

namespace {

// Starts from the default options and changes them for the names listed here. Any other name,
// "default" included, falls through to the plain defaults, so a misspelt name in a data row would
// quietly test those.
JunkRules rules_named(const QString &name)
{
    JunkScanOptions options = _default_junk_scan_options();
    if (name == QLatin1String("crdownload"))
        options.set_checked(QStringLiteral("ext:.crdownload"), true);
    // Each entry is switched off rather than removed, because a row without an entry takes its
    // default and .tmp would be junk again.
    if (name == QLatin1String("none")) {
        for (auto &entry : options.checked)
            entry.second = false;
    }
    // Untidy on purpose: outer blanks, an empty item between two commas, a comma at the end and
    // mixed case. The rows using it pass only if items are trimmed, empty ones skipped and case
    // ignored.
    if (name == QLatin1String("custom"))
        options.custom = QStringLiteral(" .LOG, *.bak,, temp* ,thumbs.db, tmp2, Old Backups ");
    if (name == QLatin1String("three names"))
        options.custom = QStringLiteral("Thumbs.db, .DS_Store, desktop.ini");
    // Each item fits names of photos or videos: by wildcard, name prefix, bare or dotted
    // extension, folder name and exact file name.
    if (name == QLatin1String("camera"))
        options.custom = QStringLiteral("*.jpg, IMG*, mov, .MP4, Holiday 2019, holiday.png");
    if (name == QLatin1String("catch-all"))  // stored by hand or by an older version
        options.custom = QStringLiteral("*, *.*, ?*");
    return _junk_scan_rules_from_options(options);
}

// The on/off state of the eight rows as a string of 0/1 in table order.
QString states(const JunkScanOptions &options)
{
    QString out;
    // A key without an entry shows as 0, the same as one switched off. The order is .tmp, .temp,
    // .part, .crdownload, .download, .chk, .trash*, .recycled*, so 11000011 means the first two
    // extensions and both wildcards are on.
    for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES())
        out += options.checked_value(row.key).value_or(false) ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

// Offers the two calls _save_junk_scan_options makes on a settings owner. settings() returns a
// reference, so the change lands in `record`, where the test can compare the whole document, and
// `saves` shows how often writing was asked for.
struct FakeStore {
    json record = json::object();
    int saves = 0;
    json &settings() { return record; }
    bool _save_settings()
    {
        ++saves;
        return true;
    }
};

// Typed rules that would take every file of the media fixtures below: a name
// prefix, an extension, an exact name and an exact folder name.
JunkRules typed_rules(const QString &custom)
{
    // The table rows keep their defaults beside the typed text, so one rule set can show that a
    // typed pattern spares a file which a table row takes.
    JunkScanOptions options = _default_junk_scan_options();
    options.custom = custom;
    return _junk_scan_rules_from_options(options);
}

QByteArray read_bytes(const QString &path)
{
    // A file that cannot be opened and an empty one both give an empty array; the callers treat
    // either as "format not available".
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small picture saved by the image library in the format of `suffix`;
// empty when this build of the library cannot write that format.
QByteArray picture_bytes(const QString &dir, const QString &suffix)
{
    const QString path = dir + QStringLiteral("/picture.") + suffix;
    if (!tidyfold::testing::write_image(path, 24, 16))
        return {};
    const QByteArray bytes = read_bytes(path);
    // The bytes are all that is kept; the picture itself is removed, so the same folder can serve
    // the next format.
    QFile::remove(path);
    return bytes;
}

// A video of a few frames written by ffmpeg with the given muxer and
// encoder; empty without ffmpeg or when it fails.
QByteArray video_bytes(const QString &dir, const QString &muxer, const QString &codec)
{
    const QString ffmpeg = tidyfold::testing::ffmpeg_program();
    if (ffmpeg.isEmpty())
        return {};
    // The m2ts case is named by its file extension and gets no -f below, which leaves the choice
    // to ffmpeg. The other files end in .out, which says nothing about the format, so they need
    // the muxer spelled out.
    const QString path = dir + QStringLiteral("/video.") + (muxer == QLatin1String("m2ts") ? "m2ts" : "out");
    // A generated test pattern is the input, so no sample video is needed: 0.2 seconds at 25
    // frames per second gives 5 frames.
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=64x48:rate=25:duration=0.2", "-c:v", codec};
    if (muxer != QLatin1String("m2ts"))
        args << "-f" << muxer;
    args << path;
    QProcess p;
    p.start(ffmpeg, args);
    // A program that does not start, runs past 60 seconds, crashes or returns an error code gives
    // the same empty result, which the tests turn into a skip. A partly written file may stay
    // behind then; -y lets a later run overwrite it.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QByteArray bytes = read_bytes(path);
    QFile::remove(path);
    return bytes;
}

// The leading bytes of a file of the given four-letter ISO media brand.
// (a file-type box, then a free box).
QByteArray iso_media(const char *brand)
{
    // The first box states 0x18 = 24 bytes: size and type (8), brand (4), version and mif1 (8),
    // brand again (4). The free box states 0x40 = 64: its 8-byte head and 56 zeros. Both sizes
    // must stay true, as a box larger than the file is not accepted as media. Lengths are passed
    // because the literals contain zero bytes, and the literals are split before an f, which would
    // otherwise be read as part of the hex escape.
    return QByteArray("\0\0\0\x18" "ftyp", 8) + QByteArray(brand, 4) + QByteArray("\0\0\0\0mif1", 8) +
           QByteArray(brand, 4) + QByteArray("\0\0\0\x40" "free", 8) + QByteArray(56, '\0');
}

// Packets of an MPEG transport stream (after a 4-byte time code in 192-byte
// packets): a program association table on PID 0, then packets of one
// program's PID whose continuity counters count up.
QByteArray transport_stream(int packet, int count)
{
    // In 192-byte packets the sync byte sits at offset 4, after the time code, so `p` is moved
    // past it and the header indices below hold for both sizes.
    const int lead = packet == 192 ? 4 : 0;
    QByteArray out(packet * count, '\xFF');
    for (int k = 0; k < count; ++k) {
        char *p = out.data() + k * packet + lead;
        if (lead)
            std::memset(p - lead, 0, 4);
        // 0x47 is the sync byte that opens every transport packet, and also the letter G, which
        // the log file rows further down make use of.
        p[0] = 0x47;
        if (k == 0) {  // PAT: payload start, PID 0, payload only, pointer 0, table 0
            p[1] = 0x40;
            p[2] = 0x00;
            p[3] = 0x10;
            p[4] = 0x00;
            p[5] = 0x00;
        } else {  // PID 0x100, payload only, counter k - 1
            p[1] = 0x01;
            p[2] = 0x00;
            // The high half, 1, says payload only; the low half is the 4-bit counter. Packet 1
            // gets 0x10, packet 2 gets 0x11, and packet 17 would wrap round to 0x10.
            p[3] = char(0x10 | ((k - 1) & 0xF));
        }
    }
    return out;
}

// `lines` lines of text, each cut or padded with spaces to `width` bytes
// including its line break.
QByteArray text_lines(const QByteArray &line, int width, int lines)
{
    // One byte is held back for the line break. For width 188 the text is cut to 187 bytes or
    // padded up to that, so every line starts at a multiple of 188.
    QByteArray one = line.left(width - 1);
    one += QByteArray(width - 1 - one.size(), ' ') + '\n';
    return one.repeated(lines);
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table from which the
// slot of the same name without that ending is run, once per row. The columns fetched with QFETCH
// must match the added ones in name and type.
class JunkRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The paths are plain text and the test creates none of them, so these verdicts come from
    // names alone. A row reads: path, scan root, name of a rule set from rules_named, expected
    // verdict.
    void probable_junk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("junk");
        const QString lib = QStringLiteral("/home/u/Lib");
        QTest::newRow("upper-case tmp") << "/home/u/Lib/a.TMP" << lib << "default" << true;
        QTest::newRow("temp") << "/home/u/Lib/sub/x.temp" << lib << "default" << true;
        // An extension needs a name before it: leading dots do not count as one, so .tmp and ..tmp
        // are not files of type .tmp.
        QTest::newRow("name is only .tmp") << "/home/u/Lib/.tmp" << lib << "default" << false;
        QTest::newRow("dots then tmp") << "/home/u/Lib/..tmp" << lib << "default" << false;
        QTest::newRow("tmp not last") << "/home/u/Lib/a.tmp.jpg" << lib << "default" << false;
        QTest::newRow("blank around path") << "  /home/u/Lib/a.tmp  " << lib << "default" << true;
        QTest::newRow("empty path") << "" << lib << "default" << false;
        QTest::newRow("inside .Trash-1000") << "/home/u/Lib/.Trash-1000/files/p.jpg" << lib << "default" << true;
        QTest::newRow("deep in .Trash-1000") << "/home/u/Lib/a/.Trash-1000/b/c/d.png" << lib << "default" << true;
        // The table's wildcards are tried on the file's own name as well as on the folders, so
        // .recycled* takes this photo without a trash folder in its path.
        QTest::newRow("name begins .recycled") << "/home/u/Lib/.recycled_old.jpg" << lib << "default" << true;
        QTest::newRow("Recycled stuff, no dot") << "/home/u/Lib/Recycled stuff/a.jpg" << lib << "default" << false;
        QTest::newRow("crdownload off") << "/home/u/Lib/a.crdownload" << lib << "default" << false;
        QTest::newRow("crdownload on") << "/home/u/Lib/a.crdownload" << lib << "crdownload" << true;
        // Parts of the root's own path are not tested, or scanning a folder that is itself called
        // .Trash-1000 would mark everything in it. With an empty root, as in the row after this,
        // the whole path counts.
        QTest::newRow("root itself named .Trash")
            << "/home/u/.Trash-1000/a.jpg" << "/home/u/.Trash-1000" << "default" << false;
        QTest::newRow("no root: full path tested") << "/home/u/.Trash-1000/a.jpg" << "" << "default" << true;
        // For a path outside the root the shared beginning is left out: with /home/u in common,
        // Other/.trash/a.jpg is tested and .trash matches.
        QTest::newRow("outside root, below common folder")
            << "/home/u/Other/.trash/a.jpg" << lib << "default" << true;
        QTest::newRow("outside root, above common folder")
            << "/home/.trash/u/Lib/a.jpg" << "/home/.trash/u/Lib" << "default" << false;
        QTest::newRow("dot-dot steps dropped") << "/home/u/Lib/x/../.trash/a.jpg" << lib << "default" << true;
        QTest::newRow("no rules") << "/home/u/Lib/.Trash-1000/a.tmp" << lib << "none" << false;
        QTest::newRow("custom extension, case") << "/home/u/Lib/server.Log" << lib << "custom" << true;
        QTest::newRow("custom wildcard on name") << "/home/u/Lib/a.jpg.BAK" << lib << "custom" << true;
        // The typed temp* would fit the folder name "Temple trip 2019" with case ignored. Typed
        // wildcards are tried on file names only, since a folder match would take everything
        // inside.
        QTest::newRow("custom wildcard never takes a folder's photos")
            << "/home/u/Lib/Temple trip 2019/IMG_1.jpg" << lib << "custom" << false;
        QTest::newRow("custom wildcard never takes a folder's files")
            << "/home/u/Lib/temporary/notes.txt" << lib << "custom" << false;
        QTest::newRow("custom wildcard on a file name") << "/home/u/Lib/x/tempfile.dat" << lib << "custom" << true;
        // A typed name without wildcards does apply to folders, but only in full: "Old Backups 2"
        // is not hit, and photos within the matching folder are still spared.
        QTest::newRow("custom exact folder name") << "/home/u/Lib/Old Backups/a.txt" << lib << "custom" << true;
        QTest::newRow("custom exact folder name leaves its photos")
            << "/home/u/Lib/Old Backups/a.jpg" << lib << "custom" << false;
        QTest::newRow("custom exact folder name, other folder")
            << "/home/u/Lib/Old Backups 2/a.jpg" << lib << "custom" << false;
        QTest::newRow("dot name: Thumbs.db") << "/home/u/Lib/a/Thumbs.db" << lib << "three names" << true;
        QTest::newRow("dot name: .DS_Store") << "/home/u/Lib/.DS_Store" << lib << "three names" << true;
        QTest::newRow("dot name: desktop.ini") << "/home/u/Lib/b/c/desktop.ini" << lib << "three names" << true;
        // A typed dot name stands for a file name or an extension, not for a folder, so files
        // below a folder called .DS_Store stay.
        QTest::newRow("dot name is no folder rule") << "/home/u/Lib/.DS_Store/a.jpg" << lib << "three names" << false;
        QTest::newRow("dot names leave photos") << "/home/u/Lib/a/IMG_1.jpg" << lib << "three names" << false;
        QTest::newRow("catch-all patterns are left out") << "/home/u/Lib/2024/May/a.jpg" << lib << "catch-all" << false;
        QTest::newRow("catch-all: the table still applies") << "/home/u/Lib/a.tmp" << lib << "catch-all" << true;
        QTest::newRow("custom exact name") << "/home/u/Lib/x/Thumbs.db" << lib << "custom" << true;
        QTest::newRow("custom exact name, other name") << "/home/u/Lib/x/thumbs.db2" << lib << "custom" << false;
        // A single plain word is read as an extension too: tmp2 works like .tmp2.
        QTest::newRow("custom plain word") << "/home/u/Lib/a.tmp2" << lib << "custom" << true;
        QTest::newRow("typed: photo wildcard") << "/home/u/Lib/2024/a.jpg" << lib << "camera" << false;
        QTest::newRow("typed: name prefix, photo") << "/home/u/Lib/IMG_0001.JPG" << lib << "camera" << false;
        QTest::newRow("typed: name prefix, other file") << "/home/u/Lib/IMG_notes.txt" << lib << "camera" << true;
        QTest::newRow("typed: video extensions") << "/home/u/Lib/a.MOV" << lib << "camera" << false;
        QTest::newRow("typed: dotted video extension") << "/home/u/Lib/b.mp4" << lib << "camera" << false;
        QTest::newRow("typed: exact photo name") << "/home/u/Lib/Holiday.png" << lib << "camera" << false;
        QTest::newRow("typed: folder name, photo") << "/home/u/Lib/Holiday 2019/a.webm" << lib << "camera" << false;
        QTest::newRow("typed: folder name, other file") << "/home/u/Lib/Holiday 2019/a.xmp" << lib << "camera" << true;
        // The counterpart to the camera rows above: sparing photos applies to typed patterns only,
        // so the table's .trash* and .recycled* still take them.
        QTest::newRow("table rule still takes a photo")
            << "/home/u/Lib/.Trash-1000/files/IMG_1.jpg" << lib << "camera" << true;
        QTest::newRow("table name rule still takes a photo")
            << "/home/u/Lib/.recycled IMG_1.jpg" << lib << "camera" << true;
        QTest::newRow("ordinary photo") << "/home/u/Lib/2024/May/a.jpg" << lib << "custom" << false;
    }
    void probable_junk()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, rules);
        QFETCH(bool, junk);
        QCOMPARE(_is_probable_junk_file(path, root, rules_named(rules)), junk);
    }

    // A typed pattern never takes a photo or video of any common format, by
    // its extension alone (no file to read), while the table still does.
    void typed_patterns_spare_every_media_extension_data()
    {
        QTest::addColumn<QString>("ext");
        for (const char *ext : {"heic", "HEIF", "avif", "jxl", "tif", "dng", "cr2", "CR3", "nef", "arw", "orf", "rw2",
                                "raf", "srw", "pef", "raw", "m4v", "3gp", "mts", "m2ts", "jpg", "mov"})
            QTest::newRow(ext) << QString::fromLatin1(ext);
    }
    // Each of the four paths fits at least one typed pattern, for example DSC_1 through dsc*, so a
    // spared file is spared for its extension and not for want of a match. The final comparison
    // expects the items that can name media only, in lower case and in typed order; IMG* and the
    // extension with an x added are absent because other files fit them.
    void typed_patterns_spare_every_media_extension()
    {
        QFETCH(QString, ext);
        const QString lib = QStringLiteral("/home/u/Lib");
        const JunkRules rules =
            typed_rules("IMG*, *." + ext + ", " + ext + ", img_0003." + ext + ", Holiday, dsc*");
        for (const QString &path : {lib + "/IMG_0003." + ext, lib + "/Holiday/IMG_0003." + ext,
                                    lib + "/Holiday/clip." + ext, lib + "/x/DSC_1." + ext})
            QVERIFY2(!_is_probable_junk_file(path, lib, rules), qPrintable(path));
        // The same folder and prefix with an .xmp ending is taken, which proves that the typed
        // patterns are in force.
        QVERIFY(_is_probable_junk_file(lib + "/Holiday/IMG_0003.xmp", lib, rules));
        QVERIFY(_is_probable_junk_file(lib + "/.Trash-1000/files/IMG_0003." + ext, lib, rules));
        QVERIFY(_is_probable_junk_file(lib + "/.recycled IMG_0003." + ext, lib, rules));
        // The options dialog says so of the items that can only name such files.
        QCOMPARE(_media_only_custom_junk_patterns("*." + ext + ", ." + ext + ", " + ext + ", IMG_0003." + ext +
                                                  ", IMG*, *." + ext + "x"),
                 (QStringList{"*." + ext.toLower(), "." + ext.toLower(), ext.toLower(), "img_0003." + ext.toLower()}));
    }

    // A photo or video whose name does not say so (a wrong extension or none)
    // is known by its leading bytes and spared by every typed pattern; any
    // other file the same patterns fit is taken. The table still takes both.
    void typed_patterns_spare_media_by_content_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: the maker is not available here
        QTest::addColumn<bool>("media");
        // Only a workplace for the image library and ffmpeg: the rows carry the bytes themselves,
        // and the test writes them out again under names of its own.
        static QTemporaryDir dir;
        const QString d = dir.path();
        // Files made by the image library and by ffmpeg.
        for (const char *suffix : {"jpg", "png", "gif", "webp", "tif", "heic", "avif", "jxl"})
            QTest::newRow(suffix) << picture_bytes(d, QString::fromLatin1(suffix)) << true;
        // Muxer and encoder, paired so that the container accepts the codec; webm, for one, does
        // not take mpeg4. If an ffmpeg build lacks an encoder, that row has empty content and is
        // skipped.
        const std::pair<const char *, const char *> videos[] = {
            {"mp4", "mpeg4"},       {"mov", "mpeg4"},     {"3gp", "mpeg4"},     {"matroska", "mpeg4"},
            {"webm", "libvpx"},     {"avi", "mpeg4"},     {"mpegts", "mpeg2video"}, {"m2ts", "mpeg2video"},
            {"asf", "wmv2"},        {"flv", "flv"},       {"mpeg", "mpeg1video"}};
        for (const auto &[muxer, codec] : videos)
            QTest::newRow(muxer) << video_bytes(d, QString::fromLatin1(muxer), QString::fromLatin1(codec)) << true;
        // Leading bytes of formats made by cameras only.
        QTest::newRow("dng / cr2 / nef (tiff, little end)") << QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(40, '\0') << true;
        // The byte order mark MM means that the number after it is stored high byte first, hence
        // \0* here where the little-endian form has *\0. The explicit length keeps the zero bytes
        // from ending the array early.
        QTest::newRow("tiff, big end") << QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray(40, '\0') << true;
        QTest::newRow("bigtiff") << QByteArray("II+\0\x08\0\0\0", 8) << true;
        QTest::newRow("orf") << QByteArray("IIRO\x08\0\0\0", 8) << true;
        QTest::newRow("rw2") << QByteArray("IIU\0\x08\0\0\0", 8) << true;
        QTest::newRow("raf") << QByteArray("FUJIFILMCCD-RAW 0201FF383501") << true;
        QTest::newRow("crw") << QByteArray("II\x1A\0\0\0HEAPCCDR", 14) << true;
        QTest::newRow("cr3") << iso_media("crx ") << true;
        QTest::newRow("heic brand") << iso_media("heic") << true;
        QTest::newRow("avif brand") << iso_media("avif") << true;
        // An 8-byte wide atom holding nothing, then an mdat atom of size 0, which in this format
        // means "up to the end of the file". A size of zero must therefore not be taken for a
        // broken atom.
        QTest::newRow("quicktime without ftyp") << QByteArray("\0\0\0\x08wide\0\0\0\0mdat", 16) << true;
        // After BM come the file size, four reserved bytes, the pixel offset 0x36 = 54 and the
        // info header size 0x28 = 40. Two letters alone would prove little, as the text row
        // starting with BMW shows.
        QTest::newRow("bmp") << QByteArray("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + QByteArray(40, '\0')
                             << true;
        QTest::newRow("jxl codestream") << QByteArray("\xFF\x0A\xFA\x7F", 4) << true;
        QTest::newRow("transport stream, 188") << transport_stream(188, 3) << true;
        QTest::newRow("transport stream, 192") << transport_stream(192, 3) << true;
        // Files that only resemble them.
        QTest::newRow("text") << QByteArray("IMG notes: keep the good ones\n") << false;
        // Empty and expected not to be media, so the skip for unavailable formats, which asks for
        // both media and empty content, does not apply and the row is really tested.
        QTest::newRow("empty") << QByteArray() << false;
        // The same boxes as the heic and avif rows with another brand: the brand decides, not the
        // container, so an audio file is not spared.
        QTest::newRow("m4a audio") << iso_media("M4A ") << false;
        // AVI and WebP start with RIFF as well; the four letters at offset 8 tell them from sound.
        QTest::newRow("wave audio") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << false;
        QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\0\0\0", 8) << false;
        QTest::newRow("text starting BM") << QByteArray("BMW service notes, 2019\n") << false;
        // Sets the lower limit: three packets in a row are accepted above, two are not.
        QTest::newRow("two packets only") << transport_stream(188, 2) << false;
        QTest::newRow("tiff mark not at the start") << QByteArray(" II*\0", 5) << false;
    }
    void typed_patterns_spare_media_by_content()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, media);
        if (media && content.isEmpty())
            QSKIP("the image library or ffmpeg cannot write this format here");
        // The classifier sees no more than the first MEDIA_SIGNATURE_BYTES, as it would from a
        // file on disk, but is told the full size so that it can compare stated box sizes with it.
        QCOMPARE(_leading_bytes_are_media(content.left(MEDIA_SIGNATURE_BYTES), content.size()), media);
        tidyfold::testing::TempHome home;
        const QString lib = home.filePath(QStringLiteral("Lib"));
        // One item for each way a typed rule can fit, met by the names below: prefix, bare
        // extension, dotted extension, exact file name and exact folder name.
        const JunkRules rules = typed_rules(QStringLiteral("IMG*, dat, .bin, clip.old, Old Backups"));
        for (const char *name : {"IMG_0003", "IMG_0004.dat", "x/a.bin", "clip.old", "Old Backups/b"}) {
            const QString path = lib + "/" + QLatin1String(name);
            QVERIFY(tidyfold::testing::write_file(path, content));
            QVERIFY2(_is_probable_junk_file(path, lib, rules) == !media, name);
        }
        // Fits IMG* and the table's .tmp at once. The table wins, so it is junk even when the
        // content is a photo.
        const QString table = lib + QStringLiteral("/IMG_0005.tmp");
        QVERIFY(tidyfold::testing::write_file(table, content));
        QVERIFY(_is_probable_junk_file(table, lib, rules));
    }

    // Text that only resembles a container (sync bytes every 188 bytes, a box
    // name at byte 4) is taken by a typed pattern; real streams and movies
    // from ffmpeg are spared, also when their names end in .log.
    void media_look_alikes_are_not_media_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: ffmpeg is not available here
        QTest::addColumn<bool>("media");
        static QTemporaryDir dir;
        const QString d = dir.path();
        const QByteArray request = "GET /index.html HTTP/1.1 200 5123 \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"";
        // G is 0x47, the sync byte, so 40 lines of exactly 188 bytes put it where a transport
        // stream would have it, all through the file.
        QTest::newRow("access.log, 188-byte GET lines") << text_lines(request, 188, 40) << false;
        // "1.2 " fills the four bytes where a time code would stand, which puts the G at offset 4
        // of each 192-byte line.
        QTest::newRow("access.log, G at 4 of 192-byte lines") << text_lines("1.2 GET /a " + request, 192, 40) << false;
        // Bytes 4 to 7 spell a box name, but the digits 1234 read as a box size are 0x31323334,
        // over 825 million bytes, while this text has 1200. The mdat row after it fails on size in
        // the same way.
        QTest::newRow("text starting 1234free") << QByteArray("1234free of charge, see the notes below\n").repeated(30)
                                                << false;
        QTest::newRow("text starting 0000mdat") << QByteArray("0000mdat: meeting notes\n").repeated(30) << false;
        // Binary look-alikes: the marks without the structure.
        QTest::newRow("sync bytes only") << [] {
            // Every byte apart from the sync bytes is 0xFF, so no packet is on PID 0 and each
            // counter reads 15: there is neither a table nor a count to confirm a stream.
            QByteArray out(188 * 8, '\xFF');
            for (int k = 0; k < 8; ++k)
                out[k * 188] = 0x47;
            return out;
        }() << false;
        QTest::newRow("packets, counters jumping") << [] {
            QByteArray out = transport_stream(188, 6);
            out[0 * 188 + 1] = 0x01;  // no table: only the counters could tell
            // Packets 1 and 2 carry the counters 0 and 1; packet 3 now says 9 where 2 was due, and
            // packet 4 goes on with 3.
            out[3 * 188 + 3] = 0x19;
            return out;
        }() << false;
        // The stated size 0x00100000 is 1048576 bytes, but the content has 16 + 200 = 216. The
        // ftyp name and a known brand are not enough when the box cannot fit in the file.
        QTest::newRow("box larger than the file")
            << QByteArray("\0\x10\0\0" "ftypisom\0\0\x02\0", 16) + QByteArray(200, '\x01') << false;
        QTest::newRow("atom larger than the file") << QByteArray("\0\x10\0\0moov", 8) + QByteArray(200, '\x01') << false;
        // The real thing, as ffmpeg writes it.
        const std::pair<const char *, const char *> videos[] = {
            {"mpegts", "mpeg2video"}, {"m2ts", "mpeg2video"}, {"mp4", "mpeg4"}, {"mov", "mpeg4"}};
        for (const auto &[muxer, codec] : videos)
            QTest::newRow(muxer) << video_bytes(d, QString::fromLatin1(muxer), QString::fromLatin1(codec)) << true;
        QTest::newRow("packets with a table") << transport_stream(188, 4) << true;
        QTest::newRow("packets with counting counters") << [] {
            QByteArray out = transport_stream(192, 5);
            out[4 + 1] = 0x01;  // the table's packet made a program packet too
            // Counter 15 in the first packet makes the run 15, 0, 1, 2, 3, so the check must
            // accept the wrap from 15 to 0. Without a table packet, the counters are the only
            // proof left in this row.
            out[4 + 3] = 0x1F;
            return out;
        }() << true;
    }
    void media_look_alikes_are_not_media()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, media);
        // Every row here has content unless ffmpeg produced none, so emptiness alone is reason to
        // skip.
        if (content.isEmpty())
            QSKIP("ffmpeg cannot write this format here");
        QCOMPARE(_leading_bytes_are_media(content.left(MEDIA_SIGNATURE_BYTES), content.size()), media);
        tidyfold::testing::TempHome home;
        const QString lib = home.filePath(QStringLiteral("Lib"));
        const QString path = lib + QStringLiteral("/logs/access.log");
        QVERIFY(tidyfold::testing::write_file(path, content));
        QCOMPARE(_is_probable_junk_file(path, lib, typed_rules(QStringLiteral("*.log"))), !media);
    }

    // A file whose content cannot be read is never taken for that: with a
    // photo's or video's extension it is spared, otherwise its name decides,
    // as for any file; a fifo in a file's place is judged without waiting.
    void unreadable_files_are_judged_by_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // "unreadable" (mode 000) or "fifo"
        QTest::addColumn<bool>("junk");
        QTest::newRow("photo extension") << "IMG_0006.heic" << "unreadable" << false;
        QTest::newRow("video extension") << "IMG_0007.MTS" << "unreadable" << false;
        QTest::newRow("other extension") << "IMG_0008.dat" << "unreadable" << true;
        QTest::newRow("no extension") << "IMG_0009" << "unreadable" << true;
        QTest::newRow("table extension") << "a.tmp" << "unreadable" << true;
        QTest::newRow("fifo") << "IMG_0010.dat" << "fifo" << true;
        QTest::newRow("fifo, photo extension") << "IMG_0011.cr3" << "fifo" << false;
    }
    void unreadable_files_are_judged_by_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, junk);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (kind == QLatin1String("fifo")) {
            // Open to anyone: opening it to read would wait for a writer for ever.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            // The mode given to mkfifo is reduced by the umask, so it is set again to let another
            // user open the fifo. Were it closed to them, the open would fail at once and the test
            // would not show that nothing waits.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
            // QTemporaryDir makes its folder for the owner only. 0711 lets others reach a file in
            // it by name.
            QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
        } else {
            // A JPEG's leading bytes: were they read, the file would be spared.
            QVERIFY(tidyfold::testing::write_file(path, QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11)));
            QVERIFY(tidyfold::testing::make_unreadable(path, dir.path()));
        }
        // Comes after all set-up, which needs the rights of the user running the tests. Being
        // declared after `dir`, it is also destroyed first, so the folder is removed with those
        // rights back. active() is checked because root could read a mode 000 file, and the JPEG
        // bytes would then change the verdicts.
        const tidyfold::testing::ReadAsNobody nobody;
        QVERIFY(nobody.active());
        QCOMPARE(_is_probable_junk_file(path, dir.path(), typed_rules(QStringLiteral("IMG*"))), junk);
    }

    void rules_from_options()
    {
        const JunkRules defaults = rules_named(QStringLiteral("default"));
        QCOMPARE(defaults.extensions, (QSet<QString>{".tmp", ".temp"}));
        QCOMPARE(defaults.wildcards, (QStringList{".trash*", ".recycled*"}));

        JunkScanOptions options;  // no entries at all: every row takes its default
        // One item per case of the sorting. A dotted name counts as extension and file name,
        // .tar.gz as extension only, and tmp2 gains its dot. "a b" and fötö become exact names,
        // brackets make a pattern, and the repeated *.bak is kept twice.
        options.custom = QStringLiteral(".log, *.bak, temp*, tmp2, a b, fötö, [x].jpg, *, *.bak, .tar.gz, *.*");
        const JunkRules rules = _junk_scan_rules_from_options(options);
        QCOMPARE(rules.extensions, (QSet<QString>{".tmp", ".temp", ".log", ".tmp2", ".tar.gz"}));
        // Name and folder: the table's rows and exact names; the name alone:
        // wildcards and dot names. Catch-all patterns are dropped.
        QCOMPARE(rules.wildcards, (QStringList{".trash*", ".recycled*", "a b", "fötö"}));
        QCOMPARE(rules.name_patterns, (QStringList{".log", "*.bak", "temp*", "[x].jpg", "*.bak"}));
        QCOMPARE(_catch_all_custom_junk_patterns(QStringLiteral("*, temp*, *.*, ?*, *.???*, *g, [!.]*, thumbs.db")),
                 (QStringList{"*", "*.*", "?*", "*.???*", "[!.]*"}));

        // Only commas separate, so "A;b" stays one item. Items are trimmed and lower-cased, empty
        // ones vanish, and the blank inside "C D" is kept.
        QCOMPARE(_split_custom_junk_patterns(QStringLiteral(" A;b , ,C D,")), (QStringList{"a;b", "c d"}));
        QVERIFY(_split_custom_junk_patterns(QString()).isEmpty());
    }

    void wildcard_match_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match");
        QTest::newRow("star") << "*.bak" << "a.b.bak" << true;
        QTest::newRow("star needs suffix") << "*.bak" << "a.bak2" << false;
        QTest::newRow("question") << "a?c" << "abc" << true;
        QTest::newRow("question needs one") << "a?c" << "ac" << false;
        QTest::newRow("set") << "img[0-9].jpg" << "img7.jpg" << true;
        QTest::newRow("set miss") << "img[0-9].jpg" << "imgx.jpg" << false;
        QTest::newRow("negated set") << "[!a]*" << "b1" << true;
        QTest::newRow("negated set miss") << "[!a]*" << "a1" << false;
        // A closing bracket directly after the opening one belongs to the set, so []x] means "] or
        // x". An opening bracket that is never closed stands for itself, as the next row shows.
        QTest::newRow("bracket first in set") << "[]x]" << "]" << true;
        QTest::newRow("unclosed bracket literal") << "a[b" << "a[b" << true;
        // The matcher itself does not fold case. Typed patterns are already lower-cased by
        // _split_custom_junk_patterns, so names have to be brought to lower case before they get
        // here.
        QTest::newRow("case-sensitive") << "abc" << "ABC" << false;
        // The first b found is followed by x, not by c, so the last star has to stretch over
        // "xxbx" before the c at the end fits.
        QTest::newRow("star backtracking") << "*a*b*c" << "xxaxxbxxbxc" << true;
        QTest::newRow("only stars") << "**" << "" << true;
    }
    void wildcard_match()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, match);
        QCOMPARE(junk_wildcard_match(pattern, text), match);
    }

    void load_options_data()
    {
        QTest::addColumn<QString>("stored");  // the settings record as JSON text
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("custom");
        // The default states, which the rows below also expect wherever the stored value has the
        // wrong shape: a damaged record falls back to the defaults instead of failing.
        QTest::newRow("nothing stored") << "{}" << "11000011" << "";
        QTest::newRow("record not an object") << "[]" << "11000011" << "";
        QTest::newRow("options a list") << R"({"junk_scan_options": [1, 2]})" << "11000011" << "";
        QTest::newRow("options a string") << R"({"junk_scan_options": "x"})" << "11000011" << "";
        // The parts are judged separately: a `checked` of the wrong type is ignored while the
        // custom text beside it is still used, with its blanks trimmed.
        QTest::newRow("checked not a record")
            << R"({"junk_scan_options": {"checked": [true], "custom": " a "}})" << "11000011" << "a";
        QTest::newRow("loose truth values, unknown key")
            << R"({"junk_scan_options": {"checked": {"ext:.part": 1, "ext:.tmp": 0, "ext:.bogus": true}}})"
            << "01100011" << "";
        // Null, the empty string and the empty record count as off; "yes" and the list [0] count
        // as on, the latter because it is not empty. Only .tmp, which is not mentioned, keeps its
        // default, giving 10001100.
        QTest::newRow("more loose values")
            << R"({"junk_scan_options": {"checked": {"ext:.temp": null, "ext:.chk": "yes", "wild:.trash*": "",
                 "wild:.recycled*": {}, "ext:.download": [0]}}})"
            << "10001100" << "";
        QTest::newRow("custom null") << R"({"junk_scan_options": {"custom": null}})" << "11000011" << "";
        // A number is turned into text, but 0 counts as unset like null, hence "5" here and
        // nothing in the next row.
        QTest::newRow("custom number") << R"({"junk_scan_options": {"custom": 5}})" << "11000011" << "5";
        QTest::newRow("custom zero is unset") << R"({"junk_scan_options": {"custom": 0}})" << "11000011" << "";
        QTest::newRow("custom trimmed, case kept")
            << R"({"junk_scan_options": {"custom": "  .Log , *.BAK  "}})" << "11000011" << ".Log , *.BAK";
    }
    void load_options()
    {
        QFETCH(QString, stored);
        QFETCH(QString, states);
        QFETCH(QString, custom);
        const JunkScanOptions options = _load_junk_scan_options(json::parse(stored.toStdString()));
        // The leading :: is needed because the fetched column `states` hides the function of that
        // name.
        QCOMPARE(::states(options), states);
        QCOMPARE(options.custom, custom);
        // Loading yields one entry per table row in table order, whatever was stored, so unknown
        // keys are gone and callers may go by index.
        QCOMPARE(options.checked.size(), JUNK_SCAN_DEFAULT_RULES().size());
        for (qsizetype i = 0; i < options.checked.size(); ++i)
            QCOMPARE(options.checked.at(i).first, JUNK_SCAN_DEFAULT_RULES().at(i).key);
    }

    void save_options()
    {
        FakeStore store;
        // The old value has the wrong type and must be replaced as a whole, while the keys before
        // and after it keep their values and places.
        store.record = json::parse(R"({"last_scan_root": "/x", "junk_scan_options": "broken", "other": 1})");
        JunkScanOptions options;
        // Five rows get no entry here. Saving writes them as false, even .tmp, which is on by
        // default; that differs from building rules, where a missing entry means the default.
        options.set_checked(QStringLiteral("wild:.recycled*"), false);  // out of table order
        options.set_checked(QStringLiteral("ext:.chk"), true);
        options.set_checked(QStringLiteral("ext:.unknown"), true);
        options.custom = QStringLiteral("  .Log,  Thumbs.db  ");
        QVERIFY(_save_junk_scan_options(store, options));
        QCOMPARE(store.saves, 1);
        const std::string expected =
            R"({"last_scan_root":"/x","junk_scan_options":{"checked":{"ext:.tmp":false,"ext:.temp":false,)"
            R"("ext:.part":false,"ext:.crdownload":false,"ext:.download":false,"ext:.chk":true,)"
            R"("wild:.trash*":false,"wild:.recycled*":false},"custom":".Log,  Thumbs.db"},"other":1})";
        // Comparing the dumped text also checks the order of keys, which ordered_json preserves:
        // table order inside `checked`, without the unknown key. The custom text loses its outer
        // blanks only; its case and inner blanks stay.
        QCOMPARE(QString::fromStdString(store.record.dump()), QString::fromStdString(expected));

        // What was saved loads back as saved.
        const JunkScanOptions loaded = _load_junk_scan_options(store.record);
        QCOMPARE(::states(loaded), QStringLiteral("00000100"));
        QCOMPARE(loaded.custom, QStringLiteral(".Log,  Thumbs.db"));
    }
};

TIDYFOLD_TEST_CLASS(JunkRulesTest);
#include "test_junk_rules.moc"
