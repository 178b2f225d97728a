/*
 * Gathers evidence on whether a video source is intact and whether its re-encode is complete.
 * ffprobe's JSON becomes a VideoStreamSummary, and ffmpeg's coloured log becomes an FfmpegRunLog;
 * the damage checks compare these with each other, with the summary of the output, or with a
 * framecrc listing of packet times. Each damage check returns a sentence starting "it is damaged",
 * or empty text when it finds nothing, so empty text means no evidence rather than proof of
 * health. The log reader tells source faults from output faults by colour, so ffmpeg has to run
 * with the environment that _set_ffmpeg_message_environment prepares. Two small parsers read MP4
 * boxes and the AVI index straight from the file, for facts the tools' output does not supply
 * here.
 */
#include "compress/video_damage.h"

#include "compress/ffmpeg_tools.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tidyfold {

namespace {

// Gives nothing for text that is no number and for zero, negative or infinite values, so callers
// can take a present duration as usable for comparing.
std::optional<double> positive_seconds(const std::string &text)
{
    bool ok = false;
    const double d = QString::fromStdString(text).toDouble(&ok);
    if (ok && std::isfinite(d) && d > 0)
        return d;
    return std::nullopt;
}

// A Matroska stream's DURATION tag, "HH:MM:SS.fraction".
std::optional<double> tag_seconds(const std::string &text)
{
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok_h = false, ok_m = false, ok_s = false;
    // "00:01:30.5" gives 0 * 3600 + 1 * 60 + 30.5 = 90.5 seconds. The three flags are checked
    // afterwards, since a part that does not parse counts as 0 in the sum.
    const double seconds = parts[0].toDouble(&ok_h) * 3600 + parts[1].toDouble(&ok_m) * 60 + parts[2].toDouble(&ok_s);
    if (ok_h && ok_m && ok_s && std::isfinite(seconds) && seconds > 0)
        return seconds;
    return std::nullopt;
}

// How far two durations may differ: half a second or one percent, whichever
// is larger.
double duration_tolerance(double seconds) { return std::max(0.5, seconds * 0.01); }

// Where a message of ffmpeg came from, by the colour of its context prefix
// (libavutil colours it by the class's category).
enum class Speaker { None, Source, Output, Unknown };

Speaker speaker_of_colour(const QString &code)
{
    if (code == QLatin1String("0;35") || code == QLatin1String("0;36"))
        return Speaker::Source;  // demuxer, decoder
    if (code == QLatin1String("1;35") || code == QLatin1String("1;36"))
        return Speaker::Output;  // muxer, encoder
    // A colour outside the four known ones is kept apart from None: the log reader counts Unknown
    // as a fault of the source, whatever the message says.
    return Speaker::Unknown;
}

// ffmpeg's own messages (without a context) about writing its output, with
// the system's reason after the last colon where it gives one.
const QRegularExpression &output_failure_message()
{
    // The last group holds no colon and runs to the end of the line, so it captures just the
    // reason: "Error writing trailer of out.tmp: No space left on device" yields "No space left on
    // device".
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:av_interleaved_write_frame\\(\\)|Error writing trailer of .+|Error closing file .+"
        "|Error submitting a packet to the muxer|Error muxing a packet[^:]*): ([^:]+)$"));
    return pattern;
}

// A guess by wording, for messages that carry no context prefix and so no colour to judge by.
// "decoder" and "decoding" do not match, because the pattern asks for "encoder" and "encoding".
bool is_output_message(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("output (?:file|stream)|write|writing|muxer|muxing|encoder|encoding"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

}  // namespace

// Reads the container and its streams with one ffprobe call. An answer that is empty or not a JSON
// object gives nothing; a single missing or unusable field merely leaves its member unset, and the
// checks that need it then skip that stream or, for the whole file's duration, refuse the output.
std::optional<VideoStreamSummary> _probe_video_streams(const QString &ffprobe_path, const QString &path)
{
    const QString text = _ffprobe_value(
        ffprobe_path,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=format_name,duration:stream=index,codec_type,nb_frames,duration"
                        ":stream_disposition=attached_pic:stream_tags=duration"),
         QStringLiteral("-of"), QStringLiteral("json"), path});
    if (text.isEmpty())
        return std::nullopt;
    // With exceptions switched off, malformed JSON comes back as a discarded value, which the
    // is_object test below turns away.
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    VideoStreamSummary summary;
    if (json.contains("format") && json["format"].is_object()) {
        const auto &format = json["format"];
        if (format.contains("format_name") && format["format_name"].is_string())
            summary.format_name = QString::fromStdString(format["format_name"].get<std::string>());
        if (format.contains("duration") && format["duration"].is_string())
            summary.duration = positive_seconds(format["duration"].get<std::string>());
    }
    // ffprobe may name several formats in one comma-separated text, so whole names are compared.
    // The file's own index is read just for AVI; other formats get an empty map and their frame
    // counts stay as listed.
    const bool avi = summary.format_name.split(QLatin1Char(',')).contains(QLatin1String("avi"));
    const std::map<int, qint64> empty_chunks = avi ? _avi_empty_chunks(path) : std::map<int, qint64>();
    if (json.contains("streams") && json["streams"].is_array()) {
        for (const auto &stream : json["streams"]) {
            if (!stream.is_object())
                continue;
            VideoStreamInfo info;
            if (stream.contains("index") && stream["index"].is_number_integer())
                info.index = stream["index"].get<int>();
            info.type = QString::fromStdString(stream.value("codec_type", std::string()));
            if (stream.contains("disposition") && stream["disposition"].is_object())
                info.cover = stream["disposition"].value("attached_pic", 0) == 1;
            if (stream.contains("nb_frames") && stream["nb_frames"].is_string()) {
                bool ok = false;
                qint64 frames = QString::fromStdString(stream["nb_frames"].get<std::string>()).toLongLong(&ok);
                // Zero-length AVI chunks are taken off the listed count, because
                // _video_damage_in_run compares it with the packets ffmpeg read. With 300 listed
                // and 4 empty chunks, 296 are expected. A count that does not parse, or drops to
                // zero or below, is left unset.
                const auto empty = empty_chunks.find(info.index);
                if (empty != empty_chunks.end())
                    frames -= empty->second;
                if (ok && frames > 0)
                    info.frames = frames;
            }
            if (stream.contains("duration") && stream["duration"].is_string())
                info.duration = positive_seconds(stream["duration"].get<std::string>());
            // The tag is a fallback for streams without a duration of their own. Its key is
            // compared without regard to case, and its clock format needs tag_seconds rather than
            // positive_seconds.
            if (!info.duration && stream.contains("tags") && stream["tags"].is_object())
                for (const auto &[key, value] : stream["tags"].items())
                    if (QString::fromStdString(key).compare(QLatin1String("duration"), Qt::CaseInsensitive) == 0
                        && value.is_string())
                        info.duration = tag_seconds(value.get<std::string>());
            // Data streams stay in the list but out of this count, which _video_output_is_whole
            // compares between source and output.
            if (info.type != QLatin1String("data"))
                ++summary.kept_streams;
            summary.streams.push_back(info);
        }
    }
    return summary;
}

// Counts positions among video streams, not container indexes. For a video, an audio track and a
// cover the result is [1], although the cover's index is 2.
QList<int> _video_cover_positions(const VideoStreamSummary &summary)
{
    QList<int> covers;
    int position = 0;
    for (const VideoStreamInfo &stream : summary.streams) {
        if (stream.type != QLatin1String("video"))
            continue;
        if (stream.cover)
            covers.append(position);
        // Covers advance the position too, since they are video streams themselves.
        ++position;
    }
    return covers;
}

// Expects the extension in lower case with its dot. An extension outside the list gives false, as
// does a format name that does not fit.
bool _video_content_matches_extension(const QString &format_name, const QString &ext)
{
    const QStringList names = format_name.split(QLatin1Char(','));
    auto has = [&](const char *name) { return names.contains(QLatin1String(name)); };
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mov"))
        return has("mov") || has("mp4");
    if (ext == QLatin1String(".mkv") || ext == QLatin1String(".webm"))
        return has("matroska") || has("webm");
    if (ext == QLatin1String(".avi"))
        return has("avi");
    if (ext == QLatin1String(".wmv"))
        return has("asf");
    if (ext == QLatin1String(".flv"))
        return has("flv");
    if (ext == QLatin1String(".mpg") || ext == QLatin1String(".mpeg"))
        return has("mpeg") || has("mpegvideo") || has("mpegts");
    return false;
}

// Walks the top-level boxes in search of "moov". A text comes back only if the file starts with a
// known box and the walk ends without meeting one; a file that cannot be opened or read, or that
// starts otherwise, gives empty text, because the missing box would then prove nothing.
QString _damage_in_unreadable_source(const QString &path, const QString &ext)
{
    if (ext != QLatin1String(".mp4") && ext != QLatin1String(".mov"))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The top-level boxes as far as they fit in the file: an MP4 or QuickTime
    // file begins with one of these, and keeps its tables in the movie box.
    static const QList<QByteArray> leading{"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
    const qint64 size = file.size();
    qint64 at = 0;
    bool first = true;
    while (at + 8 <= size) {
        if (!file.seek(at))
            return QString();
        // Sixteen bytes cover the usual 8-byte header and the 64-bit length that may follow it.
        // Near the end of the file fewer arrive, and 8 are enough for an ordinary box.
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            return QString();
        const QByteArray type = head.mid(4, 4);
        if (first && !leading.contains(type))
            return QString();
        first = false;
        if (type == "moov")
            return QString();  // it has its tables: some other fault
        // Lengths are big-endian and include the header. The value 1 means that the real length is
        // in the next 8 bytes, and 0 means that the box runs to the end of the file, so nothing
        // can follow it.
        quint64 length = qFromBigEndian<quint32>(head.constData());
        if (length == 1 && head.size() == 16)
            length = qFromBigEndian<quint64>(head.constData() + 8);
        else if (length == 0)
            break;  // to the end of the file
        // A length below 8 cannot even hold the header; a zero from the 64-bit field would keep
        // the loop at the same place forever.
        if (length < 8)
            break;
        // The length is capped at the file size so that a huge 64-bit value cannot turn negative
        // in the cast. In a cut recording with a 32-byte "ftyp" and an "mdat" longer than the
        // file, the position passes the end, the loop stops and the damage is reported.
        at += qint64(std::min<quint64>(length, quint64(size)));
    }
    // Still set when the file is too short for even one box header, which says nothing about a
    // movie box.
    if (first)
        return QString();
    return QStringLiteral("it is damaged: its movie box (the index of its frames) is missing, "
                          "as in a recording that was cut short.");
}

// Counts, per stream number, the index entries whose chunk has no data. The map is empty when the
// file cannot be read, is not an AVI, or has no "idx1" chunk in its first RIFF part, and the
// listed frame counts then stand uncorrected.
std::map<int, qint64> _avi_empty_chunks(const QString &path)
{
    std::map<int, qint64> empty;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return empty;
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "AVI ")
        return empty;
    // The RIFF size leaves out its own first 8 bytes, hence the 8 added here. The file size caps
    // it for a file that ends early.
    const qint64 end = std::min<qint64>(file.size(), 8 + qint64(qFromLittleEndian<quint32>(riff.constData() + 4)));
    for (qint64 at = 12; at + 8 <= end;) {
        if (!file.seek(at))
            break;
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            break;
        const qint64 length = qFromLittleEndian<quint32>(head.constData() + 4);
        if (head.startsWith("idx1")) {
            // The read is limited to 256 MiB, so a corrupt length cannot ask for more memory than
            // that; entries past the limit are not counted.
            const QByteArray index = file.read(std::min<qint64>(length, qint64(256) << 20));
            // An entry is 16 bytes: chunk id, flags, offset and length, 4 bytes each. The id
            // begins with the stream number, so "01wb" with length 0 adds one to stream 1. Ids
            // that do not begin with a number are passed over.
            for (qsizetype entry = 0; entry + 16 <= index.size(); entry += 16) {
                bool ok = false;
                const int stream = QString::fromLatin1(index.mid(entry, 2)).toInt(&ok);
                if (ok && qFromLittleEndian<quint32>(index.constData() + entry + 12) == 0)
                    ++empty[stream];
            }
            break;
        }
        // Chunks are padded to an even length, and the padding is not part of the stored length: 5
        // bytes of data move the position by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return empty;
}

// _read_ffmpeg_run_log needs the colours to tell who spoke, and ffmpeg leaves them out when its
// error output is not a terminal. The removed variables would switch colour off or select codes
// that speaker_of_colour does not know.
void _set_ffmpeg_message_environment(QProcessEnvironment &environment)
{
    for (const char *name : {"NO_COLOR", "AV_LOG_FORCE_NOCOLOR", "AV_LOG_FORCE_256COLOR"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("AV_LOG_FORCE_COLOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));  // 16 colours
}

// Goes through the log line by line and keeps the first error, the first error blamed on the
// source, the first reason for a failed write, the packets read per stream and the last line that
// is not empty.
FfmpegRunLog _read_ffmpeg_run_log(const QString &text)
{
    // Progress lines end in a carriage return alone, so splitting at line feeds only would glue
    // them to the message that follows.
    static const QRegularExpression line_break(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression colour(QStringLiteral("\\x1b\\[([0-9;]*)m"));
    // A context prefix with the colour that comes before it.
    static const QRegularExpression prefix_colour(QStringLiteral("^(?:\\x1b\\[0m)?\\x1b\\[([0-9;]*)m\\["));
    // "[h264 @ 0x55d0c0] [error] message" or "[error] message".
    static const QRegularExpression error_line(
        QStringLiteral("^(\\[[^\\]]*\\] )?\\[(?:error|fatal|panic)\\] ?(.*)$"));
    static const QRegularExpression level_tag(QStringLiteral("^(?:\\[[^\\]]*\\] )?\\[[a-z]+\\] ?"));
    static const QRegularExpression packets(
        QStringLiteral("Input stream #0:(\\d+) \\([^)]*\\): (\\d+) packets read"));
    FfmpegRunLog log;
    for (const QString &raw : text.split(line_break, Qt::SkipEmptyParts)) {
        // The colour has to be taken from the raw line, since the next step strips the escape
        // codes that error_line could not match through.
        const auto coloured = prefix_colour.match(raw);
        const QString line = QString(raw).remove(colour).trimmed();
        if (line.isEmpty())
            continue;
        const auto error = error_line.match(line);
        if (error.hasMatch()) {
            const QString message = error.captured(2).trimmed();
            if (log.first_error.isEmpty())
                log.first_error = message;
            // None means that the message has no context prefix. A prefix without a recognisable
            // colour becomes Unknown instead.
            Speaker speaker = Speaker::None;
            if (error.capturedLength(1) > 0)
                speaker = coloured.hasMatch() ? speaker_of_colour(coloured.captured(1)) : Speaker::Unknown;
            const auto failure = output_failure_message().match(message);
            if (speaker == Speaker::None && failure.hasMatch() && log.output_failure.isEmpty())
                log.output_failure = failure.captured(1).trimmed();
            // Doubt counts against the source: an Unknown speaker is blamed on it, and a message
            // without context is too unless its wording points to the output. An encoder's error
            // is left out here but can still become first_error.
            const bool about_source = speaker == Speaker::Source || speaker == Speaker::Unknown
                                      || (speaker == Speaker::None && !is_output_message(message));
            if (about_source && log.first_source_error.isEmpty())
                log.first_source_error = message;
        }
        // "Input stream #0:1 (audio): 500 packets read" stores 500 under stream 1. If a stream is
        // reported again, the later count replaces the earlier one.
        const auto counted = packets.match(line);
        if (counted.hasMatch())
            log.packets_read[counted.captured(1).toInt()] = counted.captured(2).toLongLong();
        log.last_line = QString(line).remove(level_tag).trimmed();
    }
    return log;
}

// Judges the source by what ffmpeg said and counted while reading it. A reported source error
// comes before the frame counts, as it names the fault itself.
QString _video_damage_in_run(const VideoStreamSummary &source, const FfmpegRunLog &run)
{
    if (!run.first_source_error.isEmpty())
        return QStringLiteral("it is damaged: ffmpeg reports \"%1\".").arg(run.first_source_error);
    // An edit list may hide frames from the decoder, but every listed packet
    // is still read.
    for (const VideoStreamInfo &stream : source.streams) {
        // Covers and streams without a listed frame count offer nothing to compare.
        if (stream.type != QLatin1String("video") || stream.cover || !stream.frames)
            continue;
        const auto read = run.packets_read.find(stream.index);
        // Only a shortfall counts as damage; reading more packets than listed does not. A stream
        // for which the log has no count is not judged.
        if (read != run.packets_read.end() && read->second < *stream.frames)
            return QStringLiteral("it is damaged: ffmpeg read %1 of the %2 frames its container lists.")
                .arg(read->second)
                .arg(*stream.frames);
    }
    return QString();
}

// Looks for gaps in the packet times of a framecrc listing. Each stream's usual step is the median
// distance between packets; only if nearly all distances agree with it is a larger jump taken as
// missing content. The first gap found, in order of stream index, makes the text.
QString _video_damage_in_timing(const QString &framecrc_text)
{
    struct Packet {
        qint64 time = 0;
        qint64 duration = 0;
    };
    struct Stream {
        double tick = 0;  // seconds per time-base unit
        QString type;
        std::vector<Packet> packets;
    };
    static const QRegularExpression time_base(QStringLiteral("^#tb (\\d+): (\\d+)/(\\d+)"));
    static const QRegularExpression media_type(QStringLiteral("^#media_type (\\d+): (\\w+)"));
    // This is the value ffmpeg uses for an absent timestamp, and framecrc prints it as a plain
    // number.
    constexpr qint64 NO_TIME = std::numeric_limits<qint64>::min();
    std::map<int, Stream> streams;
    for (const QStringView line : QStringView(framecrc_text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) {
            const QString header = line.toString();
            // "#tb 0: 1/25" gives a tick of 0.04 s. With a zero denominator the tick stays 0, and
            // the stream is skipped further down.
            if (const auto tb = time_base.match(header); tb.hasMatch() && tb.captured(3).toLongLong() > 0)
                streams[tb.captured(1).toInt()].tick = tb.captured(2).toDouble() / tb.captured(3).toDouble();
            else if (const auto mt = media_type.match(header); mt.hasMatch())
                streams[mt.captured(1).toInt()].type = mt.captured(2);
            continue;
        }
        // stream, dts, pts, duration, size, checksum[, flags]
        const QList<QStringView> fields = line.split(QLatin1Char(','));
        if (fields.size() < 5)
            continue;
        bool ok_stream = false, ok_dts = false, ok_pts = false, ok_duration = false;
        const int stream = fields[0].trimmed().toInt(&ok_stream);
        const qint64 dts = fields[1].trimmed().toLongLong(&ok_dts);
        const qint64 pts = fields[2].trimmed().toLongLong(&ok_pts);
        const qint64 duration = fields[3].trimmed().toLongLong(&ok_duration);
        if (!ok_stream || !ok_dts || !ok_pts || !ok_duration)
            continue;
        // Presentation time is preferred because gaps are judged as the viewer meets them; a
        // packet with neither time is dropped.
        const qint64 time = pts != NO_TIME ? pts : dts;
        if (time == NO_TIME)
            continue;
        streams[stream].packets.push_back({time, std::max<qint64>(0, duration)});
    }
    for (auto &[index, stream] : streams) {
        std::vector<Packet> &packets = stream.packets;
        if (packets.size() < 10 || stream.tick <= 0)
            continue;
        // Packets are listed in decoding order, where reordered frames make presentation times
        // jump back and forth. Sorting leaves only real distances.
        std::sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.time < b.time; });
        std::vector<qint64> steps;
        for (std::size_t i = 0; i + 1 < packets.size(); ++i)
            if (packets[i + 1].time > packets[i].time)
                steps.push_back(packets[i + 1].time - packets[i].time);
        // Packets that share a time add no step, so ten packets may still give too few steps for a
        // trustworthy median.
        if (steps.size() < 9)
            continue;
        // nth_element reorders its input, so it works on a copy. The median is used because a
        // single long gap would shift an average but hardly moves it.
        std::vector<qint64> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
        const double step = double(sorted[sorted.size() / 2]);
        // Timestamps rounded to the time base (milliseconds in some
        // containers) wobble by a unit or two.
        const double wobble = std::max(0.1 * step, 2.0);
        // With millisecond times and a step of 33, the wobble is 3.3, so steps of 33 and 34 both
        // count as regular. At least 90 percent must do so.
        const auto regular = std::count_if(steps.begin(), steps.end(),
                                           [&](qint64 s) { return std::fabs(double(s) - step) <= wobble; });
        if (double(regular) < 0.9 * double(steps.size()))
            continue;  // not a steady rate: frames come when they come
        for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
            const double jump = double(packets[i + 1].time - packets[i].time);
            // With a step of 40 ms the wobble is 4 and jumps up to 64 pass. A jump from 2000 to
            // 3000 after a 40 ms packet goes on: 2000 + 40 + 4 is below 3000, so 0.96 s are
            // reported missing, at 2.00 s if the stream starts at 0.
            if (jump <= 1.5 * step + wobble)
                continue;
            // A packet that lasts to the next one fills the stretch.
            const double filled = double(std::max<qint64>(packets[i].duration, qint64(step)));
            if (double(packets[i].time) + filled + wobble >= double(packets[i + 1].time))
                continue;
            const QString what = stream.type == QLatin1String("audio") ? QStringLiteral("sound")
                                                                        : QStringLiteral("picture");
            // The place is measured from the stream's earliest packet, so a stream that does not
            // start at time 0 still gives a position within its own content.
            return QStringLiteral("it is damaged: its %1 skips %2 s at %3 s, which no frame fills.")
                .arg(what)
                .arg((jump - filled) * stream.tick, 0, 'f', 2)
                .arg(double(packets[i].time - packets.front().time) * stream.tick, 0, 'f', 2);
        }
    }
    return QString();
}

// Reports a sound or picture stream that came out shorter than the source container says. Streams
// are paired by place, so the output has to hold the source's streams in their order without the
// data streams.
QString _video_damage_in_output(const VideoStreamSummary &source, const VideoStreamSummary &output)
{
    // Into a container of constant frame rate ffmpeg repeats the last picture
    // it decoded up to the stream's end, so there the frames read tell
    // instead. The output keeps the source's streams in order, less its data
    // streams.
    std::vector<const VideoStreamInfo *> kept;
    for (const VideoStreamInfo &stream : source.streams)
        if (stream.type != QLatin1String("data"))
            kept.push_back(&stream);
    // Stops at the shorter list; a differing number of streams is left to _video_output_is_whole.
    for (std::size_t i = 0; i < kept.size() && i < output.streams.size(); ++i) {
        const VideoStreamInfo &in = *kept[i];
        const VideoStreamInfo &out = output.streams[i];
        if ((in.type != QLatin1String("video") && in.type != QLatin1String("audio")) || in.cover || !in.duration
            || !out.duration)
            continue;
        // Only a shorter output counts. For a source stream of 100 s the tolerance is 1 s, so 98.5
        // s is damage while 99.5 s or 103 s is not.
        if (*out.duration < *in.duration - duration_tolerance(*in.duration))
            return QStringLiteral("it is damaged: ffmpeg decoded %1 s of its %2 s of %3.")
                .arg(*out.duration, 0, 'f', 2)
                .arg(*in.duration, 0, 'f', 2)
                .arg(in.type);
    }
    return QString();
}

bool _video_output_is_whole(const VideoStreamSummary &source, const VideoStreamSummary &output)
{
    if (!source.duration || !output.duration || output.kept_streams != source.kept_streams)
        return false;
    return std::fabs(*output.duration - *source.duration) <= duration_tolerance(*source.duration);
}

}  // namespace tidyfold
