#pragma once
// Whether a video's source is damaged, judged from what reading it showed:
// ffmpeg's messages about reading the source (never those about writing the
// re-encode), the frames its container lists against those ffmpeg read, the
// timestamps of its streams, and the length of the streams that came out.
// A source judged damaged stays as it is. Every function may run on any thread.
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <vector>

class QProcessEnvironment;

namespace tidyfold {

// One stream as ffprobe lists it.
struct VideoStreamInfo {
    int index = 0;       // in the file, as ffmpeg numbers it (#0:index)
    QString type;        // "video", "audio", "subtitle", "data", "attachment", ...
    bool cover = false;  // an attached picture (cover art), not a moving picture
    // The frames (packets) the container lists that hold data: an AVI index
    // may list chunks of no bytes (a frame repeated), which are not frames
    // ffmpeg reads.
    std::optional<qint64> frames;
    std::optional<double> duration;  // seconds, as the container gives it
};

// What ffprobe tells of a file's completeness: its duration, its streams and
// the number of its streams that the re-encode keeps (all but data streams).
struct VideoStreamSummary {
    std::optional<double> duration;
    int kept_streams = 0;
    QString format_name;
    std::vector<VideoStreamInfo> streams;
};

std::optional<VideoStreamSummary> _probe_video_streams(const QString &ffprobe_path, const QString &path);

// The positions among the video streams of the cover pictures.
QList<int> _video_cover_positions(const VideoStreamSummary &summary);

// Whether ffprobe's format name is the container a video extension (lower
// case, with its dot) names.
bool _video_content_matches_extension(const QString &format_name, const QString &ext);

// For a source ffprobe could not read at all: why it counts as a damaged file
// of the format its extension names (an MP4 or QuickTime file whose movie box
// is missing, as a recording cut short leaves it), or empty text.
QString _damage_in_unreadable_source(const QString &path, const QString &ext);

// The zero-byte chunks an AVI file's index lists, by stream number.
std::map<int, qint64> _avi_empty_chunks(const QString &path);

// The environment ffmpeg runs in so that each of its messages tells which
// part of it spoke (the colour of its "[name @ address]" prefix says whether a
// demuxer or decoder, reading the source, or a muxer or encoder, writing the
// re-encode, did).
void _set_ffmpeg_message_environment(QProcessEnvironment &environment);

// What ffmpeg's standard error tells of one run at the "level+verbose" log
// level: its error-level messages and, from the statistics it prints at its
// end, how many packets it read of each input stream.
struct FfmpegRunLog {
    QString first_error;         // the first error-level message, without its prefix
    QString first_source_error;  // the first one about reading the source
    // Why writing the re-encode failed (the system's reason, such as "No
    // space left on device"), when ffmpeg said so; ffmpeg may still end with 0.
    QString output_failure;
    std::map<int, qint64> packets_read;  // by input stream index
    QString last_line;
};

FfmpegRunLog _read_ffmpeg_run_log(const QString &stderr_text);

// Why the source counts as damaged from what ffmpeg reported while it read
// it, or empty text: an error-level message about reading it, or fewer
// packets of a video stream than its container lists.
QString _video_damage_in_run(const VideoStreamSummary &source, const FfmpegRunLog &run);

// Why the source counts as damaged from the timestamps of its packets, as a
// "framecrc" listing of its streams shows them, or empty text: a stream that
// runs at a steady rate but jumps over a stretch that no packet fills (a lost
// part of the file). A stream whose frames come at varying times (a screen
// recording that pauses) is not judged by its jumps.
QString _video_damage_in_timing(const QString &framecrc_text);

// Why the source counts as damaged from the re-encode's streams, or empty
// text: a picture or sound stream that came out shorter than the source's
// container says it is.
QString _video_damage_in_output(const VideoStreamSummary &source, const VideoStreamSummary &output);

// Whether a re-encode keeps every stream and lasts as long as the source.
bool _video_output_is_whole(const VideoStreamSummary &source, const VideoStreamSummary &output);

}  // namespace tidyfold
