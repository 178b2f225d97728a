// A re-encoded video keeps what its owner had: the global metadata box for box,
// the frame timing, the bit depth with the colour tags and HDR data, and the
// interlacing. Clips are made here by ffmpeg's lavfi sources; tags are written
// by exiftool and read back by exiftool and ffprobe, never by the code under test.
#include "compress/ffmpeg_tools.h"
#include "compress/quicktime_metadata.h"
#include "compress/video_compression.h"
#include "compress/video_picture_form.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>

using namespace tidyfold;

namespace {

// Gives an empty string when the program is not on the PATH; the tests turn that into a skip
// before they make a clip.
QString tool(const char *name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

bool have_ffmpeg() { return !tool("ffmpeg").isEmpty() && !tool("ffprobe").isEmpty(); }

// Runs a program to its end; its standard output, or nothing when it fails.
std::optional<QString> run(const QString &program, const QStringList &args)
{
    // A QProcess that goes out of scope kills a program still running, so one that overruns the
    // wait below is not left behind.
    QProcess p;
    // Warnings on standard error must stay out of the returned text, because callers compare it
    // string for string.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // The wait is three minutes, counted in milliseconds, and also ends false when the program
    // could not be started. A crash is checked for by itself because the exit code means something
    // only after a normal exit.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(' ') << QString::fromLocal8Bit(p.readAllStandardError());
        return std::nullopt;
    }
    // A program that succeeds without printing gives an empty string, not nullopt, so make_video
    // and exiftool_write can go by has_value() alone.
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool make_video(const QString &path, const QStringList &args)
{
    // The path comes last because ffmpeg applies the options written before an output to that
    // output. With -y it overwrites an existing file without asking, which would fail here for
    // want of a terminal.
    return run(tool("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path})
        .has_value();
}

bool exiftool_write(const QString &path, const QStringList &tags)
{
    // Without -overwrite_original exiftool leaves a backup beside the video, and the tests that
    // count the files in the directory would see it.
    return run(tool("exiftool"), QStringList{"-q", "-overwrite_original"} + tags + QStringList{path}).has_value();
}

// The tags exiftool reads of the groups that hold a video's global metadata,
// one "[group] name : value" line each.
QStringList global_tags(const QString &path)
{
    // Make can be present both in Keys and in UserData: -a lists both, and -G1 puts the group in
    // front so that the loss of one is not hidden by the other. With -s the names are the tag
    // names, not descriptions.
    const auto out = run(tool("exiftool"), {"-a", "-G1", "-s", "-Keys:all", "-UserData:all", "-XMP:all",
                                            "-ItemList:Title", "-QuickTime:CreateDate", path});
    // A failed exiftool gives an empty list, so a caller has to check the size before it loops
    // over the lines.
    QStringList lines = out ? out->split('\n', Qt::SkipEmptyParts) : QStringList();
    // exiftool pads its columns with spaces; once they are collapsed, a line reads like "[Keys]
    // Make : Apple" and can be compared with a literal.
    for (QString &line : lines)
        line = line.simplified();
    return lines;
}

QString probe(const QString &path, const QStringList &args)
{
    // A failure becomes an empty string, with the warning already logged by run(). Trimming drops
    // the last newline, so a single value compares equal to a plain literal.
    return run(tool("ffprobe"), QStringList{"-v", "error"} + args + QStringList{path}).value_or(QString()).trimmed();
}

// The picture's form as ffprobe tells it: the stream's pixel format, colour
// tags and field order, the HDR data of the first frame, and every decoded
// frame's presentation time in seconds, sorted.
QString picture_form(const QString &path)
{
    // The capital V picks the first real video stream and passes over cover pictures. Key names
    // stay in the output so that a mismatch shows which property changed.
    const QString stream = probe(path, {"-select_streams", "V:0", "-show_entries",
                                        "stream=pix_fmt,color_transfer,color_primaries,color_space,field_order",
                                        "-of", "compact=nk=0"});
    // The interval "%+#1" stops after one packet from the start, which is enough to get the first
    // frame and its HDR data without decoding the clip.
    const QString hdr = probe(path, {"-select_streams", "V:0", "-read_intervals", "%+#1", "-show_entries",
                                     "frame=side_data_list", "-show_frames", "-of", "compact"});
    QStringList hdr_data;
    // The compact output parts fields with "|" and frames with a newline, so the split takes both.
    // Only the mastering and light level fields are kept; other side data may rightly differ
    // between two encodes.
    for (const QString &field : hdr.split(QRegularExpression(QStringLiteral("[|\\n]"))))
        if (field.contains(QLatin1String("luminance")) || field.contains(QLatin1String("max_")) ||
            field.contains(QLatin1String("red_x")))
            hdr_data.append(field);
    // Decoded frames' times: a program stream may leave a packet without a
    // time of its own, depending on how the muxer cut the frames up.
    // A frame's line may go on with fields of its side data: the time is
    // the first field.
    QStringList times;
    for (const QString &line : probe(path, {"-select_streams", "V:0", "-show_entries",
                                            "frame=best_effort_timestamp_time", "-of", "csv=p=0"})
                                   .split('\n', Qt::SkipEmptyParts))
        if (const QString time = line.section(QLatin1Char(','), 0, 0).trimmed(); !time.isEmpty())
            times.append(time);
    // Times are compared as numbers, since as text "10.0" would sort before "9.0". Sorting also
    // makes the result independent of the order in which the frames are printed.
    std::stable_sort(times.begin(), times.end(),
                     [](const QString &a, const QString &b) { return a.toDouble() < b.toDouble(); });
    // The count stands beside the times so that a dropped or doubled frame is plain to see in a
    // failed comparison.
    return stream + "\nHDR " + hdr_data.join(' ') + QStringLiteral("\n%1 frames: ").arg(times.size()) + times.join(' ');
}

// One line per stream (its type) and per chapter (its times and title).
QString streams_and_chapters(const QString &path)
{
    // No stream is selected here, so sound and subtitle streams are listed too, and losing one
    // changes the text.
    QStringList lines = probe(path, {"-show_chapters", "-show_entries", "stream=codec_type", "-of", "compact"})
                            .split('\n', Qt::SkipEmptyParts);
    // A stream with side data, such as a rotation, can carry this marker. The re-encode may turn
    // the pixels and drop the rotation, which must not count as a changed stream.
    for (QString &line : lines)
        line.remove(QStringLiteral("|side_data|"));
    return lines.join('\n');
}

// The size of the picture as players show it: the coded size, turned by the
// rotation of the track.
QString displayed_size(const QString &path)
{
    // Without keys the values come one per line: width, height and, when the track has one, the
    // rotation.
    const QStringList v = probe(path, {"-select_streams", "V:0", "-show_entries",
                                       "stream=width,height:stream_side_data=rotation", "-of", "default=nw=1:nk=1"})
                              .split('\n', Qt::SkipEmptyParts);
    // Fewer than two values means that no picture size was read; the result is then empty.
    if (v.size() < 2)
        return QString();
    // Quarter turns are reported with either sign. For 320x240 and -90, 90 % 180 is 90 and the
    // result is "240x320"; 270 gives 90 as well, while 180 gives 0 and leaves the size as it is.
    const bool turned = v.size() > 2 && std::abs(v.at(2).toInt()) % 180 == 90;
    return turned ? v.at(1) + "x" + v.at(0) : v.at(0) + "x" + v.at(1);
}

// Decodes every stream to its end; the error lines, empty for a sound file.
QString decode_errors(const QString &path)
{
    QProcess p;
    // Only the error lines matter, so the frame counts go to the null device. Asking for them with
    // -count_frames is what makes ffprobe decode every frame.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(tool("ffprobe"), {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", path});
    p.waitForFinished(180000);
    // The suffix makes the result non-empty when ffprobe fails without a word, so comparing with
    // an empty string still catches it.
    return QString::fromLocal8Bit(p.readAllStandardError()).trimmed() + (p.exitCode() ? " (failed)" : "");
}

// Collects what the compressor logs, each line as its colour, a space and the text. The mutex
// allows the sink to be called from several threads.
struct LogLines {
    QMutex lock;
    QStringList lines;
    // The returned function holds a pointer to this object, so the object must outlive the
    // compressor that logs to it. The tests declare it first, which makes it the last to be
    // destroyed.
    std::function<void(const QString &, const QString &)> sink()
    {
        return [this](const QString &text, const QString &color) {
            QMutexLocker locker(&lock);
            lines.append(color + QLatin1Char(' ') + text);
        };
    }
};

// An unreadable file gives empty bytes, the same as an empty one.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A noisy clip with sound and a title and creation date, at a bitrate far above
// what the re-encode aims at.
const QStringList NOISY_CLIP{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,noise=alls=20:allf=t",
                             "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "2",
                             "-c:a", "aac", "-metadata", "title=Holiday", "-metadata",
                             "creation_time=2023-06-01T12:03:22Z"};

}  // namespace

// Each slot ending in _data fills the rows for the slot of the same name, which Qt Test runs once
// per row. Two tests send whole clips through VideoCompressor and compare the file before and
// after, and one expects it to refuse; the last two call the ffprobe reader and the metadata carry
// directly.
class VideoFaithfulTest : public QObject {
    Q_OBJECT
    // The encoder cache file lands in a HOME of the test's own.
    tidyfold::testing::TempHome m_home;

private Q_SLOTS:
    // Every global tag of the source is in the re-encode, read by exiftool.
    void global_metadata_comes_through_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("extras");  // with chapters, a subtitle track and a rotation
        const QStringList keys{"-Keys:Make=Apple", "-Keys:Model=iPhone 12",
                               "-Keys:CreationDate=2023:06:01 14:03:22+02:00",
                               "-Keys:GPSCoordinates=48.8584 N, 2.2945 E, 35"};
        // The two Subject values build one list tag, so both words must come through on the same
        // line.
        const QStringList xmp_and_user_data{"-XMP-xmp:Rating=4", "-XMP-dc:Subject=beach", "-XMP-dc:Subject=sunset",
                                            "-UserData:Make=Apple", "-UserData:Model=iPhone 12"};
        QTest::newRow("mov: QuickTime Keys of a phone") << "clip.mov" << keys << false;
        QTest::newRow("mov: XMP and user data") << "clip.mov" << xmp_and_user_data << false;
        QTest::newRow("mp4: QuickTime Keys") << "clip.mp4" << keys << false;
        // The capital suffix also checks that the container is recognised whatever the case of its
        // name. The rotation is written into the track by exiftool, so the coded picture stays
        // 320x240 and is shown as 240x320.
        QTest::newRow("mp4: ©xyz location, XMP and user data, chapters, subtitles, rotation")
            << "Clip.MP4"
            << (xmp_and_user_data + QStringList{"-UserData:GPSCoordinates=48.8584 N, 2.2945 E", "-Rotation=90"})
            << true;
    }
    void global_metadata_comes_through()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tags);
        QFETCH(bool, extras);
        if (!have_ffmpeg())
            QSKIP("ffmpeg and ffprobe are not installed");
        if (tool("exiftool").isEmpty())
            QSKIP("exiftool is not installed (Debian package libimage-exiftool-perl)");
        QTemporaryDir dir;
        const QString video = dir.filePath(name);
        QStringList make = NOISY_CLIP;
        if (extras) {
            const QString chapters = dir.filePath("chapters.txt");
            const QString subtitles = dir.filePath("subtitles.srt");
            QFile c(chapters), t(subtitles);
            QVERIFY(c.open(QIODevice::WriteOnly) && t.open(QIODevice::WriteOnly));
            // Times are in milliseconds by the time base, so the two chapters of one second each
            // cover the two-second clip.
            c.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
            t.write("1\n00:00:00,000 --> 00:00:01,500\nHello\n");
            // Closing writes out what QFile still buffers; ffmpeg would otherwise read files that
            // are empty or cut short.
            c.close();
            t.close();
            // The first eight arguments of NOISY_CLIP are its two inputs, numbers 0 and 1. The new
            // inputs must follow them directly, as numbers 2 (chapters) and 3 (subtitles), because
            // the options after mid(8) belong to the output. Once one -map is given ffmpeg picks
            // no streams by itself, so picture, sound and subtitles are each named.
            make = make.mid(0, 8) + QStringList{"-i", chapters, "-i", subtitles, "-map", "0", "-map", "1", "-map",
                                                "3", "-map_chapters", "2", "-c:s", "mov_text"}
                   + make.mid(8);
        }
        QVERIFY(make_video(video, make));
        QVERIFY(exiftool_write(video, tags));
        const QStringList before = global_tags(video);
        // The loop below would pass on an empty list, so this proves that exiftool read the tags.
        // It is a lower bound: the two subjects share a line, while the clip's own title and date
        // may add some.
        QVERIFY2(before.size() >= tags.size(), qPrintable(before.join('\n')));
        // The compressor puts its result at the same path, so everything to be compared has to be
        // read before it runs.
        const QString streams = streams_and_chapters(video);
        const QString shown = displayed_size(video);
        // Makes sure the extras really are in the source; otherwise their loss could not be
        // noticed afterwards.
        QVERIFY(!extras || (shown == QLatin1String("240x320") && streams.contains("title=Two")
                            && streams.contains("subtitle")));

        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        QVERIFY2(compressor._compress_video_with_ffmpeg(video), qPrintable(log.lines.join('\n')));

        const QStringList after = global_tags(video);
        // The check goes one way only: the re-encode may have further tags, but every line of the
        // source must be there unchanged.
        for (const QString &line : before)
            QVERIFY2(after.contains(line), qPrintable("lost: " + line + "\nafter:\n" + after.join('\n')));
        // The title is read by ffprobe as well, so that it is seen by a second reader besides
        // exiftool.
        QCOMPARE(probe(video, {"-show_entries", "format_tags=title", "-of", "csv=p=0"}), QStringLiteral("Holiday"));
        QCOMPARE(streams_and_chapters(video), streams);
        QCOMPARE(displayed_size(video), shown);  // ffmpeg turns the pixels, or the rotation stays
        QCOMPARE(decode_errors(video), QString());  // the moved chunk offsets still point at the samples
    }

    // The picture of the re-encode has the source's form, frame for frame.
    void picture_keeps_its_form_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QString>("codec");  // of the re-encode
        // A phone's variable frame rate: 50 of 90 frames, then irregular times.
        QTest::newRow("variable frame rate") << "vfr.mp4"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3,noise=alls=20:allf=t",
                           "-vf", "select='lt(n\\,30)+not(mod(n\\,3))'", "-fps_mode", "vfr", "-c:v", "libx264",
                           "-qp", "4", "-preset", "ultrafast"}
            << "h264";
        // In ticks of 1/90000 s a frame at 30 per second lasts 3000, and mod(N,7)*400 adds up to
        // 2400. The usual step is thus 3400, but frame 6 comes at 20400 and frame 7 at 21000, only
        // 600 apart. The delay stays under one frame, so times always rise. The encoder time base
        // and the track timescale keep these ticks from being rounded.
        QTest::newRow("irregular timestamps at 1/90000") << "jitter.mov"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2,noise=alls=20:allf=t",
                           "-vf", "settb=1/90000,setpts='N*3000+mod(N\\,7)*400'", "-fps_mode", "passthrough",
                           "-enc_time_base", "1/90000", "-video_track_timescale", "90000", "-c:v", "libx264",
                           "-qp", "4", "-preset", "ultrafast"}
            << "h264";
        // The colours are set twice, in the x265 bitstream and through ffmpeg's own options. In
        // master-display the coordinates are in units of 1/50000 and the luminance in units of
        // 1/10000 cd/m², so L(10000000,1) means 1000 and 0.0001 cd/m².
        const QStringList hdr10{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,noise=alls=20:allf=t",
                                "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                "log-level=error:qp=4:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
                                "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
                                "max-cll=1000,400",
                                "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"};
        QTest::newRow("10-bit HDR10 HEVC, mp4") << "hdr.mp4" << (hdr10 + QStringList{"-tag:v", "hvc1"}) << "hevc";
        QTest::newRow("10-bit HDR10 HEVC, mkv") << "hdr.mkv" << hdr10 << "hevc";
        // The source is H.264, yet HEVC is expected: here the 10-bit form has to survive, not the
        // codec.
        QTest::newRow("10-bit HLG H.264, mov") << "hlg.mov"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,noise=alls=20:allf=t",
                           "-pix_fmt", "yuv420p10le", "-c:v", "libx264", "-qp", "4", "-preset", "ultrafast",
                           "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}
            << "hevc";
        // The interlace filter weaves two frames into one, so 100 frames at 50 per second become
        // 50 interlaced ones at 25. A single arg() call fills both places of %1, which keeps the
        // scan order and the field flag in step.
        const QString fields = QStringLiteral("testsrc2=size=320x240:rate=50:duration=2,noise=alls=20:allf=t,"
                                              "interlace=scan=%1,setfield=%1");
        QTest::newRow("interlaced, top field first, mp4") << "tff.mp4"
            << QStringList{"-f", "lavfi", "-i", fields.arg("tff"), "-c:v", "libx264", "-qp", "4", "-preset",
                           "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "tff=1", "-field_order", "tt"}
            << "h264";
        QTest::newRow("interlaced, bottom field first, mkv") << "bff.mkv"
            << QStringList{"-f", "lavfi", "-i", fields.arg("bff"), "-c:v", "libx264", "-qp", "4", "-preset",
                           "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "bff=1", "-field_order", "bb"}
            << "h264";
        // A program stream stays MPEG-2, so this row covers an encoder other than the H.264 and
        // HEVC ones.
        QTest::newRow("interlaced MPEG-2") << "tape.mpg"
            << QStringList{"-f", "lavfi", "-i", fields.arg("tff"), "-c:v", "mpeg2video", "-q:v", "2", "-flags",
                           "+ildct+ilme"}
            << "mpeg2video";
    }
    void picture_keeps_its_form()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, make);
        QFETCH(QString, codec);
        if (!have_ffmpeg())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(name);
        QVERIFY(make_video(video, make));
        const QString before = picture_form(video);

        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        QVERIFY2(compressor._compress_video_with_ffmpeg(video), qPrintable(log.lines.join('\n') + "\n" + before));

        // One string holds pixel format, colour tags, field order, HDR data and all frame times,
        // so a change in any of them fails here.
        QCOMPARE(picture_form(video), before);
        QCOMPARE(probe(video, {"-select_streams", "V:0", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1"}),
                 codec);
        // Apple's players want HEVC in MP4 and MOV tagged hvc1, not hev1. Matroska names its
        // codecs in another way, so the mkv row is left out.
        if (codec == QLatin1String("hevc") && !name.endsWith(QLatin1String(".mkv")))
            QCOMPARE(probe(video, {"-select_streams", "V:0", "-show_entries", "stream=codec_tag_string", "-of",
                                   "default=nw=1:nk=1"}),
                     QStringLiteral("hvc1"));
        QCOMPARE(decode_errors(video), QString());
    }

    // A picture that no encoder here keeps stays as it is, with the reason logged.
    void picture_no_plan_keeps_stays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QString>("reason");
        QTest::newRow("10-bit in AVI, which takes no HEVC") << "deep.avi"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1,noise=alls=20:allf=t",
                           "-pix_fmt", "yuv420p10le", "-c:v", "libx264", "-qp", "4", "-preset", "ultrafast"}
            << "no encoder here keeps its 10-bit picture.";
        QTest::newRow("16-bit lossless") << "deep16.mkv"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1,noise=alls=20:allf=t",
                           "-pix_fmt", "yuv420p16le", "-c:v", "ffv1"}
            << "no encoder here keeps its 16-bit yuv420p16le picture.";
        QTest::newRow("interlaced in FLV, whose encoder codes frames whole") << "fields.flv"
            << QStringList{"-f", "lavfi", "-i",
                           "testsrc2=size=320x240:rate=50:duration=1,noise=alls=20:allf=t,interlace,setfield=tff",
                           "-c:v", "libx264", "-qp", "4", "-preset", "ultrafast", "-flags", "+ildct+ilme"}
            << "no encoder here keeps its interlaced picture.";
    }
    void picture_no_plan_keeps_stays()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, make);
        QFETCH(QString, reason);
        if (!have_ffmpeg())
            QSKIP("ffmpeg and ffprobe are not installed");
        QTemporaryDir dir;
        const QString video = dir.filePath(name);
        QVERIFY(make_video(video, make));
        // The bytes are kept, not just the size or date, to prove that a refused video is not
        // touched at all.
        const QByteArray bytes = read_all(video);
        LogLines log;
        VideoCompressor compressor({{}, log.sink(), nullptr, nullptr, 250});
        QVERIFY(!compressor._compress_video_with_ffmpeg(video));
        QCOMPARE(read_all(video), bytes);
        // Comparing the whole list also proves that nothing else was logged. The first word is the
        // colour that LogLines puts before the text.
        QCOMPARE(log.lines, QStringList{"#5D4037 Video compression skipped for " + name + ": " + reason});
        // Listing hidden files too brings to light any temporary output left in the directory.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // What ffprobe reports becomes the encoder's notation.
    void picture_form_is_read_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("deep_pix_fmt");
        QTest::addColumn<QString>("mastering");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("cannot_keep");
        // %1 takes the pixel format and %2 the entries of the side data list; an empty %2 gives a
        // frame without HDR data.
        const QString stream = R"({"streams":[{"codec_type":"video","pix_fmt":"%1","field_order":"progressive"}],)"
                               R"("frames":[{"side_data_list":[%2]}]})";
        const QString mastering = R"({"side_data_type":"Mastering display metadata","red_x":"34000/50000",)"
                                  R"("red_y":"16000/50000","green_x":"13250/50000","green_y":"34500/50000",)"
                                  R"("blue_x":"7500/50000","blue_y":"3000/50000","white_point_x":"15635/50000",)"
                                  R"("white_point_y":"16450/50000","min_luminance":"50/10000",)"
                                  R"("max_luminance":"1000/1"},)"
                                  R"({"side_data_type":"Content light level metadata","max_content":1000,)"
                                  R"("max_average":400})";
        // p010le is the semi-planar layout of 10-bit 4:2:0, so the planar yuv420p10le is expected.
        // The fractions become whole units: red_x 34000/50000 gives 34000, max_luminance 1000/1
        // gives 1000 * 10000 = 10000000, and min_luminance 50/10000 gives 50. The primaries are
        // written in the order green, blue, red.
        QTest::newRow("HDR10 in a hardware decoder's format")
            << stream.arg("p010le", mastering) << "yuv420p10le"
            << "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)" << "1000,400" << "";
        // The byte order is not part of the form: big-endian input is expected as the
        // little-endian format of the same depth and sampling.
        QTest::newRow("12-bit 4:2:2") << stream.arg("yuv422p12be", "") << "yuv422p12le" << "" << "" << "";
        // An 8-bit picture leaves the deep format empty, also in the full-range yuvj420p.
        QTest::newRow("8-bit") << stream.arg("yuvj420p", "") << "" << "" << "" << "";
        QTest::newRow("Dolby Vision")
            << stream.arg("yuv420p10le", R"({"side_data_type":"Dolby Vision RPU Data"})") << "yuv420p10le" << ""
            << "" << "its Dolby Vision data cannot be carried into a re-encode.";
        // The raw string needs the delimiter x because its text has a bracket followed by a quote,
        // which would end a plain one.
        QTest::newRow("HDR10+")
            << stream.arg("yuv420p10le", R"x({"side_data_type":"HDR Dynamic Metadata SMPTE2094-40 (HDR10+)"})x")
            << "yuv420p10le" << "" << "" << "its HDR10+ data cannot be carried into a re-encode.";
    }
    void picture_form_is_read()
    {
        QFETCH(QString, json);
        QFETCH(QString, deep_pix_fmt);
        QFETCH(QString, mastering);
        QFETCH(QString, light);
        QFETCH(QString, cannot_keep);
        // Only text is parsed here, so this test needs no ffmpeg and is not skipped without it.
        const auto form = _parse_video_picture_form(json);
        QVERIFY(form);
        QCOMPARE(form->deep_pix_fmt, deep_pix_fmt);
        QCOMPARE(form->mastering_display, mastering);
        QCOMPARE(form->content_light, light);
        QCOMPARE(form->cannot_keep, cannot_keep);
        QVERIFY(!form->interlaced());
    }

    // Source files whose boxes do not hold together are never rewritten from;
    // a re-encoding with its movie box at the end gets the metadata too.
    void metadata_carry_checks_the_boxes_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("carried");
        QTest::newRow("sound source, movie box at the end of the re-encoding") << "" << true;
        QTest::newRow("bytes that are no box after the source's last box") << "padding" << true;
        QTest::newRow("movie box size beyond the file's end") << "moov size" << false;
        QTest::newRow("user data item larger than the user data") << "udta item" << false;
    }
    void metadata_carry_checks_the_boxes()
    {
        QFETCH(QString, damage);
        QFETCH(bool, carried);
        if (!have_ffmpeg())
            QSKIP("ffmpeg and ffprobe are not installed");
        if (tool("exiftool").isEmpty())
            QSKIP("exiftool is not installed (Debian package libimage-exiftool-perl)");
        QTemporaryDir dir;
        const QString source = dir.filePath("source.mov");
        const QString encoded = dir.filePath("encoded.mov");
        const QStringList clip{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg4"};
        // The movie box is placed ahead of the media data, so the plain search for "moov" below
        // meets the box before any media bytes that happen to spell the same.
        QVERIFY(make_video(source, clip + QStringList{"-movflags", "+faststart"}));
        QVERIFY(exiftool_write(source, {"-Keys:Make=Apple", "-UserData:Make=Apple", "-XMP-xmp:Rating=3"}));
        QVERIFY(make_video(encoded, clip));  // no faststart: the movie box comes last
        QByteArray bytes = read_all(source);
        // A box starts with its four-byte size, followed by the type, hence the step back by 4.
        // When "moov" is missing, the result is -5 and the next check fails.
        const qsizetype moov = bytes.indexOf("moov") - 4;
        QVERIFY(moov > 0);
        // The box starts at moov, which is above 0; given the size of the whole file, it ends
        // exactly moov bytes past the file's end.
        if (damage == QLatin1String("moov size"))
            qToBigEndian<quint32>(quint32(bytes.size()), bytes.data() + moov);
        if (damage == QLatin1String("udta item")) {
            // The first item's size field comes right after the type "udta". A search that finds
            // nothing gives -1 + 4 = 3, which the check against 4 catches.
            const qsizetype item = bytes.indexOf("udta", moov) + 4;
            QVERIFY(item > 4);
            qToBigEndian<quint32>(0x7fffffffu, bytes.data() + item);
        }
        // Read as a box header, these bytes would claim a size of 0xffffffff. They follow the last
        // real box, and the row expects the carry to succeed in spite of them.
        if (damage == QLatin1String("padding"))
            bytes.append(QByteArray(20, '\xff'));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The damaged bytes must be on disk before the carry opens the source by its path.
        file.close();
        const QByteArray encoded_before = read_all(encoded);

        QString error;
        QCOMPARE(_carry_quicktime_metadata(source, encoded, &error), carried);
        // A refusal has to give a reason, leave the re-encoding byte for byte as it was and add no
        // third file to the directory.
        if (!carried) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(read_all(encoded), encoded_before);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
            return;
        }
        // One tag from each of the three places is looked for: Keys, user data and XMP.
        const QStringList tags = global_tags(encoded);
        for (const char *line : {"[Keys] Make : Apple", "[UserData] Make : Apple", "[XMP-xmp] Rating : 3"})
            QVERIFY2(tags.contains(QString::fromLatin1(line)), qPrintable(tags.join('\n')));
        QCOMPARE(decode_errors(encoded), QString());
    }
};

TIDYFOLD_TEST_CLASS(VideoFaithfulTest);
#include "test_video_faithful.moc"
