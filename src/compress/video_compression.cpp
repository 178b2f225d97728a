#include "compress/video_compression.h"

#include "app/constants.h"
#include "compress/compressed_marker.h"
#include "compress/source_identity.h"
#include "compress/ffmpeg_tools.h"
#include "compress/quicktime_metadata.h"
#include "compress/video_damage.h"
#include "compress/video_picture_form.h"
#include "ops/deferred_log.h"
#include "ops/ffmpeg_processes.h"
#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "platform/process.h"
#include "platform/user_dirs.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QHash>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace tidyfold {

namespace {

QStringList args_of(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromLatin1(item));
    return list;
}

FfmpegVideoPlan plan(const char *encoder, std::initializer_list<const char *> args)
{
    return FfmpegVideoPlan{QString::fromLatin1(encoder), args_of(args)};
}

const QList<FfmpegVideoPlan> &webm_plans()
{
    static const QList<FfmpegVideoPlan> plans{
        plan("libvpx-vp9", {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-row-mt", "1"}),
        plan("libvpx", {"-c:v", "libvpx", "-deadline", "good"}),
    };
    return plans;
}

// H.264 first (hardware encoders, then the software ones found on Linux), HEVC
// when no H.264 encoder works, MPEG-4 Part 2 as the last resort. AVI cannot
// carry HEVC well, so it gets the list without it.
QList<FfmpegVideoPlan> h264_plans(bool with_hevc)
{
    QList<FfmpegVideoPlan> plans{
        plan("h264_nvenc", {"-c:v", "h264_nvenc", "-preset", "p4", "-pix_fmt", "yuv420p"}),
        plan("h264_qsv", {"-c:v", "h264_qsv"}),
        plan("h264_amf", {"-c:v", "h264_amf"}),
        plan("libx264", {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p"}),
        plan("libopenh264", {"-c:v", "libopenh264", "-pix_fmt", "yuv420p"}),
    };
    if (with_hevc)
        plans.append(plan("libx265", {"-c:v", "libx265", "-preset", "medium", "-pix_fmt", "yuv420p"}));
    plans.append(plan("mpeg4", {"-c:v", "mpeg4"}));
    return plans;
}

QString settings_error(const char *key, const nlohmann::ordered_json &value)
{
    return QStringLiteral("%1 is not a whole number: %2").arg(QLatin1String(key), QString::fromStdString(value.dump()));
}

qint64 whole_setting(const CompressionSettings &settings, const char *key)
{
    const nlohmann::ordered_json value = settings.value(key, nlohmann::ordered_json());
    const auto number = _json_whole_number(value);
    if (!number)
        throw std::invalid_argument(settings_error(key, value).toStdString());
    return *number;
}

QString output_of(QProcess &process)
{
    QStringList parts;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!out.isEmpty())
        parts.append(out);
    if (!err.isEmpty())
        parts.append(err);
    return parts.join(QLatin1Char('\n'));
}

// Runs a program to its end within the time limit. False when it could not
// start or ran out of time (it is then killed).
bool run_to_end(QProcess &process, const QString &program, const QStringList &args, int timeout_ms)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    platform::end_child_with_this_process(process);
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeout_ms))
        return false;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return true;
}

// Whether a tiny encode of a test picture with these options succeeds.
bool test_encode_works(const QString &ffmpeg_path, const QStringList &options)
{
    QStringList args = args_of({"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=gray:s=128x96:r=10:d=0.3"});
    args.append(options);
    args.append(args_of({"-b:v", "500000", "-f", "null", "-"}));
    QProcess process;
    return run_to_end(process, ffmpeg_path, args, FFMPEG_ENCODER_TEST_TIMEOUT_MS)
           && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One tiny encode with the candidate's own arguments tells whether the encoder
// works here (hardware encoders are listed on machines without the hardware).
bool encoder_works(const QString &ffmpeg_path, const FfmpegVideoPlan &candidate)
{
    return test_encode_works(ffmpeg_path, candidate.args);
}

// A failure of the attempt, which the engine counts as the file's error; the
// text is the reason (the system's, or ffmpeg's).
struct VideoFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens the file for reading and lets it go: the reason it cannot be read, or
// empty text.
QString unreadable_reason(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return platform::errno_text(errno);
    ::close(fd);
    return QString();
}

// Thrown when shutdown ends a running encode.
struct EndedByShutdown {};

void remove_quietly(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

}  // namespace

QList<FfmpegVideoPlan> _ffmpeg_video_plan_candidates(const QString &ext_text)
{
    const QString ext = ext_text.trimmed().toLower();
    if (ext == QLatin1String(".webm"))
        return webm_plans();
    if (ext == QLatin1String(".wmv"))
        return {plan("wmv2", {"-c:v", "wmv2"})};
    if (ext == QLatin1String(".flv"))
        return {plan("flv", {"-c:v", "flv"})};
    if (ext == QLatin1String(".mpg") || ext == QLatin1String(".mpeg"))
        return {plan("mpeg2video", {"-c:v", "mpeg2video"})};
    return h264_plans(ext != QLatin1String(".avi"));
}

FfmpegVideoPlan _ffmpeg_video_plan_for_extension(const QString &ext, const QSet<QString> &encoders)
{
    for (const FfmpegVideoPlan &candidate : _ffmpeg_video_plan_candidates(ext)) {
        if (encoders.contains(candidate.encoder))
            return candidate;
    }
    return {};
}

QSet<QString> _parse_ffmpeg_encoder_listing(const QString &text)
{
    static const QRegularExpression line_pattern(QStringLiteral("^\\s*[A-Z.]{6}\\s+([A-Za-z0-9_-]+)"));
    QSet<QString> names;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const auto match = line_pattern.match(line);
        if (match.hasMatch())
            names.insert(match.captured(1).toLower());
    }
    return names;
}

QString _ffmpeg_muxer_for_extension(const QString &ext)
{
    static const QHash<QString, QString> muxers{
        {QStringLiteral(".mp4"), QStringLiteral("mp4")},   {QStringLiteral(".m4v"), QStringLiteral("ipod")},
        {QStringLiteral(".mov"), QStringLiteral("mov")},   {QStringLiteral(".mkv"), QStringLiteral("matroska")},
        {QStringLiteral(".webm"), QStringLiteral("webm")}, {QStringLiteral(".avi"), QStringLiteral("avi")},
        {QStringLiteral(".wmv"), QStringLiteral("asf")},   {QStringLiteral(".flv"), QStringLiteral("flv")},
        {QStringLiteral(".mpg"), QStringLiteral("mpeg")},  {QStringLiteral(".mpeg"), QStringLiteral("mpeg")},
    };
    return muxers.value(ext);
}

QStringList _ffmpeg_video_command_args(const QString &source, const QString &temp, const FfmpegVideoPlan &plan,
                                       qint64 target_bps, const QString &ext, const QStringList &frame_timing,
                                       const QList<int> &cover_streams)
{
    const qint64 bufsize = std::max(2 * target_bps, target_bps + 500000);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-i"), source};
    args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map") << QStringLiteral("-0:d?");
    args << QStringLiteral("-map_metadata") << QStringLiteral("0") << QStringLiteral("-map_chapters")
         << QStringLiteral("0");
    args << QStringLiteral("-c") << QStringLiteral("copy");
    args << plan.args;
    // AVI has no presentation times: reordered (B-) frames would come out
    // without timestamps, out of step with the sound.
    if (ext == QLatin1String(".avi"))
        args << QStringLiteral("-bf") << QStringLiteral("0");
    args << frame_timing;
    // A cover picture is a video stream too, but one picture: it is copied
    // with its disposition (the later, narrower option wins for its stream).
    for (const int cover : cover_streams)
        args << QStringLiteral("-c:v:%1").arg(cover) << QStringLiteral("copy");
    args << QStringLiteral("-b:v") << QString::number(target_bps) << QStringLiteral("-maxrate")
         << QString::number(target_bps) << QStringLiteral("-bufsize") << QString::number(bufsize);
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mov") || ext == QLatin1String(".m4v"))
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // The temporary name carries no media extension, so the container is named.
    const QString muxer = _ffmpeg_muxer_for_extension(ext);
    if (!muxer.isEmpty())
        args << QStringLiteral("-f") << muxer;
    args << temp;
    return args;
}

QString _ffmpeg_failure_reason(const QString &stderr_text)
{
    const FfmpegRunLog log = _read_ffmpeg_run_log(stderr_text);
    if (!log.output_failure.isEmpty())
        return log.output_failure;
    return log.first_error.isEmpty() ? log.last_line : log.first_error;
}

VideoCompressor::VideoCompressor(Hooks hooks) : m_hooks(std::move(hooks))
{
    if (!m_hooks.tools)
        m_hooks.tools = [] { return _preferred_ffmpeg_tools(); };
    if (m_hooks.wait_slice_ms <= 0)
        m_hooks.wait_slice_ms = FFMPEG_WAIT_SLICE_MS;
}

void VideoCompressor::log(const QString &text, const QString &color) const
{
    // A run that re-encodes several files at once writes each file's lines
    // when that file's turn comes.
    DeferredLog::log_or_defer(m_hooks.log, text, color);
}

bool VideoCompressor::shutdown_requested() const { return is_cancelled(m_hooks.shutdown_requested); }

CompressionSettings VideoCompressor::_video_settings_in_effect(const nlohmann::ordered_json &compression_settings)
{
    return _overlay_compression_settings(compression_settings.is_object() ? compression_settings : nullptr);
}

qint64 VideoCompressor::_probe_video_source_bitrate_bps(const QString &path, const QString &ffprobe_path,
                                                        const nlohmann::ordered_json &compression_settings)
{
    const CompressionSettings settings = _video_settings_in_effect(compression_settings);
    const QString entries_format = QStringLiteral("default=noprint_wrappers=1:nokey=1");
    qint64 bps = _ffprobe_int_value(ffprobe_path, {QStringLiteral("-v"), QStringLiteral("error"),
                                                   QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                                   QStringLiteral("-show_entries"), QStringLiteral("stream=bit_rate"),
                                                   QStringLiteral("-of"), entries_format, path})
                     .value_or(0);
    if (bps == 0)
        bps = _ffprobe_int_value(ffprobe_path, {QStringLiteral("-v"), QStringLiteral("error"),
                                                QStringLiteral("-show_entries"), QStringLiteral("format=bit_rate"),
                                                QStringLiteral("-of"), entries_format, path})
                  .value_or(0);
    if (bps == 0) {
        const auto duration = _ffprobe_float_value(
            ffprobe_path, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration"), QStringLiteral("-of"), entries_format, path});
        const QFileInfo info(path);
        if (duration && *duration > 0 && info.exists()) {
            const double bits = std::nearbyint(double(info.size()) * 8.0 / *duration);
            if (std::isfinite(bits) && bits < 9.2e18)
                bps = static_cast<qint64>(bits);
        }
    }
    if (bps == 0)
        bps = std::max<qint64>(1200000, whole_setting(settings, KEY_MP4_VIDEO_BITRATE_FLOOR_KBPS) * 1000);
    return std::max<qint64>(250000, bps);
}

qint64 VideoCompressor::_video_target_bitrate_bps(const QString &path, const QString &ffprobe_path,
                                                  const nlohmann::ordered_json &compression_settings,
                                                  std::optional<qint64> source_video_bitrate)
{
    const CompressionSettings settings = _video_settings_in_effect(compression_settings);
    const qint64 quality = std::clamp<qint64>(whole_setting(settings, KEY_MP4_VIDEO_QUALITY), 1, 100);
    const double factor = 0.16 + 0.64 * double(quality) / 100.0;
    const qint64 source = (source_video_bitrate && *source_video_bitrate != 0)
                              ? *source_video_bitrate
                              : _probe_video_source_bitrate_bps(path, ffprobe_path, settings);
    qint64 target = std::max<qint64>(250000, static_cast<qint64>(std::nearbyint(double(source) * factor)));
    const qint64 floor = std::max<qint64>(250000, whole_setting(settings, KEY_MP4_VIDEO_BITRATE_FLOOR_KBPS) * 1000);
    const qint64 cap = std::max<qint64>(floor, whole_setting(settings, KEY_MP4_VIDEO_BITRATE_CAP_KBPS) * 1000);
    const qint64 low = std::min(source, floor);
    const qint64 high = std::max(low, std::min(source, cap));
    if (target < low)
        target = low;
    if (target > high)
        target = high;
    return target;
}

QSet<QString> VideoCompressor::_ffmpeg_available_video_encoders(const QString &ffmpeg_path)
{
    {
        QMutexLocker locker(&m_lock);
        const auto it = _sort_ffmpeg_encoder_cache.find(ffmpeg_path);
        if (it != _sort_ffmpeg_encoder_cache.end())
            return it->second;
    }
    if (const auto stored = stored_build(ffmpeg_path); stored && stored->encoders) {
        QMutexLocker locker(&m_lock);
        _sort_ffmpeg_encoder_cache[ffmpeg_path] = *stored->encoders;
        return *stored->encoders;
    }
    QProcess process;
    const bool finished = run_to_end(process, ffmpeg_path, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")},
                                     FFMPEG_ENCODER_LISTING_TIMEOUT_MS);
    QSet<QString> encoders = _parse_ffmpeg_encoder_listing(output_of(process));
    if (!finished || encoders.isEmpty())
        return encoders;  // not cached: the next video lists again

    // Only the plan's candidates matter; each is tried once. When not one of
    // them passes, the test itself is in doubt (a build without the test
    // source, a busy machine): nothing is cached and the next video tries again.
    QSet<QString> tried;
    int passed = 0;
    for (const QString &ext : {QStringLiteral(".mp4"), QStringLiteral(".webm"), QStringLiteral(".wmv"),
                               QStringLiteral(".flv"), QStringLiteral(".mpg")}) {
        for (const FfmpegVideoPlan &candidate : _ffmpeg_video_plan_candidates(ext)) {
            if (!encoders.contains(candidate.encoder) || tried.contains(candidate.encoder))
                continue;
            tried.insert(candidate.encoder);
            if (encoder_works(ffmpeg_path, candidate))
                ++passed;
            else
                encoders.remove(candidate.encoder);
        }
    }
    if (passed == 0)
        return encoders;
    store_build(ffmpeg_path, encoders, QString());
    QMutexLocker locker(&m_lock);
    _sort_ffmpeg_encoder_cache[ffmpeg_path] = encoders;
    return encoders;
}

bool VideoCompressor::_ffmpeg_test_encode_passes(const QString &ffmpeg_path, const QStringList &options)
{
    const QString key = ffmpeg_path + QLatin1Char('\n') + options.join(QLatin1Char('\n'));
    {
        QMutexLocker locker(&m_lock);
        if (_ffmpeg_test_encode_cache.count(key))
            return true;
    }
    const QString test = options.join(QLatin1Char('\n'));
    const auto stored = stored_build(ffmpeg_path);
    // A failure is not kept: a busy machine can fail a test that passes later.
    if (!(stored && stored->passed.count(test))) {
        if (!test_encode_works(ffmpeg_path, options))
            return false;
        store_build(ffmpeg_path, std::nullopt, test);
    }
    QMutexLocker locker(&m_lock);
    _ffmpeg_test_encode_cache.insert(key);
    return true;
}

namespace {

// Who an ffmpeg build is: its path, size and modification time. A build
// installed over the old one at the same path is another build.
QString build_identity(const QString &ffmpeg_path)
{
    const auto status = platform::file_status(ffmpeg_path);
    if (!status)
        return QString();
    return QStringLiteral("%1|%2|%3").arg(QFileInfo(ffmpeg_path).absoluteFilePath()).arg(status->size).arg(
        status->mtime_ns);
}

nlohmann::ordered_json read_cache_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::ordered_json::object();
    auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    return json.is_object() ? json : nlohmann::ordered_json::object();
}

}  // namespace

QString VideoCompressor::encoder_cache_file() const
{
    if (!m_hooks.encoder_cache_file.isEmpty())
        return m_hooks.encoder_cache_file;
    const QString folder = platform::user_temp_dir();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(FFMPEG_ENCODER_CACHE_NAME);
}

std::optional<VideoCompressor::BuildRecord> VideoCompressor::stored_build(const QString &ffmpeg_path)
{
    const QString file = encoder_cache_file();
    const QString identity = build_identity(ffmpeg_path);
    if (file.isEmpty() || identity.isEmpty())
        return std::nullopt;
    QMutexLocker locker(&m_cache_file_lock);
    const nlohmann::ordered_json cache = read_cache_file(file);
    const auto entry = cache.find(identity.toStdString());
    if (entry == cache.end() || !entry->is_object())
        return std::nullopt;
    BuildRecord record;
    if (entry->contains("encoders") && (*entry)["encoders"].is_array()) {
        QSet<QString> encoders;
        for (const auto &name : (*entry)["encoders"])
            if (name.is_string())
                encoders.insert(QString::fromStdString(name.get<std::string>()));
        if (!encoders.isEmpty())
            record.encoders = encoders;
    }
    if (entry->contains("passed") && (*entry)["passed"].is_array())
        for (const auto &test : (*entry)["passed"])
            if (test.is_string())
                record.passed.insert(QString::fromStdString(test.get<std::string>()));
    return record;
}

void VideoCompressor::store_build(const QString &ffmpeg_path, const std::optional<QSet<QString>> &encoders,
                                  const QString &passed_test)
{
    const QString file = encoder_cache_file();
    const QString identity = build_identity(ffmpeg_path);
    if (file.isEmpty() || identity.isEmpty())
        return;
    QMutexLocker locker(&m_cache_file_lock);
    nlohmann::ordered_json cache = read_cache_file(file);
    // Builds no longer at their path are dropped.
    for (auto it = cache.begin(); it != cache.end();) {
        const QString key = QString::fromStdString(it.key());
        const QString path = key.section(QLatin1Char('|'), 0, -3);
        if (key != identity && build_identity(path) != key)
            it = cache.erase(it);
        else
            ++it;
    }
    nlohmann::ordered_json &entry = cache[identity.toStdString()];
    if (!entry.is_object())
        entry = nlohmann::ordered_json::object();
    if (encoders) {
        QStringList names(encoders->begin(), encoders->end());
        names.sort();
        entry["encoders"] = nlohmann::ordered_json::array();
        for (const QString &name : names)
            entry["encoders"].push_back(name.toStdString());
    }
    if (!passed_test.isEmpty()) {
        if (!entry.contains("passed") || !entry["passed"].is_array())
            entry["passed"] = nlohmann::ordered_json::array();
        if (std::find(entry["passed"].begin(), entry["passed"].end(), passed_test.toStdString())
            == entry["passed"].end())
            entry["passed"].push_back(passed_test.toStdString());
    }
    // A cache: a failed write only means the tests run again next time.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QByteArray::fromStdString(cache.dump(1)));
        out.commit();
    }
}

QStringList VideoCompressor::_ffmpeg_frame_timing_args(const QString &ffmpeg_path, const QString &encoder)
{
    // These encoders take any time base; the others (MPEG-2, MPEG-4 Part 2,
    // WMV, FLV) only a frame rate's, and keep ffmpeg's.
    static const QSet<QString> any_time_base{QStringLiteral("libx264"), QStringLiteral("libx265"),
                                             QStringLiteral("libvpx"), QStringLiteral("libvpx-vp9")};
    // "-fps_mode" is the name from ffmpeg 5.1 on, "-vsync" the older one.
    for (const char *option : {"-fps_mode", "-vsync"}) {
        const QStringList args{QString::fromLatin1(option), QStringLiteral("passthrough"),
                               QStringLiteral("-enc_time_base:v"), QStringLiteral("-1")};
        if (_ffmpeg_test_encode_passes(ffmpeg_path, args))
            return any_time_base.contains(encoder) ? args : args.mid(0, 2);
    }
    return {};
}

FfmpegVideoPlan VideoCompressor::plan_keeping_form(const QString &ffmpeg_path, const QString &ext,
                                                   const QSet<QString> &encoders, const VideoPictureForm &form)
{
    for (const FfmpegVideoPlan &candidate : _ffmpeg_video_plan_candidates(ext, form)) {
        if (!encoders.contains(candidate.encoder))
            continue;
        if (candidate.needs.isEmpty() || _ffmpeg_test_encode_passes(ffmpeg_path, candidate.needs))
            return candidate;
    }
    return {};
}

// One video's re-encode as it goes, from the plan to the cleanup.
struct VideoCompressor::Encode {
    QString path, ext;
    QString ffmpeg, ffprobe;
    std::optional<FileTimestamps> times;  // put back on the video whatever happens
    QString skipped;                      // the start of every line logged for it
    std::optional<SourceIdentity> read_identity;
    qint64 size_before = 0;
    qint64 target_bps = 0;
    FfmpegVideoPlan chosen;
    QStringList frame_timing;
    std::optional<VideoStreamSummary> source;
    QString temp;
    QString ffmpeg_errors;  // ffmpeg's standard error, once it has ended
    QString timing;         // the timestamps of the source's packets, as ffmpeg listed them
    bool moved = false;
    std::unique_ptr<QProcess> process;
    ChildProcessPtr handle;

    // A kept video gets its times back only while it is still the file that
    // was read; before the first read there is nothing to compare with.
    void restore_kept() const
    {
        if (read_identity)
            _restore_times_if_unchanged(path, times, *read_identity);
        else
            _restore_file_timestamps(path, times);
    }
};

std::optional<VideoCompressor::ToolPair> VideoCompressor::tools_or_notice()
{
    const ToolPair tools = m_hooks.tools();
    if (!tools.first || !tools.second) {
        bool announce = false;
        {
            QMutexLocker locker(&m_lock);
            if (_last_sort_ffmpeg_missing_notice != FFMPEG_MISSING_NOTICE) {
                _last_sort_ffmpeg_missing_notice = FFMPEG_MISSING_NOTICE;
                announce = true;
            }
        }
        if (announce)
            log(FFMPEG_MISSING_NOTICE, COLOR_NOTE);
        return std::nullopt;
    }
    QMutexLocker locker(&m_lock);
    _last_sort_ffmpeg_missing_notice.clear();
    return tools;
}

bool VideoCompressor::plan_encode(Encode &e, const CompressionSettings &settings)
{
    // Who the file is before anything reads it: the replace at the end
    // checks that it is still this file, unchanged.
    const std::optional<SourceIdentity> identity = _source_identity(e.path);
    if (!identity)
        throw std::runtime_error("the file cannot be read");
    e.read_identity = *identity;
    e.size_before = identity->size;
    const QString refused = identity->links > 1 ? OTHER_NAMES_KEPT_REASON : platform::replacement_refusal(e.path);
    if (!refused.isEmpty()) {
        log(e.skipped + refused, COLOR_NOTE);
        e.restore_kept();
        return false;
    }

    // The picture's form and the streams are read while the bitrate is: each
    // ffprobe run spends most of its time starting.
    auto form_probe = std::async(std::launch::async, [&e] { return _probe_video_picture_form(e.ffprobe, e.path); });
    auto streams_probe = std::async(std::launch::async, [&e] { return _probe_video_streams(e.ffprobe, e.path); });
    const qint64 source_bps = _probe_video_source_bitrate_bps(e.path, e.ffprobe, settings);
    e.target_bps = _video_target_bitrate_bps(e.path, e.ffprobe, settings, source_bps);
    if (e.target_bps >= source_bps) {
        log(e.skipped + QStringLiteral("the current video bitrate is already at or below the chosen minimum."),
            COLOR_NOTE);
        e.restore_kept();
        return false;
    }

    const QSet<QString> encoders = _ffmpeg_available_video_encoders(e.ffmpeg);
    e.chosen = _ffmpeg_video_plan_for_extension(e.ext, encoders);
    if (e.chosen.encoder.isEmpty()) {
        log(e.skipped + QStringLiteral("no suitable FFmpeg video encoder was found."), COLOR_FAILURE);
        e.restore_kept();
        return false;
    }
    // The picture keeps its depth, colours, HDR data and fields; one that no
    // plan here keeps stays as it is.
    if (const auto form = form_probe.get()) {
        e.chosen = plan_keeping_form(e.ffmpeg, e.ext, encoders, *form);
        if (e.chosen.encoder.isEmpty()) {
            log(e.skipped + _video_picture_form_words(*form), COLOR_NOTE);
            e.restore_kept();
            return false;
        }
    }
    e.frame_timing = _ffmpeg_frame_timing_args(e.ffmpeg, e.chosen.encoder);

    // The source must be the container its extension names (the output's
    // container follows the extension), and must be readable enough to
    // check the re-encode against it.
    e.source = streams_probe.get();
    if (!e.source) {
        const QString damage = _damage_in_unreadable_source(e.path, e.ext);
        if (!damage.isEmpty()) {
            log(e.skipped + damage, COLOR_FAILURE);
            e.restore_kept();
            return false;
        }
    }
    if (!e.source || !_video_content_matches_extension(e.source->format_name, e.ext))
        throw std::runtime_error("its content is not in the format its extension names");
    if (!e.source->duration)
        throw std::runtime_error("its duration cannot be read, so a re-encode could not be checked");
    // Matroska attaches pictures as files; ffmpeg reads them as cover
    // pictures and would write them back as video tracks.
    if ((e.ext == QLatin1String(".mkv") || e.ext == QLatin1String(".webm"))
        && !_video_cover_positions(*e.source).isEmpty()) {
        log(e.skipped + QStringLiteral("the pictures attached to it would not stay attachments in a re-encode."),
            COLOR_NOTE);
        e.restore_kept();
        return false;
    }
    return true;
}

void VideoCompressor::run_ffmpeg(Encode &e, const QString &folder)
{
    QString error;
    e.temp = platform::create_temp_file(folder, &error);
    if (e.temp.isEmpty())
        throw VideoFailure(error.toStdString());

    e.process = std::make_unique<QProcess>();
    QProcess &process = *e.process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    platform::end_child_with_this_process(process);
    // Messages carry their level, so that errors met while reading the source
    // can be told from the rest; the closing statistics (packets read per
    // stream) are printed at the verbose level.
    const QStringList logging{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
                              QStringLiteral("level+verbose")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    _set_ffmpeg_message_environment(environment);
    process.setProcessEnvironment(environment);
    QStringList args = logging + _ffmpeg_video_command_args(e.path, e.temp, e.chosen, e.target_bps, e.ext,
                                                            e.frame_timing, _video_cover_positions(*e.source));
    // An .mpg may hold a transport stream (with sound a program stream
    // cannot carry): it is written as one again.
    if (e.source->format_name.split(QLatin1Char(',')).contains(QLatin1String("mpegts")) && args.size() >= 3
        && args.at(args.size() - 3) == QLatin1String("-f") && args.at(args.size() - 2) == QLatin1String("mpeg"))
        args[args.size() - 2] = QStringLiteral("mpegts");
    // A second output, on standard output, lists the timestamps of every
    // packet of the source's moving pictures and sound as they are read.
    const bool timed = std::any_of(e.source->streams.begin(), e.source->streams.end(), [](const VideoStreamInfo &s) {
        return (s.type == QLatin1String("video") && !s.cover) || s.type == QLatin1String("audio");
    });
    if (timed)
        args << QStringLiteral("-map") << QStringLiteral("0:V?") << QStringLiteral("-map") << QStringLiteral("0:a?")
             << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("framecrc")
             << QStringLiteral("-");
    process.start(e.ffmpeg, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(30000))
        throw VideoFailure(("ffmpeg cannot be started: " + process.errorString()).toStdString());
    e.handle = ChildProcessHandle::open(process.processId());
    if (m_hooks.ffmpeg_processes)
        m_hooks.ffmpeg_processes->_register_ffmpeg_process(e.handle);
    else
        _register_tracked_child_process(e.handle);

    // Wait in short slices; QProcess drains both pipes meanwhile. Only
    // shutdown ends a running encode: a Stop lets this video finish.
    while (!process.waitForFinished(m_hooks.wait_slice_ms)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (shutdown_requested()) {
            FfmpegProcesses::_terminate_process(e.handle);
            process.waitForFinished(1000);
            e.restore_kept();
            throw EndedByShutdown{};
        }
    }
    e.ffmpeg_errors = QString::fromLocal8Bit(process.readAllStandardError());
    e.timing = QString::fromLatin1(process.readAllStandardOutput());
}

bool VideoCompressor::replace_with_encode(Encode &e)
{
    QProcess &process = *e.process;
    const FfmpegRunLog run = _read_ffmpeg_run_log(e.ffmpeg_errors);
    const bool crashed = process.exitStatus() != QProcess::NormalExit;
    if (crashed || process.exitCode() != 0 || !QFileInfo::exists(e.temp)) {
        if (shutdown_requested()) {
            e.restore_kept();
            return false;
        }
        QString reason = _ffmpeg_failure_reason(e.ffmpeg_errors);
        if (reason.isEmpty())
            reason = crashed ? QStringLiteral("ffmpeg ended abnormally")
                             : QStringLiteral("ffmpeg ended with exit code %1").arg(process.exitCode());
        throw VideoFailure(reason.toStdString());
    }
    // ffmpeg ends with 0 on a damaged source and writes what it could read:
    // a source it reported errors in, or read less of than its container
    // lists, stays as it is.
    // A write that failed (a full disk) is this attempt's failure even when
    // ffmpeg ends with 0, as it does when the end of its output cannot be written.
    if (!run.output_failure.isEmpty())
        throw VideoFailure(run.output_failure.toStdString());
    QString damage = _video_damage_in_run(*e.source, run);
    if (damage.isEmpty())
        damage = _video_damage_in_timing(e.timing);
    if (!damage.isEmpty()) {
        log(e.skipped + damage, COLOR_FAILURE);
        e.restore_kept();
        return false;
    }
    // ffmpeg writes only the tags it has names for: the rest of the global
    // metadata is carried over box for box, or the video stays as it is.
    if (e.ext == QLatin1String(".mp4") || e.ext == QLatin1String(".mov")) {
        QString error;
        bool write_failed = false;
        if (!_carry_quicktime_metadata(e.path, e.temp, &error, &write_failed)) {
            if (write_failed)
                throw VideoFailure(error.toStdString());
            log(e.skipped + QStringLiteral("its metadata could not be carried into the re-encode (%1).").arg(error),
                COLOR_NOTE);
            e.restore_kept();
            return false;
        }
    }
    if (QFileInfo(e.temp).size() >= e.size_before) {
        e.restore_kept();
        return false;
    }
    // Only a whole re-encode may replace the video, one whose every stream
    // lasts as long as the source's.
    const auto encoded = _probe_video_streams(e.ffprobe, e.temp);
    const QString shortened = encoded ? _video_damage_in_output(*e.source, *encoded) : QString();
    if (!shortened.isEmpty()) {
        log(e.skipped + shortened, COLOR_FAILURE);
        e.restore_kept();
        return false;
    }
    if (!encoded || !_video_output_is_whole(*e.source, *encoded)) {
        log(e.skipped + QStringLiteral("the re-encoded file is incomplete (the source may be damaged)."),
            COLOR_FAILURE);
        e.restore_kept();
        return false;
    }
    QString error;
    if (!platform::sync_file(e.temp, &error))
        throw VideoFailure(error.toStdString());
    if (!_is_unchanged_since_read(e.path, *e.read_identity)) {
        // Written by another program meanwhile: its edit stays. A name given
        // to it meanwhile keeps it as it is too.
        log(e.skipped + (_has_other_names(e.path) ? OTHER_NAMES_KEPT_REASON
                                                  : QStringLiteral("it was changed while it was being re-encoded.")),
            COLOR_NOTE);
        return false;
    }
    if (!platform::replace_file_keeping_mode(e.temp, e.path, &error))
        throw VideoFailure(error.toStdString());
    e.moved = true;
    _restore_file_timestamps(e.path, e.times);
    _mark_compressed(e.path);
    return true;
}

void VideoCompressor::end_encode(Encode &e)
{
    if (e.handle) {
        if (m_hooks.ffmpeg_processes)
            m_hooks.ffmpeg_processes->_unregister_ffmpeg_process(e.handle);
        else
            _unregister_tracked_child_process(e.handle);
    }
    if (e.process && e.process->state() != QProcess::NotRunning) {
        e.process->kill();
        e.process->waitForFinished(2000);
    }
    if (!e.moved)
        remove_quietly(e.temp);
}

bool VideoCompressor::_compress_video_with_ffmpeg(const QString &path, const nlohmann::ordered_json &compression_settings,
                                                  const std::optional<FileTimestamps> &preserve_timestamps)
{
    return _compress_video_outcome(path, compression_settings, preserve_timestamps).replaced;
}

bool VideoCompressor::_compress_video_or_throw_error(const QString &path,
                                                     const nlohmann::ordered_json &compression_settings,
                                                     const std::optional<FileTimestamps> &preserve_timestamps)
{
    const VideoCompressionOutcome outcome = _compress_video_outcome(path, compression_settings, preserve_timestamps);
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    return outcome.replaced;
}

VideoCompressionOutcome VideoCompressor::_compress_video_outcome(const QString &path,
                                                                 const nlohmann::ordered_json &compression_settings,
                                                                 const std::optional<FileTimestamps> &preserve_timestamps)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot).toLower() : QString();
    if (ext.isEmpty() || !VIDEO_EXTENSIONS.contains(ext))
        return {};
    if (_is_marked_compressed(path))
        return {};  // already re-encoded by this program: no further generation
    const std::optional<ToolPair> tools = tools_or_notice();
    if (!tools)
        return {};

    Encode e;
    e.path = path;
    e.ext = ext;
    e.ffmpeg = *tools->first;
    e.ffprobe = *tools->second;
    e.times = (preserve_timestamps && !preserve_timestamps->empty()) ? preserve_timestamps
                                                                     : _capture_file_timestamps(path);
    e.skipped = QStringLiteral("Video compression skipped for %1: ").arg(name);
    VideoCompressionOutcome result;
    try {
        const CompressionSettings settings = _video_settings_in_effect(compression_settings);
        // A file this program may not read is a failure, not a file of
        // another format (which is what ffprobe's silence would look like).
        const QString unreadable = unreadable_reason(path);
        if (!unreadable.isEmpty())
            throw VideoFailure(unreadable.toStdString());
        if (!info.exists() || !info.isFile())
            throw std::runtime_error("the file cannot be read");
        if (plan_encode(e, settings)) {
            run_ffmpeg(e, info.absolutePath());
            result.replaced = replace_with_encode(e);
        }
    } catch (const EndedByShutdown &) {
        result = {};
    } catch (const VideoFailure &failure) {
        result = {false, QString::fromLocal8Bit(failure.what())};
        log(e.skipped + result.error, COLOR_FAILURE);
        e.restore_kept();
    } catch (const std::exception &error) {
        log(e.skipped + QString::fromLocal8Bit(error.what()), COLOR_FAILURE);
        e.restore_kept();
        result = {};
    }
    end_encode(e);
    return result;
}

}  // namespace tidyfold
