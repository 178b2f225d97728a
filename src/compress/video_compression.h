#pragma once
// Re-encoding one video in place with ffmpeg: the video streams at a target
// bitrate derived from the source bitrate and the video settings, every other
// stream (cover pictures too), the metadata and the chapters copied. The
// picture keeps its form (frame timing, bit depth, colour tags and HDR data,
// interlacing) and an .mp4 or .mov its global metadata boxes
// (quicktime_metadata.h); a video whose form or metadata cannot be kept stays
// as it is. The result replaces the video only when it is strictly smaller and
// whole (same streams, same duration), and only when ffmpeg read the source
// without fault.
//
// One VideoCompressor lives as long as the window and is shared (by
// shared_ptr) with the workers that call it; its caches are guarded by one
// mutex, and every method may run on any thread.
#include "app/child_processes.h"
#include "catalog/file_timestamps.h"
#include "compress/compression_settings.h"
#include "ops/cancel_event.h"

#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tidyfold {

class FfmpegProcesses;
struct VideoPictureForm;

inline const QString FFMPEG_MISSING_NOTICE =
    QStringLiteral("FFmpeg and FFprobe are not installed. Videos will be sorted without compression.");

// Time limits, in milliseconds.
inline constexpr int FFMPEG_ENCODER_LISTING_TIMEOUT_MS = 12000;
inline constexpr int FFMPEG_ENCODER_TEST_TIMEOUT_MS = 20000;
inline constexpr int FFMPEG_WAIT_SLICE_MS = 250;

// One candidate of the encoder plan: the encoder and the arguments that select
// it; and, for a plan that needs more of the encoder than the encoder listing
// tells (10-bit pictures), the arguments of a test encode that shows it works.
struct FfmpegVideoPlan {
    QString encoder;
    QStringList args;
    QStringList needs = {};
    bool operator==(const FfmpegVideoPlan &) const = default;
};

// The candidates for a file extension (lower case, with its dot), in order of
// preference.
QList<FfmpegVideoPlan> _ffmpeg_video_plan_candidates(const QString &ext);

// The first candidate of the extension that `encoders` holds, or an empty plan.
FfmpegVideoPlan _ffmpeg_video_plan_for_extension(const QString &ext, const QSet<QString> &encoders);

// The encoder names an "ffmpeg -hide_banner -encoders" listing shows.
QSet<QString> _parse_ffmpeg_encoder_listing(const QString &text);

// The ffmpeg output format for a video extension (lower case, with its dot),
// or empty text for one it has none for.
QString _ffmpeg_muxer_for_extension(const QString &ext);

// The ffmpeg arguments (after the program) that re-encode `source` into `temp`
// (whose name need not carry a media extension); `frame_timing` follows the
// plan's arguments. `cover_streams` are the positions among the source's video
// streams (0 for the first) of its cover pictures (attached pictures), which
// are copied as they are.
QStringList _ffmpeg_video_command_args(const QString &source, const QString &temp, const FfmpegVideoPlan &plan,
                                       qint64 target_bps, const QString &ext, const QStringList &frame_timing = {},
                                       const QList<int> &cover_streams = {});

// What one re-encode came to: whether the video was replaced, and why the
// attempt failed when it did (ffmpeg's own reason in one short line, or the
// system's, such as "Permission denied"); empty when nothing failed. A video
// that is kept for a reason (damaged, not smaller, already small enough, not
// in the format its extension names) has no error.
struct VideoCompressionOutcome {
    bool replaced = false;
    QString error;
};

// The short reason of a failed ffmpeg run, from its standard error: the first
// error-level message (without the component prefix), else its last line.
QString _ffmpeg_failure_reason(const QString &stderr_text);

struct VideoCompressorHooks {
    // The (ffmpeg, ffprobe) pair, asked afresh for every video.
    std::function<QPair<std::optional<QString>, std::optional<QString>>()> tools;
    // Log lines (text, color), as the log signal of the window's hub takes them.
    std::function<void(const QString &, const QString &)> log;
    // Running ffmpeg processes, so that shutdown can end them; may be null.
    std::shared_ptr<FfmpegProcesses> ffmpeg_processes;
    // Set once when the program shuts down; null counts as never.
    CancelEvent shutdown_requested;
    // Length of one wait slice (tests shorten it).
    int wait_slice_ms = FFMPEG_WAIT_SLICE_MS;
    // The file that keeps, across runs, what each ffmpeg build offers (its
    // usable encoders and the test encodes it passed); empty: FFMPEG_ENCODER_CACHE_NAME
    // in the user's cache folder.
    QString encoder_cache_file = {};
};

inline const QString FFMPEG_ENCODER_CACHE_NAME = QStringLiteral("ffmpeg-encoders.json");

class VideoCompressor {
public:
    using ToolPair = QPair<std::optional<QString>, std::optional<QString>>;
    using Hooks = VideoCompressorHooks;

    // Empty hooks take their defaults: the discovered tools, no log, no
    // registry, no shutdown.
    VideoCompressor() : VideoCompressor(Hooks{}) {}
    explicit VideoCompressor(Hooks hooks);

    // True only when the file at `path` has been replaced by a smaller, whole
    // re-encoding (same name), with `preserve_timestamps` (or the times it had
    // when the call began) put back. False in every other case, the content
    // unchanged: not a video, tools missing, already re-encoded by this program,
    // skipped, failed, not smaller, incomplete, or ended by shutdown. Never
    // throws; failures are logged.
    //
    // A source that reading shows damaged (video_damage.h: an error-level
    // message of ffmpeg's demuxer or decoder, fewer frames read than its
    // container lists, a steady stream whose timestamps jump over a stretch
    // no frame fills, a stream that decodes shorter than its container says,
    // an MP4 without its movie box) stays byte for byte, with a log line.
    // What goes wrong writing the re-encode (a full disk) is the attempt's
    // failure, not damage.
    bool _compress_video_with_ffmpeg(const QString &path, const nlohmann::ordered_json &compression_settings = nullptr,
                                     const std::optional<FileTimestamps> &preserve_timestamps = std::nullopt);

    // The same re-encode, telling a failure apart from a kept video: a source
    // that cannot be read, an ffmpeg that cannot be started or ends in an
    // error, and a temporary file that cannot be written or put in place set
    // the outcome's error. Never throws; failures are logged.
    VideoCompressionOutcome _compress_video_outcome(const QString &path,
                                                    const nlohmann::ordered_json &compression_settings = nullptr,
                                                    const std::optional<FileTimestamps> &preserve_timestamps =
                                                        std::nullopt);

    // For the sort and compress engine, which counts a thrown failure as the
    // file's error: throws std::runtime_error with the outcome's error.
    bool _compress_video_or_throw_error(const QString &path, const nlohmann::ordered_json &compression_settings,
                                        const std::optional<FileTimestamps> &preserve_timestamps);

    // The source bitrate in bit/s (at least 250000): the first video stream's,
    // else the container's, else size x 8 / duration, else
    // max(1200000, floor x 1000). Throws when a needed setting is unreadable.
    qint64 _probe_video_source_bitrate_bps(const QString &path, const QString &ffprobe_path,
                                           const nlohmann::ordered_json &compression_settings = nullptr);

    // The target bitrate: the quality's share of the source, kept within
    // [min(source, floor), max(that, min(source, cap))]; the cap is raised to
    // the floor. A source of 0 or none is probed. Throws on unreadable settings.
    qint64 _video_target_bitrate_bps(const QString &path, const QString &ffprobe_path,
                                     const nlohmann::ordered_json &compression_settings,
                                     std::optional<qint64> source_video_bitrate = std::nullopt);

    // The encoders of this ffmpeg that the plan may use: the listed encoders,
    // less the plan candidates that failed a tiny test encode. Cached per ffmpeg
    // path once a listing has succeeded, and kept in the encoder cache file
    // for this build of ffmpeg (its path, size and modification time), so the
    // listing and the tests run once per build, not once per run; a failed or
    // empty listing, or one whose candidates all fail their test, is not
    // cached, so the next video asks again.
    QSet<QString> _ffmpeg_available_video_encoders(const QString &ffmpeg_path);

    // True when a tiny test encode with `options` succeeds with this ffmpeg;
    // a success is kept per ffmpeg path and options, and in the encoder cache
    // file for this build.
    bool _ffmpeg_test_encode_passes(const QString &ffmpeg_path, const QStringList &options);

    // The options that make ffmpeg pass every frame through with its own
    // timestamp (no frame added or dropped; the source's time base kept where
    // `encoder` takes it), in the spelling this ffmpeg takes; empty when it
    // takes neither.
    QStringList _ffmpeg_frame_timing_args(const QString &ffmpeg_path, const QString &encoder);

    // The settings in effect: the defaults with a record's keys laid over them.
    static CompressionSettings _video_settings_in_effect(const nlohmann::ordered_json &compression_settings);

private:
    void log(const QString &text, const QString &color) const;
    bool shutdown_requested() const;

    // The steps of one re-encode, sharing its state.
    struct Encode;
    // The tools, or nothing (with a notice once while they stay missing).
    std::optional<ToolPair> tools_or_notice();
    // Reads the source and chooses the target bitrate and encoder; false when
    // the video is skipped (logged, times put back). Throws on a failure.
    bool plan_encode(Encode &e, const CompressionSettings &settings);
    // Runs ffmpeg into a temporary file in `folder`, to its end; ends it and
    // throws when the program shuts down.
    void run_ffmpeg(Encode &e, const QString &folder);
    // Replaces the video with a smaller, whole encode of an intact source;
    // false when it is kept. Throws on a failure.
    bool replace_with_encode(Encode &e);
    // The first candidate for the picture's form that this ffmpeg has and
    // that passes its test, or an empty plan.
    FfmpegVideoPlan plan_keeping_form(const QString &ffmpeg_path, const QString &ext, const QSet<QString> &encoders,
                                      const VideoPictureForm &form);
    // Lets go of the process and removes the temporary file unless it replaced the video.
    void end_encode(Encode &e);
    // The encoder cache file's record of this ffmpeg build, and storing one.
    struct BuildRecord {
        std::optional<QSet<QString>> encoders;
        std::set<QString> passed;  // test encodes' options, one per line
    };
    std::optional<BuildRecord> stored_build(const QString &ffmpeg_path);
    void store_build(const QString &ffmpeg_path, const std::optional<QSet<QString>> &encoders,
                     const QString &passed_test);
    QString encoder_cache_file() const;

    Hooks m_hooks;
    QMutex m_lock;  // guards the three members below
    std::map<QString, QSet<QString>> _sort_ffmpeg_encoder_cache;
    std::set<QString> _ffmpeg_test_encode_cache;
    QString _last_sort_ffmpeg_missing_notice;
    QMutex m_cache_file_lock;  // one reader or writer of the encoder cache file at a time
};

}  // namespace tidyfold
