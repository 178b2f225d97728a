/*
 * Tests the video compressor from its bitrate arithmetic up to real re-encodes. The helpers are
 * shell scripts that play ffmpeg and ffprobe with fixed answers, clips made with the installed
 * ffmpeg, and functions that damage a clip's bytes in a known way. A typical test makes a video in
 * a temporary directory, hands the compressor its tools and a log sink through hooks, runs it,
 * then checks the outcome, the log, the video's bytes and the directory for leftovers. Tests that
 * need the real tools skip without them. Several table tests share one compressor, so each row
 * sets its tools and log first.
 */
#include "app/constants.h"
#include "compress/compressed_marker.h"
#include "compress/ffmpeg_tools.h"
#include "compress/source_identity.h"
#include "compress/video_compression.h"
#include "compress/video_damage.h"
#include "ops/ffmpeg_processes.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <thread>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;
using json = nlohmann::ordered_json;

// Qt Test keeps table cells as QVariant, so the json column of target_bitrate needs its type
// declared to the meta-type system, at global scope and ahead of its first use.
Q_DECLARE_METATYPE(json)

namespace {

// The digits go down to single nanoseconds, so a time that was restored only to the second, or to
// the microsecond, does not compare equal.
const FileTimestamps OLD_TIMES{std::nullopt, std::int64_t(1500000000123456789), std::int64_t(1400000000987654321)};

// The legend lines above the dashes look much like encoder lines; encoder_plan checks that the
// parser takes neither "=" nor the words after it for an encoder. The list deliberately holds both
// VP8 and VP9, an encoder whose test encode fails, and nothing for WMV.
const char *LISTING = R"(Encoders:
 V..... = Video
 A..... = Audio
 ------
 V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)
 V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC (codec h264)
 V....D libvpx               libvpx VP8 (codec vp8)
 V....D libvpx-vp9           libvpx VP9 (codec vp9)
 V..... mpeg4                MPEG-4 part 2
 A....D aac                  AAC (Advanced Audio Coding)
)";

// Shell lines that set $out to the temporary file a stand-in ffmpeg is to write.
const QByteArray OUTPUT_ARG = "for a; do case \"$a\" in *.tidyfold-*) out=\"$a\";; esac; done\n";

// Writes an executable shell script.
bool write_script(const QString &path, const QByteArray &body)
{
    // The body runs under plain sh, so the scripts in these tests have to stay within POSIX shell.
    if (!write_file(path, "#!/bin/sh\n" + body))
        return false;
    // The file is created without the right to execute; unless the owner gets it here, QProcess
    // could not start the script.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A stand-in ffmpeg: lists LISTING for -encoders, fails the tiny test encode of
// h264_nvenc, passes the others, and runs `encode` for a real re-encode.
bool write_stub_ffmpeg(const QString &path, const QByteArray &encode = "exit 0\n")
{
    // The quotes around EOF keep the shell from expanding anything inside the listing. LISTING
    // ends with a line break, which puts the closing EOF on a line of its own, as the shell
    // demands.
    const QByteArray listing = QByteArray("cat <<'EOF'\n") + LISTING + "EOF\n";
    // The shell takes the first pattern that matches the joined arguments, so the h264_nvenc
    // failure has to stand before the general lavfi success. Whatever matches none of the three,
    // such as the re-encode of a file, falls out of the case and runs the encode lines.
    return write_script(path, "case \"$*\" in\n"
                              "  *-encoders*) " + listing + "    exit 0;;\n"
                              "  *lavfi*h264_nvenc*) echo 'Cannot load libcuda.so.1' >&2; exit 1;;\n"
                              "  *lavfi*) exit 0;;\n"
                              "esac\n" + encode);
}

// A stand-in ffprobe answering each probe with the given text (empty: fails).
bool write_stub_ffprobe(const QString &path, const QByteArray &stream_bit_rate, const QByteArray &format_bit_rate,
                        const QByteArray &duration, const QByteArray &json_probe = "{}")
{
    // An empty answer makes the script end with 1, which is how a probe that fails looks to its
    // caller. Any other value is put between single quotes, so it must not contain one itself.
    auto answer = [](const QByteArray &value) {
        return value.isEmpty() ? QByteArray("exit 1") : "echo '" + value + "'";
    };
    // The escaped space after format=duration lets that branch match only when duration is the
    // last entry asked for; a longer list of entries goes on to the json pattern. That one stands
    // last, so a probe for a single bitrate is answered by its own branch even if its arguments
    // mention json.
    return write_script(path, "case \"$*\" in\n"
                              "  *stream=bit_rate*) " + answer(stream_bit_rate) + ";;\n"
                              "  *format=bit_rate*) " + answer(format_bit_rate) + ";;\n"
                              "  *format=duration\\ *) " + answer(duration) + ";;\n"
                              "  *json*) echo '" + json_probe + "';;\n"
                              "esac\n");
}

// Collects what the compressor logs, each line as colour, a space and the text, for example
// "#B00020 Video compression skipped ...", so one comparison covers both. The mutex orders writers
// on different threads. The tests read lines without it and therefore do so after the compressor's
// call has returned.
struct LogLines {
    QMutex lock;
    QStringList lines;
    std::function<void(const QString &, const QString &)> sink()
    {
        // The returned function keeps a pointer to this object, so the LogLines has to stay alive
        // and in place for as long as a compressor may still log through it.
        return [this](const QString &text, const QString &color) {
            QMutexLocker locker(&lock);
            lines.append(color + QLatin1Char(' ') + text);
        };
    }
};

// Gives an empty string when the tool is not on the PATH, which is what the tests look at to skip
// themselves.
QString real_tool(const char *name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Makes a video with ffmpeg; false when that fails.
bool make_video(const QString &path, const QStringList &args)
{
    // The path goes last because ffmpeg applies output options to the output file that follows
    // them, so args may mix inputs and encoder options freely.
    QProcess p;
    p.start(real_tool("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                             QStringLiteral("error"), QStringLiteral("-y")}
                                     + args + QStringList{path});
    // The exit code means nothing after a crash, so the exit status is looked at before it. An
    // ffmpeg that cannot start, or that needs more than two minutes, makes waitForFinished return
    // false.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString probe(const QString &path, const QString &entries)
{
    // These output options strip section wrappers and key names, leaving one bare value per line.
    // Callers rely on that when they split the text at line breaks to count streams or to compare
    // lists.
    return _ffprobe_value(real_tool("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
                                                 QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the same empty array as an empty one. The comparisons with a clip's
    // known bytes then fail, and the call counter of the encoder cache test reads as 0 before the
    // first run.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// One compressor for every row of a table, so that the encoders of an ffmpeg
// are tried once: each row names its tools and its log.
struct RowCompressor {
    // The hooks capture this and read the members at each call, so changing ffmpeg, ffprobe or log
    // redirects the existing compressor. For the same reason the object must not be copied or
    // moved: a copy's hooks would go on reading the first object. ffmpeg, ffprobe and log are
    // declared before compressor, so they exist by the time its hooks are built.
    QString ffmpeg, ffprobe;
    LogLines *log = nullptr;
    VideoCompressor compressor{{[this] { return VideoCompressor::ToolPair{ffmpeg, ffprobe}; },
                                [this](const QString &text, const QString &color) { log->sink()(text, color); },
                                nullptr, nullptr, 250}};
};
RowCompressor &row_compressor(const QString &ffmpeg, const QString &ffprobe, LogLines &log)
{
    // Made at the first call and kept until the program ends, across rows and across tests. The
    // log belongs to the calling test, so a test has to call this function before it uses the
    // compressor, or the pointer still names the previous row's log.
    static RowCompressor shared;
    shared.ffmpeg = ffmpeg;
    shared.ffprobe = ffprobe;
    shared.log = &log;
    return shared;
}

// Faults a clip is given after it was made. The MP4 ones act on the first
// track's tables, which ffmpeg writes for the picture.
enum Damage { Intact, SampleSizes, SampleCount, EditEndsEarly, CutTail, Scrambled, NoCluster, NoGop, NoAsfPackets };

quint32 be32(const QByteArray &bytes, qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); }
quint32 be24(const QByteArray &bytes, qsizetype at)
{
    // Without the casts to quint8 a byte of 0x80 or more could be sign-extended and spill ones
    // into the higher bytes. The bytes 00 01 02 give 258.
    return (quint32(quint8(bytes[at])) << 16) | (quint32(quint8(bytes[at + 1])) << 8) | quint8(bytes[at + 2]);
}

// Blanks the second Matroska Cluster out (a Void element in its place, so
// that nothing after it moves), as a lost stretch of the file would.
bool drop_cluster(QByteArray &bytes)
{
    // The search goes over raw bytes, not over parsed elements. Taking the second match leaves the
    // headers and the first Cluster in place, so the file still opens and plays up to the gap. A
    // file with fewer than two matches gives false.
    const QByteArray id = QByteArray::fromHex("1F43B675");
    const qsizetype first = bytes.indexOf(id);
    const qsizetype at = first < 0 ? -1 : bytes.indexOf(id, first + 4);
    if (at < 0 || at + 5 > bytes.size())
        return false;
    // The element's size: a variable-length number after the ID.
    const quint8 lead = quint8(bytes[at + 4]);
    // The number of leading zero bits in the first byte, plus one, is the length of the size
    // field. For 0x42 0x10 the first set bit is the second one, so length is 2; masking with 0xFF
    // >> 2 leaves 0x02, and the next byte makes it 0x0210, or 528.
    int length = 1;
    for (quint8 mask = 0x80; length <= 8 && !(lead & mask); mask >>= 1)
        ++length;
    quint64 size = lead & (0xFF >> length);
    for (int k = 1; k < length; ++k)
        size = (size << 8) | quint8(bytes[at + 4 + k]);
    // ID, size field and content together: 4 + 2 + 528 = 534 in the example above. Fewer than 9
    // bytes could not hold the header of the Void element, which is one byte of ID and eight of
    // size, and an element reaching past the end of the file is refused as well.
    const qsizetype whole = qsizetype(4 + length + size);
    if (whole < 9 || at + whole > bytes.size())
        return false;
    QByteArray blank(whole, '\0');
    blank[0] = char(0xEC);  // Void, with an 8-byte size
    blank[1] = char(0x01);
    // The Void element's own size leaves out its 9 header bytes. The loop writes it from the last
    // byte to the front: 534 - 9 = 525 is 0x020D, so blank[8] becomes 0x0D, blank[7] becomes 0x02
    // and the rest stay 0. Since the replacement is as long as the Cluster was, every later offset
    // stays right.
    quint64 rest = quint64(whole - 9);
    for (int k = 8; k >= 2; --k, rest >>= 8)
        blank[k] = char(rest & 0xFF);
    bytes.replace(at, whole, blank);
    return true;
}

// Removes the FLV tags (pictures and sound) from the second key frame to the third.
bool drop_gop(QByteArray &bytes)
{
    // Collects the offsets of the tags that hold a key frame, in file order.
    QList<qsizetype> keys;
    // The first tag starts after the 9-byte file header and a 4-byte size field. Each step skips
    // the 11-byte tag header, the content whose 24-bit length stands at offset 1, and the 4-byte
    // size that follows a tag. Type 9 is video, and a high half of 1 in the first content byte
    // marks a key frame, so 0x12 counts and 0x22 does not.
    for (qsizetype at = 13; at + 12 <= bytes.size(); at += 11 + be24(bytes, at + 1) + 4)
        if (bytes[at] == 9 && (quint8(bytes[at + 11]) >> 4) == 1)
            keys.append(at);
    if (keys.size() < 3)
        return false;
    // The cut begins and ends at a key frame's tag, so both the part before it and the part after
    // it decode without faults. What remains to be noticed is the jump in the timestamps.
    bytes.remove(keys[1], keys[2] - keys[1]);
    return true;
}

// Removes a run of ASF data packets from the middle of the data object.
bool drop_asf_packets(QByteArray &bytes)
{
    const qsizetype properties = bytes.indexOf(QByteArray::fromHex("A1DCAB8C47A9CF118EE400C00C205365"));
    const qsizetype data = bytes.indexOf(QByteArray::fromHex("3626B2758E66CF11A6D900AA0062CE6C"));
    if (properties < 0 || data < 0)
        return false;
    const quint32 packet = qFromLittleEndian<quint32>(bytes.constData() + properties + 92);
    const qsizetype packets = (bytes.size() - data - 50) / packet;
    if (packet == 0 || packets < 8)
        return false;
    // A quarter of the packets goes, at most 40: of 100 packets 25 are removed starting at packet
    // 50, of 400 it is 40 starting at 200. Half plus a quarter never passes the end, and removing
    // whole packets keeps the remaining ones aligned.
    const qsizetype count = std::min<qsizetype>(40, packets / 4);
    bytes.remove(data + 50 + packet * (packets / 2), packet * count);
    return true;
}
void put_be32(QByteArray &bytes, qsizetype at, quint32 value) { qToBigEndian(value, bytes.data() + at); }

bool damage_clip(QByteArray &bytes, Damage damage)
{
    // The offset is that of the box's type, not of the box, so the fields lie at fixed distances
    // from it: 4 for version and flags, 8 for a size shared by all samples, 12 for the sample
    // count and 16 for the table of sizes. The first match belongs to the first track.
    const qsizetype stsz = bytes.indexOf("stsz");
    switch (damage) {
    case Intact:
        return true;
    case SampleSizes: {  // every sample but the first claims 2 GB
        // A nonzero value here would mean that all samples share one size and no table follows,
        // and the loop below would overwrite whatever comes next.
        if (stsz < 0 || be32(bytes, stsz + 8) != 0)
            return false;
        const quint32 count = be32(bytes, stsz + 12);
        // Sample 0 keeps its true size, so exactly one frame can still be read; the row that holds
        // back ffmpeg's messages expects "read 1 of the 60 frames". The value written is
        // 2139062143 in decimal, the number quoted in the other row's log line.
        for (quint32 k = 1; k < count; ++k)
            put_be32(bytes, stsz + 16 + 4 * k, 0x7f7f7f7f);
        // With a single sample the loop changed nothing, and the clip would go into the test
        // undamaged.
        return count > 1;
    }
    case SampleCount:  // the size table lists one sample where the time table lists all
        if (stsz < 0)
            return false;
        // Only the count is changed. The sizes behind it stay in the file and the box keeps its
        // length, so nothing else moves.
        put_be32(bytes, stsz + 12, 1);
        return true;
    case EditEndsEarly: {  // an intact file whose edit list shows only the first half
        const qsizetype elst = bytes.indexOf("elst");
        // Version 0 of the edit list has 32-bit fields; version 1 stores the durations in 64 bits,
        // and the offset used below would hit the wrong half.
        if (elst < 0 || bytes.at(elst + 4) != 0)
            return false;
        // This is the duration of the first edit: 2000 units become 1000. The media data is left
        // alone, which is why the table expects this clip to be replaced and not reported as
        // damaged.
        put_be32(bytes, elst + 12, be32(bytes, elst + 12) / 2);
        return true;
    }
    case CutTail:
        // Keeps the first 60 percent. What that destroys depends on the container's layout: an MP4
        // with its movie box in front loses media data, one with the box at the end loses the box
        // itself, and the table has a row for each.
        bytes.truncate(bytes.size() * 6 / 10);
        return true;
    case NoCluster:
        return drop_cluster(bytes);
    case NoGop:
        return drop_gop(bytes);
    case NoAsfPackets:
        return drop_asf_packets(bytes);
    case Scrambled: {  // 3000 bytes of the data a third of the way in
        // The pattern is computed and not random, so each run damages a clip in the same way: 11,
        // 48, 85 and so on, repeating after 256 bytes. The second loop condition keeps short files
        // from being written past their end.
        const qsizetype from = bytes.size() / 3;
        for (qsizetype i = 0; i < 3000 && from + i < bytes.size(); ++i)
            bytes[from + i] = char((i * 37 + 11) & 0xff);
        return true;
    }
    }
    // Each enumerator returns from its own case, so only a number outside the enum gets here, and
    // false makes the calling row fail.
    return false;
}

}  // namespace

// Qt Test runs a slot once for each row its _data partner adds, and a failed QVERIFY or QCOMPARE
// returns from the slot at once. Anything global a test changes, or any thread it starts,
// therefore has to be put back or joined before the first check that follows.
class VideoCompressionTest : public QObject {
    Q_OBJECT
    // The encoder cache file lands in a HOME of the test's own.
    tidyfold::testing::TempHome m_home;

private Q_SLOTS:
    void target_bitrate_data()
    {
        // The first rows have null settings and expect 48 percent of the source: 10 Mbit/s gives
        // 4.8. For 20 Mbit/s that would be 9.6, which the cap lowers to 8; for 1.5 it would be
        // 0.72, which the floor raises to 1. A source already under the floor keeps its own rate,
        // since a higher target would only make the file larger.
        QTest::addColumn<json>("settings");
        QTest::addColumn<qint64>("source");
        QTest::addColumn<qint64>("target");
        QTest::newRow("10 Mbit/s") << json() << qint64(10000000) << qint64(4800000);
        QTest::newRow("20 Mbit/s capped") << json() << qint64(20000000) << qint64(8000000);
        QTest::newRow("1.5 Mbit/s raised to the floor") << json() << qint64(1500000) << qint64(1000000);
        QTest::newRow("900 kbit/s stays the source") << json() << qint64(900000) << qint64(900000);
        // Quality 100 keeps 80 percent of the source rate, 4 of 5 Mbit/s, and quality 1 keeps
        // 16.64 percent. Values outside 1 to 100 are expected to act like the nearest end of that
        // range.
        QTest::newRow("quality 100") << json::parse(R"({"mp4_video_quality":100})") << qint64(5000000)
                                     << qint64(4000000);
        QTest::newRow("quality 0 acts as 1") << json::parse(R"({"mp4_video_quality":0})") << qint64(10000000)
                                             << qint64(1664000);
        QTest::newRow("quality 250 acts as 100") << json::parse(R"({"mp4_video_quality":250})")
                                                 << qint64(5000000) << qint64(4000000);
        // With the limits crossed the floor wins: 48 percent of 10 Mbit/s is 4.8, the cap would
        // allow 2, and the floor of 3000 kbit/s decides the result.
        QTest::newRow("cap below floor") << json::parse(R"({"mp4_video_bitrate_floor_kbps":3000,
                                                        "mp4_video_bitrate_cap_kbps":2000})")
                                         << qint64(10000000) << qint64(3000000);
    }
    void target_bitrate()
    {
        QFETCH(json, settings);
        QFETCH(qint64, source);
        QFETCH(qint64, target);
        VideoCompressor compressor;
        // The path names no file and the source rate is passed in, so the result depends on the
        // row's numbers alone.
        QCOMPARE(compressor._video_target_bitrate_bps(QStringLiteral("/none.mp4"), QString(), settings, source), target);
    }

    void source_bitrate_probe_order_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<qint64>("expected");
        // The file probed is 1000 bytes long.
        QTest::newRow("stream bitrate") << QByteArray("3000000") << QByteArray("9") << QByteArray("1")
                                        << qint64(3000000);
        // The fraction is dropped and not rounded: 2500000.7 is expected as 2500000.
        QTest::newRow("N/A: container bitrate") << QByteArray("N/A") << QByteArray("2500000.7") << QByteArray("1")
                                                << qint64(2500000);
        // A stream rate of 0 counts as no answer, and the container's probe fails. What is left is
        // 1000 bytes * 8 bits / 0.002 s = 4000000 bits per second.
        QTest::newRow("size and duration") << QByteArray("0") << QByteArray() << QByteArray("0.002")
                                           << qint64(4000000);
        QTest::newRow("nothing: fallback") << QByteArray() << QByteArray() << QByteArray() << qint64(1200000);
        // A probe that answers with an implausibly low rate is believed, but raised to the lower
        // limit; the fallback of 1200000 is for the case where no probe answers.
        QTest::newRow("at least 250000") << QByteArray("1000") << QByteArray() << QByteArray() << qint64(250000);
    }
    void source_bitrate_probe_order()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, format);
        QFETCH(QByteArray, duration);
        QFETCH(qint64, expected);
        QTemporaryDir dir;
        const QString ffprobe = dir.filePath(QStringLiteral("ffprobe"));
        // The script gives the same answers whatever file it is asked about; the video below
        // matters for its size, which the duration row divides.
        QVERIFY(write_stub_ffprobe(ffprobe, stream, format, duration));
        const QString video = dir.filePath(QStringLiteral("v.mp4"));
        QVERIFY(write_file(video, QByteArray(1000, 'x')));
        VideoCompressor compressor;
        QCOMPARE(compressor._probe_video_source_bitrate_bps(video, ffprobe), expected);
    }

    void encoder_plan()
    {
        const QSet<QString> listed = _parse_ffmpeg_encoder_listing(QString::fromLatin1(LISTING));
        QCOMPARE(listed, (QSet<QString>{"h264_nvenc", "libx264", "libvpx", "libvpx-vp9", "mpeg4", "aac"}));
        // Both VP8 and VP9 are in the listing, and WebM is expected to get VP9.
        QCOMPARE(_ffmpeg_video_plan_for_extension(QStringLiteral(".webm"), listed).args,
                 (QStringList{"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-row-mt", "1"}));
        // The extension is matched without regard to case or surrounding blanks. Without libx264
        // the plan falls to libopenh264 before mpeg4, here with a fixed pixel format.
        QCOMPARE(_ffmpeg_video_plan_for_extension(QStringLiteral(" .MKV "), {"libopenh264", "mpeg4"}).args,
                 (QStringList{"-c:v", "libopenh264", "-pix_fmt", "yuv420p"}));
        QCOMPARE(_ffmpeg_video_plan_for_extension(QStringLiteral(".mp4"), {"libx264", "libopenh264"}).encoder,
                 QStringLiteral("libx264"));
        // libx265 is on offer, but for AVI it is passed over in favour of mpeg4.
        QCOMPARE(_ffmpeg_video_plan_for_extension(QStringLiteral(".avi"), {"libx265", "mpeg4"}).encoder,
                 QStringLiteral("mpeg4"));
        // An empty encoder is the answer for a container that none of the listed encoders serves.
        QVERIFY(_ffmpeg_video_plan_for_extension(QStringLiteral(".wmv"), listed).encoder.isEmpty());
    }

    void command_line()
    {
        const FfmpegVideoPlan plan{QStringLiteral("mpeg4"), {QStringLiteral("-c:v"), QStringLiteral("mpeg4")}};
        // "-c copy" stands before "-c:v" so that sound and subtitles are copied while the later,
        // narrower option takes the video. Data streams are dropped, and the question mark keeps a
        // file without any from being an error. The container is named with -f because the
        // temporary file's extension tells ffmpeg nothing about it.
        QCOMPARE(_ffmpeg_video_command_args(QStringLiteral("/l/Clip.MP4"), QStringLiteral("/l/.tidyfold-x.tidyfold-part"),
                                            plan, 4800000, QStringLiteral(".mp4")),
                 (QStringList{"-y", "-nostdin", "-i", "/l/Clip.MP4", "-map", "0", "-map", "-0:d?", "-map_metadata",
                              "0", "-map_chapters", "0", "-c", "copy", "-c:v", "mpeg4", "-b:v", "4800000",
                              "-maxrate", "4800000", "-bufsize", "9600000", "-movflags", "+faststart",
                              "-f", "mp4", "/l/.tidyfold-x.tidyfold-part"}));
        const QStringList mkv = _ffmpeg_video_command_args(QStringLiteral("a.mkv"), QStringLiteral("t.mkv"), plan,
                                                           300000, QStringLiteral(".mkv"));
        // The buffer is twice the bitrate, 9600000 for 4800000 above, but not below 800000: twice
        // 300000 would be 600000, so the lower limit shows here.
        QCOMPARE(mkv.at(mkv.indexOf(QStringLiteral("-bufsize")) + 1), QStringLiteral("800000"));
        QVERIFY(!mkv.contains(QStringLiteral("-movflags")));
        QCOMPARE(mkv.at(mkv.indexOf(QStringLiteral("-f")) + 1), QStringLiteral("matroska"));
    }

    void encoders_are_tested_and_failed_listings_not_cached()
    {
        QTemporaryDir dir;
        const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
        QVERIFY(write_script(ffmpeg, "sleep 0\n"));  // lists nothing
        VideoCompressor compressor;
        // This run ends with 0 and still lists nothing. The same compressor is asked again below,
        // so if it remembered the empty answer, the working script would never be consulted.
        QVERIFY(compressor._ffmpeg_available_video_encoders(ffmpeg).isEmpty());

        QVERIFY(write_stub_ffmpeg(ffmpeg));
        const QSet<QString> usable = compressor._ffmpeg_available_video_encoders(ffmpeg);
        QVERIFY(usable.contains(QStringLiteral("libx264")));
        QVERIFY(!usable.contains(QStringLiteral("h264_nvenc")));  // listed, but its test encode fails
        QCOMPARE(_ffmpeg_video_plan_for_extension(QStringLiteral(".mp4"), usable).encoder, QStringLiteral("libx264"));

        // Once a listing has succeeded it is kept for this ffmpeg.
        QVERIFY(write_script(ffmpeg, "exit 1\n"));
        // The script at this path now fails, so the set can only come from what this compressor
        // remembered. A new compressor that meets a changed ffmpeg behaves differently, as
        // encoder_tests_run_once_per_ffmpeg_build shows.
        QCOMPARE(compressor._ffmpeg_available_video_encoders(ffmpeg), usable);
    }

    // The encoder listing and the test encodes run once per ffmpeg build, kept
    // in the cache file across runs (compressors); another build at the same
    // path is listed and tested afresh.
    void encoder_tests_run_once_per_ffmpeg_build()
    {
        QTemporaryDir dir;
        const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
        const QString calls = dir.filePath(QStringLiteral("calls"));
        // Appends one line to a file for each start of the script, which lets the test count
        // processes that the compressor starts out of its sight.
        const QByteArray count = "echo x >> '" + calls.toUtf8() + "'\n";
        QVERIFY(write_stub_ffmpeg(ffmpeg, count));
        // Each run of the stand-in is counted, listing and tests alike.
        QVERIFY(write_file(ffmpeg, read_all(ffmpeg).replace("case", count + "case")));
        // Reads the file anew at each call; x is the only thing written there, so the number of x
        // bytes is the number of recorded starts.
        const auto runs = [&] { return read_all(calls).count('x'); };
        VideoCompressorHooks hooks;
        // Every compressor in this test gets the same cache file. It is the one thing they share,
        // since each is a separate object with an empty memory.
        hooks.encoder_cache_file = dir.filePath(QStringLiteral("cache/encoders.json"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("cache"))));
        const QStringList timing{QStringLiteral("-fps_mode"), QStringLiteral("passthrough")};

        const QSet<QString> usable = VideoCompressor(hooks)._ffmpeg_available_video_encoders(ffmpeg);
        QVERIFY(VideoCompressor(hooks)._ffmpeg_test_encode_passes(ffmpeg, timing));
        const int first = runs();
        // One listing, at least one test encode and the check of the timing options make three
        // starts. The exact number depends on how many of the listed encoders get tried.
        QVERIFY(first >= 3);
        // A second object with the same hooks stands for a later start of the program: it has to
        // answer both questions from the file, without a single start of ffmpeg.
        VideoCompressor next_run(hooks);
        QCOMPARE(next_run._ffmpeg_available_video_encoders(ffmpeg), usable);
        QVERIFY(next_run._ffmpeg_test_encode_passes(ffmpeg, timing));
        QCOMPARE(runs(), first);

        // A trailing shell comment changes the file but not what it does. The set of encoders
        // therefore stays equal, and only the counter shows that the listing and tests were run
        // again.
        QVERIFY(write_file(ffmpeg, read_all(ffmpeg) + "\n# another build\n"));
        QCOMPARE(VideoCompressor(hooks)._ffmpeg_available_video_encoders(ffmpeg), usable);
        QVERIFY(runs() > first);
    }

    void missing_tools_are_announced_once_per_stretch()
    {
        QTemporaryDir dir;
        const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
        const QString ffprobe = dir.filePath(QStringLiteral("ffprobe"));
        QVERIFY(write_stub_ffmpeg(ffmpeg));
        QVERIFY(write_stub_ffprobe(ffprobe, "500000", "", ""));
        // Captured by reference in the hook below, so flipping it makes ffprobe appear or vanish
        // for the next call on the same compressor.
        bool present = false;
        LogLines log;
        VideoCompressor compressor({[&] {
                                        return VideoCompressor::ToolPair{
                                            ffmpeg, present ? std::optional<QString>(ffprobe) : std::nullopt};
                                    },
                                    log.sink(), nullptr, nullptr, 10});
        const QString video = dir.filePath(QStringLiteral("a.mp4"));
        QVERIFY(write_file(video, QByteArray(1000, 'x')));
        // Three attempts without ffprobe have to leave a single notice.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!compressor._compress_video_with_ffmpeg(video));
        QCOMPARE(log.lines, QStringList{"#5D4037 " + FFMPEG_MISSING_NOTICE});
        // Finding the tools ends the stretch, so the notice may appear once more when they go
        // missing again. That gives three lines in all: the notice, the skipped video and the
        // notice.
        present = true;
        QVERIFY(!compressor._compress_video_with_ffmpeg(video));  // 500 kbit/s: below the floor
        QCOMPARE(log.lines.last(), QStringLiteral("#5D4037 Video compression skipped for a.mp4: the current video "
                                                  "bitrate is already at or below the chosen minimum."));
        present = false;
        QVERIFY(!compressor._compress_video_with_ffmpeg(video));
        QCOMPARE(log.lines.last(), "#5D4037 " + FFMPEG_MISSING_NOTICE);
        QCOMPARE(log.lines.size(), 3);

        // Not a video: nothing at all.
        QVERIFY(!compressor._compress_video_with_ffmpeg(dir.filePath(QStringLiteral("a.m4v"))));
        QCOMPARE(log.lines.size(), 3);
    }

    void unreadable_setting_is_logged()
    {
        QTemporaryDir dir;
        const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
        const QString ffprobe = dir.filePath(QStringLiteral("ffprobe"));
        QVERIFY(write_stub_ffmpeg(ffmpeg));
        QVERIFY(write_stub_ffprobe(ffprobe, "9000000", "", ""));
        LogLines log;
        VideoCompressor compressor({[&] { return VideoCompressor::ToolPair{ffmpeg, ffprobe}; }, log.sink(), nullptr,
                                    nullptr, 10});
        const QString video = dir.filePath(QStringLiteral("a.mkv"));
        QVERIFY(write_file(video, QByteArray(1000, 'x')));
        // The probed 9 Mbit/s is high enough to be worth a re-encode, so the attempt does get as
        // far as reading the quality, which is text where a number belongs.
        QVERIFY(!compressor._compress_video_with_ffmpeg(video, json::parse(R"({"mp4_video_quality":"best"})"),
                                                        OLD_TIMES));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(QStringLiteral("#B00020 Video compression skipped for a.mkv: "
                                                             "mp4_video_quality")),
                 qPrintable(log.lines.first()));
        // The file was written a moment ago, so its old modification time can only come from the
        // call: the times passed in are applied even when the video is skipped.
        QCOMPARE(_capture_file_timestamps(video)->modified_ns, OLD_TIMES.modified_ns);
    }

    void shutdown_ends_a_running_encode()
    {
        QTemporaryDir dir;
        const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
        const QString ffprobe = dir.filePath(QStringLiteral("ffprobe"));
        // The encode writes its output file, then takes a long time.
        QVERIFY(write_stub_ffmpeg(ffmpeg, OUTPUT_ARG + "echo partial > \"$out\"\nexec sleep 60\n"));
        // The answers describe a video worth re-encoding, 9 Mbit/s and ten seconds with one
        // picture stream, so the compressor goes on to start the encode that the test wants to
        // interrupt.
        QVERIFY(write_stub_ffprobe(ffprobe, "9000000", "", "",
                                   R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"10.0"},)"
                                   R"("streams":[{"codec_type":"video"}]})"));
        const auto processes = std::make_shared<FfmpegProcesses>();
        const CancelEvent shutdown = make_cancel_event();
        LogLines log;
        VideoCompressor compressor({[&] { return VideoCompressor::ToolPair{ffmpeg, ffprobe}; }, log.sink(), processes,
                                    shutdown, 20});
        const QString video = dir.filePath(QStringLiteral("long.mp4"));
        QVERIFY(write_file(video, QByteArray(100000, 'x')));
        // Waits until the encode is registered as running before it signals the shutdown; a signal
        // sent earlier could end the attempt before any process exists. After 20 seconds it
        // signals anyway, so a compressor that never starts ffmpeg does not hang the test.
        std::thread stopper([&] {
            QElapsedTimer wait;
            wait.start();
            while (processes->size() == 0 && wait.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shutdown->set();
        });
        QElapsedTimer timer;
        timer.start();
        const bool result = compressor._compress_video_with_ffmpeg(video, nullptr, OLD_TIMES);
        // The join has to come before the first check: a failing QVERIFY returns from here, and
        // destroying a thread that can still be joined terminates the whole program.
        stopper.join();
        QVERIFY(!result);
        // The script sleeps for 60 seconds and replaces its shell by exec, so there is no child
        // left to outlive it. An answer within 15 seconds shows that the process was ended and not
        // waited for.
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(processes->size(), std::size_t(0));
        QCOMPARE(read_all(video), QByteArray(100000, 'x'));
        // The temporary file's name starts with a dot, so without QDir::Hidden the listing would
        // be empty even if the partial output had been left behind.
        QCOMPARE(QDir(dir.path()).entryList({platform::TEMP_FILE_PREFIX + QLatin1Char('*')}, QDir::Files | QDir::Hidden),
                 QStringList());
        QCOMPARE(_capture_file_timestamps(video)->modified_ns, OLD_TIMES.modified_ns);
        // A shutdown is neither a failure nor a skipped video, so nothing is to be logged for it.
        QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
    }

    void real_reencode_end_to_end()
    {
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("Clip.MP4"));
        // The lowest quantiser makes the source wasteful, which leaves the re-encode room to be
        // smaller. Sound, a title, an upper-case extension and the file's own mode are there so
        // that the checks below can see whether each comes through.
        QVERIFY(make_video(video, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                   "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "1", "-c:a",
                                   "aac", "-metadata", "title=Holiday", "-shortest"}));
        QFile::setPermissions(video, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // The desktop's tags live in a user attribute.
        const bool attributes = platform::set_user_attribute(video, QStringLiteral("xdg.tags"), "holiday");
        // Read back rather than assumed, because the comparison after the re-encode is with what
        // the file system really stored.
        const QFile::Permissions mode = QFileInfo(video).permissions();
        const qint64 before = QFileInfo(video).size();
        LogLines log;
        VideoCompressor compressor({{}, log.sink(), std::make_shared<FfmpegProcesses>(), nullptr, 250});

        QVERIFY2(compressor._compress_video_with_ffmpeg(video, nullptr, OLD_TIMES), qPrintable(log.lines.join('\n')));

        const auto times = _capture_file_timestamps(video);
        QCOMPARE(times->modified_ns, OLD_TIMES.modified_ns);
        QVERIFY(QFileInfo(video).size() < before);
        QCOMPARE(QFileInfo(video).permissions(), mode);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Clip.MP4"});
        // One picture and one sound stream, one line each.
        QCOMPARE(probe(video, QStringLiteral("stream=codec_type")).split('\n').size(), 2);
        QCOMPARE(probe(video, QStringLiteral("format_tags=title")), QStringLiteral("Holiday"));
        // The encoders work in whole frames and the sound may be padded, so the length is allowed
        // to differ a little from two seconds.
        QVERIFY(std::fabs(probe(video, QStringLiteral("format=duration")).toDouble() - 2.0) < 0.2);
        // File systems without user attributes cannot hold the tag or the compressor's mark, so
        // both checks depend on whether setting the tag worked.
        if (attributes) {
            QCOMPARE(platform::user_attribute(video, QStringLiteral("xdg.tags")), QByteArray("holiday"));
            QVERIFY(_is_marked_compressed(video));
        }

        // A second run leaves the file alone when the mark could be kept.
        if (_is_marked_compressed(video)) {
            // The first run's result is the reference. Re-encoding it once more would lose quality
            // each time the program runs, so equal bytes matter here and not only the return
            // value.
            const QByteArray once = read_all(video);
            QVERIFY(!compressor._compress_video_with_ffmpeg(video));
            QCOMPARE(read_all(video), once);
        }
    }

    // Another program writes the video while ffmpeg re-encodes it: the edit stays.
    void edit_during_reencode_is_kept()
    {
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("Clip.MP4"));
        QVERIFY(make_video(video, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg4",
                                   "-q:v", "1"}));
        // The old bytes with text after them, so the edit differs from the source in both length
        // and content.
        const QByteArray edit = read_all(video) + QByteArray("trimmed by the user");
        const std::int64_t edit_mtime = 1600000000000000000;
        // The hook runs after the encode and just before the video would be replaced, the last
        // moment at which another program's write can still be noticed.
        _set_before_replace_hook([&](const QString &p) {
            QFile file(p);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(edit);
            // Closing first flushes the written bytes; were the time set on a file still being
            // written, the flush would move it to the present.
            file.close();
            platform::set_file_times_ns(p, std::nullopt, edit_mtime);
        });
        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        const bool result = compressor._compress_video_with_ffmpeg(video, nullptr, OLD_TIMES);
        // The hook is global and holds references to this function's variables. It is removed
        // before the checks, since a failed one would return and leave it in place for the tests
        // that follow.
        _set_before_replace_hook(nullptr);
        QVERIFY(!result);
        QCOMPARE(read_all(video), edit);
        // OLD_TIMES was passed in with the call and must not be put on the edited file, whose own
        // time belongs to the edit.
        QCOMPARE(platform::file_status(video)->mtime_ns, edit_mtime);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Clip.MP4"});
    }

    // A video with other names (hard links) keeps its bytes under every name.
    void hard_linked_video_is_kept_data()
    {
        QTest::addColumn<bool>("during");  // the other name is made while ffmpeg re-encodes it
        // The first row is settled by a look at the file before encoding; the second can only be
        // found by looking again after the encode, right before the replacement.
        QTest::newRow("linked before") << false;
        QTest::newRow("linked during the re-encode") << true;
    }
    void hard_linked_video_is_kept()
    {
        QFETCH(bool, during);
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("Clip.MP4"));
        const QString other = dir.filePath(QStringLiteral("other name.mp4"));
        QVERIFY(make_video(video, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg4",
                                   "-q:v", "1"}));
        // Both names share one file, so this one copy serves as the reference for either of them.
        const QByteArray bytes = read_all(video);
        const auto link = [&] {
            return ::link(QFile::encodeName(video).constData(), QFile::encodeName(other).constData()) == 0;
        };
        if (during)
            _set_before_replace_hook([&](const QString &) { link(); });
        else
            QVERIFY(link());
        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        const bool result = compressor._compress_video_with_ffmpeg(video, nullptr, OLD_TIMES);
        _set_before_replace_hook(nullptr);
        QVERIFY(!result);
        // Exactly one line, in the colour of a note and not of an error, and the same words in
        // both rows, whenever the second name was found.
        QCOMPARE(log.lines, QStringList{COLOR_NOTE + QStringLiteral(" Video compression skipped for Clip.MP4: ") +
                                        OTHER_NAMES_KEPT_REASON});
        QCOMPARE(read_all(video), bytes);
        QCOMPARE(read_all(other), bytes);
        // Hidden files are included, so a forgotten temporary file would appear as a third entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("Clip.MP4"), QStringLiteral("other name.mp4")}));
    }

    void truncated_video_is_not_replaced()
    {
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("cut.mkv"));
        // Noise keeps the bitrate high, so half the file still reads as worth re-encoding.
        QVERIFY(make_video(video, {"-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=25:duration=6,noise=alls=30:allf=t", "-c:v", "mpeg4",
                                   "-q:v", "3"}));
        QFile file(video);
        // Matroska keeps its headers at the front, so the remaining half still opens and probes as
        // a video; the loss shows only when it is read through.
        QVERIFY(file.resize(file.size() / 2));
        const QByteArray bytes = read_all(video);
        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        QVERIFY(!compressor._compress_video_with_ffmpeg(video));
        QCOMPARE(read_all(video), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"cut.mkv"});
        QVERIFY2(log.lines.size() == 1 && log.lines.first().contains(QStringLiteral("it is damaged: ")),
                 qPrintable(log.lines.join('\n')));
    }

    // A source ffmpeg reads with faults stays byte for byte and is counted as
    // kept (no error); intact sources from several encoders and containers,
    // with the timing and edit lists cameras and editors write, are replaced.
    void damaged_source_is_kept_and_intact_one_replaced_data()
    {
        // Rows with an empty "why" are sources that must be replaced, the others must be kept with
        // that text in their log line. The text is matched as a part of the line, so a row can
        // state ffmpeg's full sentence or only its beginning where the exact message varies.
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("make");   // ffmpeg arguments that make the clip
        QTest::addColumn<QStringList>("recut");  // a stream copy of the clip made with these, when given
        QTest::addColumn<int>("damage");
        // ffmpeg's messages that a stand-in around it holds back, so that each
        // of its reports is seen on its own (a pattern for grep -E); empty: none.
        QTest::addColumn<QByteArray>("held_back");
        QTest::addColumn<QString>("why");  // in the line logged for a kept video; empty: replaced
        // Noise is hard to compress, which keeps the bitrate well above the compressor's floor;
        // clean test bars could come out so small that the video would be skipped for its bitrate.
        // At 30 frames per second for two seconds the clip has 60 frames.
        const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2,noise=alls=25:allf=t"};
        const QStringList sound{"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-qp", "8"};
        const QStringList x264_aac = picture + sound + h264 + QStringList{"-c:a", "aac", "-shortest"};
        const QStringList vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-crf", "4", "-b:v", "0"};
        const QStringList mjpeg{"-c:v", "mjpeg", "-q:v", "3"};
        const QStringList none;
        const QByteArray all;
        QTest::newRow("x264 MP4 with AAC") << ".mp4" << x264_aac << none << int(Intact) << all << QString();
        QTest::newRow("x265 MP4") << ".mp4"
                                  << picture + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                           "log-level=error:qp=8", "-tag:v", "hvc1"}
                                  << none << int(Intact) << all << QString();
        QTest::newRow("VP9 WebM with Opus") << ".webm" << picture + sound + vp9 + QStringList{"-c:a", "libopus"}
                                            << none << int(Intact) << all << QString();
        QTest::newRow("VP9 Matroska") << ".mkv" << picture + vp9 << none << int(Intact) << all << QString();
        QTest::newRow("MJPEG AVI with PCM") << ".avi" << picture + sound + mjpeg + QStringList{"-c:a", "pcm_s16le"}
                                            << none << int(Intact) << all << QString();
        QTest::newRow("MJPEG MOV") << ".mov" << picture + mjpeg << none << int(Intact) << all << QString();
        QTest::newRow("phone MOV with AAC")
            << ".mov"
            << x264_aac + QStringList{"-metadata", "creation_time=2024-05-01T10:00:00Z", "-metadata:s:v", "rotate=90"}
            << none << int(Intact) << all << QString();
        // The filter keeps frames 0 to 19 and after that each frame whose number divides by 3, so
        // 33 of 60 remain and the spacing grows from 1/30 to 1/10 of a second. Such a change of
        // pace belongs to the source and must not be taken for lost frames.
        QTest::newRow("variable frame rate")
            << ".mp4"
            << QStringList{"-f", "lavfi", "-i",
                           "testsrc2=size=320x240:rate=30:duration=2,noise=alls=25:allf=t,"
                           "select='lt(n\\,20)+not(mod(n\\,3))'",
                           "-vsync", "vfr"} + h264
            << none << int(Intact) << all << QString();
        // The cut starts between key frames: the edit list hides the frames
        // before it, which are still in the file.
        QTest::newRow("B-frames and edit list")
            << ".mp4" << picture + sound + QStringList{"-c:v", "libx264", "-qp", "8", "-bf", "3", "-g", "30", "-c:a", "aac"}
            << QStringList{"-ss", "0.7"} << int(Intact) << all << QString();
        // The file says it is shorter than its data. That is a legitimate edit, so the frames it
        // hides do not count as missing.
        QTest::newRow("edit list ends early") << ".mp4" << x264_aac << none << int(EditEndsEarly) << all << QString();
        // The muxer of MPEG program streams and the MPEG-2 encoder complain of
        // their own buffers; AVI indexes list a chunk of no bytes for a repeated
        // frame; a screen recording's frames come when the screen changes.
        QTest::newRow("DVD MPEG-2 with MP2")
            << ".mpg"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=2,noise=alls=20:allf=t"} + sound
                   + QStringList{"-c:v", "mpeg2video", "-b:v", "8M", "-maxrate", "8.6M", "-bufsize", "1835k", "-c:a",
                                 "mp2", "-b:a", "192k", "-f", "dvd"}
            << none << int(Intact) << all << QString();
        QTest::newRow("MPEG-4 AVI with MP3") << ".avi" << picture + sound + QStringList{"-c:v", "mpeg4", "-q:v", "2",
                                                                                      "-c:a", "libmp3lame"}
                                             << none << int(Intact) << all << QString();
        // The frames from second 1 to second 2 are dropped, and about half of the odd ones
        // elsewhere. This leaves a gap of more than a second, but among timestamps that are uneven
        // all along, unlike the steady ones of the damaged clips below.
        QTest::newRow("screen recording that pauses")
            << ".mkv"
            << QStringList{"-f", "lavfi", "-i",
                           "testsrc2=size=320x240:rate=30:duration=3,noise=alls=25:allf=t,"
                           "select='not(between(t\\,1\\,2))*not(mod(n\\,2)*lt(random(0)\\,0.5))'",
                           "-fps_mode", "vfr"} + h264
            << none << int(Intact) << all << QString();

        QTest::newRow("sample sizes too large") << ".mp4" << x264_aac << none << int(SampleSizes) << all
                                                << "ffmpeg reports \"Sample size 2139062143 is too large\".";
        QTest::newRow("sample count cut") << ".mp4" << x264_aac << none << int(SampleCount) << all
                                          << "ffmpeg reports \"wrong sample count\".";
        // +faststart moves the movie box to the front, so cutting the end removes media data only.
        // The row that is cut before its movie box uses the same damage without this option, and
        // there the box is what gets lost.
        QTest::newRow("media data cut short") << ".mp4" << x264_aac + QStringList{"-movflags", "+faststart"} << none
                                              << int(CutTail) << all << "ffmpeg reports \"";
        QTest::newRow("corrupt bytes in the data") << ".mp4" << x264_aac << none << int(Scrambled) << all
                                                   << "ffmpeg reports \"";
        QTest::newRow("cut AVI") << ".avi" << picture + mjpeg << none << int(CutTail) << all << "ffmpeg reports \"";
        // Stretches lost inside: no message, no frame count, the same duration;
        // the steady timestamps jump.
        const QStringList short_gops = h264 + QStringList{"-g", "15"};
        // A key frame at least every 15 frames lets decoding resume soon after the gap, and gives
        // the file more than one Cluster to drop.
        QTest::newRow("Matroska with a Cluster removed") << ".mkv" << picture + sound + short_gops + QStringList{"-c:a", "aac"}
                                                         << none << int(NoCluster) << all << "skips";
        QTest::newRow("FLV with a GOP's tags removed")
            << ".flv" << picture + sound + QStringList{"-c:v", "flv", "-b:v", "3M", "-g", "15", "-c:a", "libmp3lame", "-ar", "44100"}
            << none << int(NoGop) << all << "skips";
        QTest::newRow("WMV with ASF packets removed")
            << ".wmv" << picture + sound + QStringList{"-c:v", "wmv2", "-q:v", "2", "-c:a", "wmav2"} << none
            << int(NoAsfPackets) << all << "it is damaged";
        QTest::newRow("MP4 cut before its movie box") << ".mp4" << x264_aac << none << int(CutTail) << all
                                                      << "its movie box";
        // Without the demuxer's message, the packets it read tell; where the
        // container lists no frame count, the streams' decoded length does.
        QTest::newRow("sample sizes too large, read short")
            << ".mp4" << x264_aac << none << int(SampleSizes) << QByteArray("\\[error\\]")
            << "ffmpeg read 1 of the 60 frames its container lists.";
        // Cutting at 60 percent leaves roughly 1.2 of the 2 seconds. The exact figure depends on
        // the encoder, so the row fixes no more than the leading "1.".
        QTest::newRow("cut Matroska, decoded short") << ".mkv" << picture + vp9 << none << int(CutTail)
                                                     << QByteArray("\\[error\\]") << "ffmpeg decoded 1.";
    }
    void damaged_source_is_kept_and_intact_one_replaced()
    {
        QFETCH(QString, ext);
        QFETCH(QStringList, make);
        QFETCH(QStringList, recut);
        QFETCH(int, damage);
        QFETCH(QByteArray, held_back);
        QFETCH(QString, why);
        const bool replaced = why.isEmpty();
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        QTemporaryDir tools;
        QString ffmpeg = real_tool("ffmpeg");
        // The wrapper runs the real ffmpeg with its messages sent to a file, passes on the lines
        // that do not match and returns ffmpeg's own exit code. Without rc the script would end
        // with the status of rm, and a failed run would look like a success.
        if (!held_back.isEmpty()) {
            ffmpeg = tools.filePath("ffmpeg");
            QVERIFY(write_script(ffmpeg, "err=$(mktemp)\n'" + real_tool("ffmpeg").toUtf8() + "' \"$@\" 2>\"$err\"\n"
                                         "rc=$?\ngrep -v -E '" + held_back + "' \"$err\" >&2\nrm -f \"$err\"\nexit $rc\n"));
        }
        const QString video = dir.filePath("clip" + ext);
        // The second pass copies the streams without encoding them, with the recut options ahead
        // of -i so that they act on the input. That is what makes ffmpeg write an edit list for a
        // cut between key frames.
        if (recut.isEmpty()) {
            QVERIFY(make_video(video, make));
        } else {
            const QString first = dir.filePath("first" + ext);
            QVERIFY(make_video(first, make));
            QVERIFY(make_video(video, recut + QStringList{"-i", first, "-map", "0", "-c", "copy"}));
            QVERIFY(QFile::remove(first));
        }
        QByteArray bytes = read_all(video);
        // False means that the clip did not have the structure the damage needs. Failing here
        // keeps an undamaged clip from passing for a damaged one.
        QVERIFY(damage_clip(bytes, Damage(damage)));
        QVERIFY(write_file(video, bytes));
        LogLines log;
        VideoCompressor &compressor = row_compressor(ffmpeg, real_tool("ffprobe"), log).compressor;

        const VideoCompressionOutcome outcome = compressor._compress_video_outcome(video);

        // Damage is a property of the source and not a failure of the attempt, so error stays
        // empty in every row and the reason goes to the log.
        QCOMPARE(outcome.error, QString());
        QVERIFY2(outcome.replaced == replaced, qPrintable(log.lines.join('\n')));
        if (!replaced) {
            QCOMPARE(read_all(video), bytes);
            QVERIFY2(log.lines.size() == 1 && log.lines.first().contains("it is damaged: ")
                         && log.lines.first().contains(why),
                     qPrintable(log.lines.join('\n')));
        }
        // The wrapper script lives in a directory of its own, so the video is the only file
        // allowed here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip" + ext});
    }

    // What a video carries comes through the re-encode, or the video stays:
    // a picture attached to a Matroska file stays an attachment (the file is
    // kept), the names of MP4 tracks are carried, and an AVI re-encode keeps
    // its timing (no reordered frames, which AVI cannot time).
    void what_a_video_carries_it_keeps_data()
    {
        // "@cover" in the make arguments is a placeholder: this function runs before the test has
        // its temporary directory, so the picture's real path is filled in later.
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("replaced");
        const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2,noise=alls=25:allf=t"};
        const QStringList sound{"-f", "lavfi", "-i", "sine=duration=2"};
        QTest::newRow("picture attached to Matroska")
            << ".mkv" << picture + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-qp", "8", "-attach", "@cover",
                                               "-metadata:s:t", "mimetype=image/jpeg"}
            << false;
        // Both sound tracks come from separate inputs and carry titles in the order Main,
        // Commentary; the test looks for the two names in that order.
        QTest::newRow("MP4 sound tracks named Main and Commentary")
            << ".mp4"
            << picture + sound + sound
                   + QStringList{"-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-qp", "8", "-c:a", "aac", "-metadata:s:a:0", "title=Main", "-metadata:s:a:1",
                                 "title=Commentary"}
            << true;
        QTest::newRow("AVI") << ".avi" << picture + sound + QStringList{"-c:v", "mpeg4", "-q:v", "2", "-c:a", "libmp3lame"}
                             << true;
    }
    void what_a_video_carries_it_keeps()
    {
        QFETCH(QString, ext);
        QFETCH(QStringList, make);
        QFETCH(bool, replaced);
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString cover = dir.filePath("cover.jpg");
        // The picture is made for all rows, though only the Matroska one attaches it. The
        // replacement finds nothing to change in the others.
        QVERIFY(make_video(cover, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"}));
        make.replaceInStrings(QStringLiteral("@cover"), cover);
        const QString video = dir.filePath("clip" + ext);
        QVERIFY(make_video(video, make));
        QVERIFY(QFile::remove(cover));
        const QByteArray bytes = read_all(video);
        LogLines log;
        VideoCompressor &compressor = row_compressor(real_tool("ffmpeg"), real_tool("ffprobe"), log).compressor;

        const VideoCompressionOutcome outcome = compressor._compress_video_outcome(video);

        QCOMPARE(outcome.error, QString());
        QVERIFY2(outcome.replaced == replaced, qPrintable(log.lines.join('\n')));
        const QByteArray after = read_all(video);
        if (!replaced)
            QCOMPARE(after, bytes);
        if (ext == ".mp4") {
            // A name box is its length, the word name and the text: 4 + 4 + 4 = 12 or 0x0c for
            // Main, and 4 + 4 + 10 = 18 or 0x12 for Commentary. The lengths are passed to
            // QByteArray because the text begins with zero bytes, which would otherwise end it at
            // once.
            const qsizetype main = after.indexOf(QByteArray("\0\0\0\x0cnameMain", 12));
            QVERIFY(main > 0);
            QVERIFY(after.indexOf(QByteArray("\0\0\0\x12nameCommentary", 18)) > main);
        }
        if (ext == ".avi") {
            // AVI stores no presentation times: frames in their own order
            // start with the sound and can be stream-copied elsewhere.
            const QStringList starts = probe(video, "stream=start_time").split('\n');
            // Builds a list as long as the real one from its first value, so the comparison holds
            // only if all streams start at the same time.
            QCOMPARE(starts, QStringList(starts.size(), starts.first()));
            QProcess remux;
            // Copying into Matroska makes ffmpeg hand on each packet's timestamps unchanged.
            // Frames that lack usable ones would bring up an error message or a failing exit code,
            // and either is caught below.
            remux.start(real_tool("ffmpeg"), {"-v", "error", "-i", video, "-map", "0", "-c", "copy", "-f", "matroska", "-y",
                                              dir.filePath("remuxed.mkv")});
            QVERIFY(remux.waitForFinished(60000));
            QCOMPARE(remux.exitCode(), 0);
            QCOMPARE(remux.readAllStandardError(), QByteArray());
        }
    }

    // A full disk is the attempt's error, with the system's reason, whether
    // ffmpeg's own output or the second file of the metadata copy does not
    // fit (a limit on file sizes stands in for the disk); the video stays
    // and no temporary file is left.
    void full_disk_is_the_files_error_data()
    {
        QTest::addColumn<QByteArray>("stub_encode");  // a stand-in ffmpeg's encode; empty: the real one
        QTest::addColumn<QString>("error");
        QTest::newRow("ffmpeg cannot write the end of its output, and ends with 0")
            << OUTPUT_ARG + "head -c 2000 /dev/zero > \"$out\"\n"
                            "echo \"[error] Error writing trailer of $out: No space left on device\" >&2\nexit 0\n"
            << "No space left on device";
        // The real ffmpeg is used here, so the limit must let its output pass and stop the larger
        // file written after it.
        QTest::newRow("the metadata copy does not fit") << QByteArray() << "File too large";
    }
    void full_disk_is_the_files_error()
    {
        QFETCH(QByteArray, stub_encode);
        QFETCH(QString, error);
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath("clip.mp4");
        QVERIFY(make_video(video, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2,noise=alls=25:allf=t",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-qp", "8"}));
        // An XMP packet of 2 MB after the media data: the metadata copy makes
        // the re-encode that much larger than what ffmpeg wrote.
        QByteArray xmp(8, '\0');
        // The box length covers itself: 8 bytes of header, 16 of identifier and 2097152 of blanks
        // make 2097176. It goes into the first four of the eight zero bytes, and the box type into
        // the other four.
        qToBigEndian<quint32>(quint32(8 + 16 + (2 << 20)), xmp.data());
        xmp.replace(4, 4, "uuid");
        xmp += QByteArray::fromHex("BE7ACFCB97A942E89C71999491E3AFAC") + QByteArray(2 << 20, ' ');
        QVERIFY(write_file(video, read_all(video) + xmp));
        const QByteArray bytes = read_all(video);
        QTemporaryDir tools;
        const QString stub = tools.filePath("ffmpeg");
        if (!stub_encode.isEmpty())
            QVERIFY(write_stub_ffmpeg(stub, stub_encode));
        LogLines log;
        VideoCompressor &compressor =
            row_compressor(stub_encode.isEmpty() ? real_tool("ffmpeg") : stub, real_tool("ffprobe"), log).compressor;
        // For the stub ffmpeg the limit stays infinite, because there the script itself reports
        // the full disk.
        rlim_t limit = RLIM_INFINITY;
        if (stub_encode.isEmpty()) {
            // What ffmpeg writes for this clip, from a copy of it: the limit
            // lies halfway between that and the re-encode with the XMP packet.
            const QString copy = dir.filePath("copy.mp4");
            QVERIFY(write_file(copy, bytes));
            QVERIFY2(compressor._compress_video_with_ffmpeg(copy), qPrintable(log.lines.join('\n')));
            // The finished copy is ffmpeg's output plus the 2 MiB packet, so taking off 1 MiB
            // leaves the limit 1 MiB above the one and 1 MiB below the other. With 500000 bytes
            // from ffmpeg the limit would be about 1.5 million and the finished file about 2.6
            // million.
            limit = rlim_t(QFileInfo(copy).size() - (1 << 20));
            QVERIFY(QFile::remove(copy));
        }

        VideoCompressionOutcome outcome;
        {
            // The limit is held by a local object in a block of its own, so it covers the
            // compressor's call and is not in the way of the checks that follow.
            FileSizeLimit full(limit);
            QVERIFY(full.active());
            outcome = compressor._compress_video_outcome(video);
        }

        // The stub ended with 0, so in that row the error can only have come from reading its
        // message; a successful exit code alone does not count as a written file.
        QCOMPARE(outcome.error, error);
        QVERIFY(!outcome.replaced);
        QCOMPARE(read_all(video), bytes);
        // Looks at the last line only, since the trial run on the copy used the same log.
        QCOMPARE(log.lines.last(), "#B00020 Video compression skipped for clip.mp4: " + error);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
    }

    // Only ffmpeg's messages about reading the source are damage: the colour
    // of a message's "[name @ address]" prefix tells a demuxer or decoder
    // from a muxer or encoder of the same name; ffmpeg's own report that the
    // output could not be written is the attempt's failure.
    void messages_are_told_by_who_spoke_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("source_error");
        QTest::addColumn<QString>("output_failure");
        const QString esc = QStringLiteral("\x1b");
        const auto coloured = [&](const char *code, const char *name, const char *text) {
            // Puts a line together the way ffmpeg colours it, with the code around the "[name @
            // address]" prefix as the one thing that varies between components. In the rows below,
            // 35 goes with containers and 36 with codecs, while a leading 1 marks the writing side
            // and a leading 0 the reading side.
            return esc + "[0m" + esc + "[" + code + "m[" + name + " @ 0x55d0] " + esc + "[0m" + esc + "[1;31m[error] "
                   + esc + "[0m" + esc + "[1;31m" + text + "\n" + esc + "[0m";
        };
        QTest::newRow("program stream muxer") << coloured("1;35", "mpeg", "buffer underflow st=0 bufi=1 size=2")
                                              << QString() << QString();
        QTest::newRow("encoder") << coloured("1;36", "mpeg2video", "rc buffer underflow") << QString() << QString();
        // The name "mpeg" is the same as in the first row, and only the colour code tells that
        // this message is about the source.
        QTest::newRow("program stream demuxer") << coloured("0;35", "mpeg", "invalid dts/pts combination")
                                                << "invalid dts/pts combination" << QString();
        QTest::newRow("decoder") << coloured("0;36", "h264", "error while decoding MB 3 4")
                                 << "error while decoding MB 3 4" << QString();
        // The message has no component prefix. The system's reason after the last colon is what
        // should be kept, without the path of the temporary file.
        QTest::newRow("the output's end cannot be written")
            << esc + "[1;31m[error] " + esc + "[0m" + esc + "[1;31mError writing trailer of /l/.tidyfold-x: No space "
                                                           "left on device\n"
            << QString() << "No space left on device";
        // Without colours the speaker cannot be told, and the doubt counts against the source: the
        // video is then kept instead of being replaced by a possibly incomplete one.
        QTest::newRow("no colours: counted as the source's") << "[h264 @ 0x1] [error] left block unavailable"
                                                             << "left block unavailable" << QString();
    }
    void messages_are_told_by_who_spoke()
    {
        QFETCH(QString, line);
        QFETCH(QString, source_error);
        QFETCH(QString, output_failure);
        const FfmpegRunLog run = _read_ffmpeg_run_log(line);
        // Each row expects at most one of the two fields to be filled; a message from an encoder
        // or muxer fills neither.
        QCOMPARE(run.first_source_error, source_error);
        QCOMPARE(run.output_failure, output_failure);
    }

    // A cover picture is copied as it is, so an MP4 with cover art is
    // re-encoded; an ffmpeg run that fails is the attempt's error, with
    // ffmpeg's reason in one line, and the video stays as it was.
    void failed_reencode_is_an_error_and_cover_art_copied_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QByteArray>("stub_encode");  // a stand-in ffmpeg's encode; empty: the real one
        QTest::addColumn<QString>("error");
        QTest::newRow("MP4 with cover art") << ".mp4" << QByteArray() << QString();
        // Two error messages are printed and the first is expected, because it names the cause;
        // the second only says that the header failed as a result. The prefixes are gone from the
        // expected text.
        QTest::newRow("ffmpeg's error message")
            << ".mp4"
            << QByteArray("echo '[info] Stream mapping:' >&2\n"
                          "echo '[mp4 @ 0x55d0] [error] Could not find tag for codec h264 in stream #2, codec not "
                          "currently supported in container' >&2\n"
                          "echo '[error] Could not write header for output file #0' >&2\nexit 1\n")
            << "Could not find tag for codec h264 in stream #2, codec not currently supported in container";
        // No line is marked as an error, so the last line printed is used, without its "[info]"
        // label.
        QTest::newRow("its last line") << ".mp4" << QByteArray("echo '[info] Conversion failed!' >&2\nexit 1\n")
                                       << "Conversion failed!";
        QTest::newRow("silent exit code") << ".mp4" << QByteArray("exit 3\n") << "ffmpeg ended with exit code 3";
        // The shell kills itself, so there is no exit code to report and no message to quote.
        QTest::newRow("killed") << ".mp4" << QByteArray("kill -9 $$\n") << "ffmpeg ended abnormally";
    }
    void failed_reencode_is_an_error_and_cover_art_copied()
    {
        QFETCH(QString, ext);
        QFETCH(QByteArray, stub_encode);
        QFETCH(QString, error);
        if (real_tool("ffmpeg").isEmpty() || real_tool("ffprobe").isEmpty())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString cover = dir.filePath("cover.png");
        QVERIFY(make_video(cover, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"}));
        const QString video = dir.filePath("clip" + ext);
        // The picture becomes a second video stream marked attached_pic, stored as PNG. The
        // per-stream options -c:v:0 and -c:v:1 keep it from being encoded along with the film.
        QVERIFY(make_video(video, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2,noise=alls=25:allf=t",
                                   "-f", "lavfi", "-i", "sine=duration=2", "-i", cover, "-map", "0", "-map", "1",
                                   "-map", "2", "-c:v:0", "libx264", "-preset", "ultrafast", "-qp", "8", "-c:v:1",
                                   "png", "-disposition:v:1", "attached_pic", "-c:a", "aac", "-f",
                                   "mp4"}));
        QVERIFY(QFile::remove(cover));
        // Copies the cover stream out without decoding it and hashes its packets, so equal hashes
        // before and after mean that the picture was carried over and not encoded again.
        const auto cover_packets = [](const QString &path) {
            QProcess p;
            p.start(real_tool("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v:1", "-c", "copy", "-f", "md5", "-"});
            return p.waitForFinished(60000) ? p.readAllStandardOutput().trimmed() : QByteArray();
        };
        const QByteArray cover_before = cover_packets(video);
        // An ffmpeg that failed would give no hash, and two missing hashes would compare equal;
        // this check makes sure that there is a real one to compare with.
        QVERIFY(cover_before.startsWith("MD5="));
        const QByteArray bytes = read_all(video);
        const QString stub = dir.filePath("ffmpeg");
        if (!stub_encode.isEmpty())
            QVERIFY(write_stub_ffmpeg(stub, stub_encode));
        LogLines log;
        VideoCompressor &compressor =
            row_compressor(stub_encode.isEmpty() ? real_tool("ffmpeg") : stub, real_tool("ffprobe"), log).compressor;

        const VideoCompressionOutcome outcome = compressor._compress_video_outcome(video);

        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.replaced, error.isEmpty());
        if (error.isEmpty()) {
            QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
            QCOMPARE(cover_packets(video), cover_before);
            // Each stream gives its type and its attached_pic flag. The expected list has film,
            // sound and cover in the order they were mapped, so it would also show a cover that
            // lost its mark or changed places.
            QCOMPARE(probe(video, "stream=codec_type:stream_disposition=attached_pic").split('\n'),
                     (QStringList{"video", "0", "audio", "0", "video", "1"}));
        } else {
            QCOMPARE(read_all(video), bytes);
            QCOMPARE(log.lines, QStringList{"#B00020 Video compression skipped for clip" + ext + ": " + error});
            // The throwing entry point meets the same failing ffmpeg and has to turn the outcome's
            // error into an exception. It runs after the checks on the bytes and the log, which
            // therefore see the first attempt alone.
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, compressor._compress_video_or_throw_error(video, nullptr, {}));
        }
        // In this test the stub script lies next to the video, so the rows that use it find two
        // files; anything beyond them would be a leftover.
        const QStringList left = stub_encode.isEmpty() ? QStringList{"clip" + ext} : QStringList{"clip" + ext, "ffmpeg"};
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), left);
    }
};

TIDYFOLD_TEST_CLASS(VideoCompressionTest);
#include "test_video_compression.moc"
