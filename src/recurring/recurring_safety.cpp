/*
 * Decides which files look finished enough for a recurring run to handle. A path passes a
 * readiness test on its status, one wait shared by the whole batch, a second look at the status
 * and, in the full filter, an integrity test of its content. SafetyRun carries the verdict through
 * these phases, gathering the positions of accepted paths and the reasons for the others. After a
 * cancel the verdict is partial: paths not reached are neither accepted nor counted as skipped.
 * The junk filter takes the same path without the name and integrity tests.
 */
#include "recurring/recurring_safety.h"

#include "app/child_processes.h"
#include "compress/ffmpeg_tools.h"
#include "platform/file_status.h"
#include "compress/image_integrity.h"
#include "engine/memory_budget.h"
#include "platform/process.h"
#include "platform/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace tidyfold {

namespace {

// Empty when no tools are found, which video_probe_reason() reports as FFprobe being unavailable.
QString default_ffprobe_path() { return _preferred_ffmpeg_tools().second.value_or(QString()); }

// These texts also serve as keys: add_protected_skip_reason() groups skips by equal text, so two
// reasons with the same wording would be counted as one.
const QString REASON_PARTIAL_NAME = QStringLiteral("unfinished or temporary filename");
const QString REASON_UNREADABLE = QStringLiteral("unreadable file");
const QString REASON_EMPTY = QStringLiteral("empty or unfinished file");
const QString REASON_CHANGED = QStringLiteral("file changed during the safety check");
const QString REASON_NO_FIRST_BYTE = QStringLiteral("empty or unreadable file");
const QString REASON_NO_LAST_BYTE = QStringLiteral("unfinished or unreadable file");
const QString REASON_BAD_IMAGE = QStringLiteral("corrupted or unfinished image");
const QString REASON_TOO_MANY_PIXELS =
    QStringLiteral("image too large to check (over %1 megapixels)").arg(MAX_IMAGE_PIXELS / 1000000);
const QString REASON_NO_FFPROBE =
    QStringLiteral("video integrity could not be checked because FFprobe is unavailable");
const QString REASON_PROBE_TIMEOUT = QStringLiteral("video integrity check timed out");
const QString REASON_PROBE_FAILED = QStringLiteral("video integrity check failed");
const QString REASON_BAD_VIDEO = QStringLiteral("corrupted or unfinished video");
const QString REASON_BAD_PROBE_JSON = QStringLiteral("corrupted or unfinished video (invalid probe result)");
const QString REASON_NO_VIDEO_STREAM = QStringLiteral("corrupted or unfinished video (no readable video stream)");
const QString REASON_DEFAULT = QStringLiteral("unsafe or incomplete file");

// What the strict decodes of images under way may hold at once, over every
// safety check of the process.
constexpr qint64 RECURRING_SAFETY_MEMORY_BUDGET = qint64(1) << 30;

// The function-local static is built once, on first use and thread-safely, so checks running on
// several threads draw on the same budget.
MemoryBudget &strict_check_budget()
{
    static MemoryBudget budget(RECURRING_SAFETY_MEMORY_BUDGET);
    return budget;
}

QString settle_reason()
{
    return QStringLiteral("modified within the last %1 seconds").arg(RECURRING_FILE_SETTLE_SECONDS);
}

// mtime_ns serves the exact comparison in unchanged(). mtime_seconds serves only the age test,
// since a double holding present-day seconds since 1970 cannot resolve single nanoseconds.
struct FileStatus {
    qint64 size = 0;
    qint64 mtime_ns = 0;
    double mtime_seconds = 0.0;
};

// Status of the file, following links, with the nanosecond modification time.
bool read_status(const QString &path, FileStatus &status)
{
    const std::optional<platform::FileStatus> st = platform::file_status(path, true);
    if (!st)
        return false;
    status.size = st->size;
    status.mtime_ns = st->mtime_ns;
    status.mtime_seconds = double(st->mtime_ns) / 1e9;
    return true;
}

// Cuts at the later of the two separators. With neither present both searches give -1, so the cut
// starts at 0 and the whole text is returned.
QString last_component(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The final dot of the name and what follows it, lower-cased; empty when the
// name has no dot after its leading dots.
QString integrity_extension(const QString &path)
{
    const QString name = last_component(path);
    qsizetype start = 0;
    // Leading dots do not start an extension: ".mp4" has its last dot at 0, before start 1, and
    // gives nothing, while "..x.JPG" has start 2 and its last dot at 3 and gives ".jpg".
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < start || dot <= 0)
        return {};
    return name.mid(dot).toLower();
}

// First and last byte of the file can be read.
QString byte_test(const QString &path)
{
    QFile file(path);
    if (!platform::open_regular_qfile(file, path))
        return REASON_UNREADABLE;
    char byte = 0;
    const qint64 first = file.read(&byte, 1);
    if (first < 0)
        return REASON_UNREADABLE;
    if (first == 0)
        return REASON_NO_FIRST_BYTE;
    // The size is taken from the open file, and the last byte is then read at size - 1. For a file
    // of one byte that is the first byte again.
    const qint64 size = file.size();
    if (size < 1 || !file.seek(size - 1))
        return REASON_UNREADABLE;
    const qint64 last = file.read(&byte, 1);
    if (last < 0)
        return REASON_UNREADABLE;
    if (last == 0)
        return REASON_NO_LAST_BYTE;
    return {};
}

// Returns empty text only when ffprobe starts, ends in time with exit code 0, writes nothing to
// its error output and lists at least one video stream. Every other outcome gives a reason, so a
// file that could not be checked is skipped and not accepted.
QString video_probe_reason(const QString &path, const RecurringSafetyTools &tools)
{
    const QString ffprobe = tools.ffprobe_path ? tools.ffprobe_path() : default_ffprobe_path();
    if (ffprobe.isEmpty())
        return REASON_NO_FFPROBE;
    QProcess process;
    // Keeps error messages out of the JSON on standard output and lets them be tested on their own
    // below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // An absolute path always reaches ffprobe as a file, never as an option or
    // a protocol address.
    const QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration:stream=codec_type"), QStringLiteral("-of"),
                           QStringLiteral("json"), QFileInfo(path).absoluteFilePath()};
    platform::end_child_with_this_process(process);
    process.start(ffprobe, args, QIODevice::ReadOnly);
    // Starting gets at least one second, even when the probe timeout is shorter.
    if (!process.waitForStarted(std::max(1000, tools.probe_timeout_ms)))
        return REASON_PROBE_FAILED;
    // Tracked, so that leaving the program ends a probe still running.
    const ChildProcessPtr child = ChildProcessHandle::open(process.processId());
    // No return may come between this call and the unregister call, or the child would stay
    // registered after its probe is over. The timeout is therefore only noted in `finished` and
    // reported afterwards.
    _register_tracked_child_process(child);
    const bool finished = process.waitForFinished(tools.probe_timeout_ms);
    if (!finished) {
        // After the kill, up to five seconds are given for the process to end before the QProcess
        // is destroyed. The result is a timeout either way.
        process.kill();
        process.waitForFinished(5000);
    }
    _unregister_tracked_child_process(child);
    if (!finished)
        return REASON_PROBE_TIMEOUT;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Error output counts as damage even with exit code 0, because "-v error" keeps mere warnings
    // out of it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !err.trimmed().isEmpty())
        return REASON_BAD_VIDEO;
    nlohmann::json parsed;
    try {
        // Empty output is treated as an empty object, since parse() would throw on it. Such a file
        // is then reported as having no video stream and not as an invalid probe result.
        parsed = out.isEmpty() ? nlohmann::json::object() : nlohmann::json::parse(out.toStdString());
    } catch (const nlohmann::json::exception &) {
        return REASON_BAD_PROBE_JSON;
    }
    if (parsed.is_object()) {
        const auto streams = parsed.find("streams");
        if (streams != parsed.end() && streams->is_array()) {
            for (const auto &stream : *streams) {
                if (!stream.is_object())
                    continue;
                const auto type = stream.find("codec_type");
                if (type == stream.end())
                    continue;
                // get<std::string>() throws on a value that is not a string, and this code is
                // outside the try block, so other types are turned into text with dump().
                const QString text = type->is_string() ? QString::fromStdString(type->get<std::string>())
                                                       : QString::fromStdString(type->dump());
                if (text.toLower() == QLatin1String("video"))
                    return {};
            }
        }
    }
    return REASON_NO_VIDEO_STREAM;
}

// `index` is the position in the caller's path list, and `status` is the baseline that unchanged()
// compares against after the wait.
struct Candidate {
    qsizetype index;
    FileStatus status;
};

// Shared by the full filter and the junk readiness filter.
class SafetyRun {
public:
    // The progress callback is held by reference and must outlive this object, while the cancel
    // event is held as a member of its own.
    SafetyRun(const CancelEvent &cancel, const RecurringSafetyProgress &progress) : m_cancel(cancel), m_progress(progress)
    {
    }

    void report(const QString &phase, qint64 current, qint64 total, const QString &path = {})
    {
        if (!m_progress)
            return;
        try {
            m_progress(phase, current, total, path);
        } catch (...) {
            // A failing progress report never stops the filter.
        }
    }

    // Every skip is counted, but examples stop at the limit, so the counts can exceed the number
    // of examples.
    void skip(const QString &path, const QString &reason)
    {
        const QString text = reason.isEmpty() ? REASON_DEFAULT : reason;
        add_protected_skip_reason(verdict.reasons, text);
        if (verdict.examples.size() < RECURRING_PROTECTED_EXAMPLE_LIMIT)
            verdict.examples.append({path, text});
    }

    bool cancelled() const { return is_cancelled(m_cancel); }

    // The readiness phase: every path's status read once and compared with
    // one clock reading; returns the candidates.
    QList<Candidate> readiness(const QStringList &paths, bool name_test)
    {
        // Read once before the loop, so all paths are judged against the same moment however long
        // the loop takes.
        const double now_seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        QList<Candidate> candidates;
        const qint64 total = paths.size();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (cancelled())
                break;
            const QString &path = paths.at(i);
            report(QStringLiteral("readiness"), i + 1, total, path);
            // An empty path is dropped silently: it is neither accepted nor counted as a skip.
            if (path.isEmpty())
                continue;
            // Runs before the status is read, so a file with an unfinished name is skipped for its
            // name even when it is also empty or unreadable.
            if (name_test) {
                const QString reason = _recurring_partial_filename_reason(path);
                if (!reason.isEmpty()) {
                    skip(path, reason);
                    continue;
                }
            }
            FileStatus status;
            if (!read_status(path, status)) {
                skip(path, REASON_UNREADABLE);
                continue;
            }
            if (status.size <= 0) {
                skip(path, REASON_EMPTY);
                continue;
            }
            // A modification time ahead of the clock gives a negative age, so such a file counts
            // as recently modified and is skipped too.
            if (now_seconds - status.mtime_seconds < double(RECURRING_FILE_SETTLE_SECONDS)) {
                skip(path, settle_reason());
                continue;
            }
            candidates.append({i, status});
        }
        return candidates;
    }

    // One wait for the whole batch, ended early by the cancel event.
    void stability_wait(qsizetype candidate_count)
    {
        using clock = std::chrono::steady_clock;
        // The deadline is set before the progress report, so time spent in the callback counts
        // towards the wait. The steady clock keeps changes of the system time from stretching or
        // shortening it.
        const auto wait_until =
            clock::now() + std::chrono::duration_cast<clock::duration>(
                               std::chrono::duration<double>(RECURRING_FILE_STABILITY_CHECK_SECONDS));
        if (candidate_count < 1)
            return;
        report(QStringLiteral("stability"), 0, candidate_count);
        constexpr auto slice = std::chrono::milliseconds(100);
        constexpr auto poll = std::chrono::milliseconds(5);
        // With a cancel event the last slice is not shortened, so the wait may pass the deadline
        // by roughly one slice of 100 ms. Without one, each sleep is cut to the time left.
        while (clock::now() < wait_until) {
            if (m_cancel) {
                // One full slice on the event, returning as soon as it is set.
                const auto slice_end = clock::now() + slice;
                while (clock::now() < slice_end && !cancelled())
                    std::this_thread::sleep_for(poll);
                if (cancelled())
                    return;
            } else {
                // The clock moves on after the loop test, so the time left can already be negative
                // here; the lower bound of zero covers that.
                const auto left = wait_until - clock::now();
                std::this_thread::sleep_for(std::max(clock::duration::zero(), std::min<clock::duration>(slice, left)));
            }
        }
    }

    // Reads the status again; false (with the reason recorded) when the file
    // went away or changed since the readiness phase.
    bool unchanged(const QString &path, const FileStatus &before)
    {
        FileStatus now;
        if (!read_status(path, now)) {
            skip(path, REASON_UNREADABLE);
            return false;
        }
        // Size alone would miss a rewrite of equal length, so the modification time must match to
        // the nanosecond as well.
        if (now.size != before.size || now.mtime_ns != before.mtime_ns) {
            skip(path, REASON_CHANGED);
            return false;
        }
        return true;
    }

    RecurringSafetyVerdict verdict;

private:
    CancelEvent m_cancel;
    const RecurringSafetyProgress &m_progress;
};

}  // namespace

// Adds to the entry with the same text or appends a new one, so each reason appears once and the
// list keeps the order in which reasons first came up.
void add_protected_skip_reason(ProtectedSkipReasons &reasons, const QString &reason, int count)
{
    for (auto &[text, n] : reasons) {
        if (text == reason) {
            n += count;
            return;
        }
    }
    reasons.append({reason, count});
}

int protected_skip_count(const ProtectedSkipReasons &reasons, const QString &reason)
{
    for (const auto &[text, n] : reasons) {
        if (text == reason)
            return n;
    }
    return 0;
}

int protected_skip_total(const ProtectedSkipReasons &reasons)
{
    int total = 0;
    for (const auto &entry : reasons)
        total += entry.second;
    return total;
}

// Adds the counts in full but fills up the examples only to the shared limit: when the list is
// already full, the new skips show up in the totals alone.
void merge_protected_skips(ProtectedSkipReasons &reasons, QList<ProtectedSkipExample> &examples,
                           const RecurringSafetyVerdict &verdict)
{
    for (const auto &[text, n] : verdict.reasons)
        add_protected_skip_reason(reasons, text, n);
    for (const ProtectedSkipExample &example : verdict.examples) {
        if (examples.size() >= RECURRING_PROTECTED_EXAMPLE_LIMIT)
            break;
        examples.append(example);
    }
}

// Markers are looked for anywhere in the name and not just at its end, so "clip.mp4.part2" is
// caught as well. Folder names are not looked at, and case does not matter.
QString _recurring_partial_filename_reason(const QString &path)
{
    static const QStringList markers{".part", ".partial", ".crdownload", ".download",
                                     ".unfinished", ".incomplete", ".tmp", "~tmp"};
    const QString name = last_component(path).trimmed().toLower();
    for (const QString &marker : markers) {
        if (name.contains(marker))
            return REASON_PARTIAL_NAME;
    }
    return {};
}

// Empty text means the file passed. The cheap byte test comes first and applies to every file;
// only then does the extension choose between the image decode and the video probe. Files of other
// kinds pass on the byte test alone.
QString _recurring_media_integrity_reason(const QString &path, const RecurringSafetyTools &tools)
{
    const QString extension = integrity_extension(path);
    const QString bytes = byte_test(path);
    if (!bytes.isEmpty())
        return bytes;
    if (IMAGE_EXTENSIONS.contains(extension)) {
        // Decoding such an image takes minutes: it is left alone, unchecked.
        if (image_exceeds_pixel_limit_at(path))
            return REASON_TOO_MANY_PIXELS;
        // The decode is charged to the budget that the checks under way
        // share, by what its header says it holds.
        const BudgetLease lease(strict_check_budget(), verify_image_strict_cost(path));
        // The lease lives until this return is complete, so the decode runs while its cost is
        // charged. The decoder's own message is replaced by one fixed reason, which keeps all bad
        // images under a single count.
        return verify_image_strict(path).isEmpty() ? QString() : REASON_BAD_IMAGE;
    }
    if (!VIDEO_EXTENSIONS.contains(extension))
        return {};
    return video_probe_reason(path, tools);
}

namespace {

// Readiness, one stability wait, then per candidate an unchanged-status check and,
// for media, the integrity test (`integrity_reason` empty for junk).
RecurringSafetyVerdict run_safety_filter(const QStringList &paths, const CancelEvent &cancel_event,
                                         const RecurringSafetyProgress &progress_callback, bool check_names,
                                         const std::function<QString(const QString &)> &integrity_reason)
{
    // The indices in the candidates and the verdict refer to this list, so holding a copy keeps
    // them valid even if the caller's list changes during a callback.
    const QStringList copy = paths;
    SafetyRun run(cancel_event, progress_callback);
    const QList<Candidate> candidates = run.readiness(copy, check_names);
    run.stability_wait(candidates.size());
    // The integrity phase counts only candidates, so its total can be smaller than that of the
    // readiness phase.
    const qint64 total = candidates.size();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (run.cancelled())
            break;
        const Candidate &candidate = candidates.at(i);
        const QString &path = copy.at(candidate.index);
        run.report(QStringLiteral("integrity"), i + 1, total, path);
        // Checked just before each file's own test and not once for the whole batch, so a change
        // made while earlier files were being tested is noticed too.
        if (!run.unchanged(path, candidate.status))
            continue;
        const QString reason = integrity_reason ? integrity_reason(path) : QString();
        if (!reason.isEmpty()) {
            run.skip(path, reason);
            continue;
        }
        // Candidates are visited in list order, so the accepted indices come out ascending.
        run.verdict.safe_indices.append(candidate.index);
    }
    // The verdict is a member and not a local variable, so without std::move it would be copied.
    return std::move(run.verdict);
}

}  // namespace

RecurringSafetyVerdict _filter_recurring_safe_paths(const QStringList &paths, const CancelEvent &cancel_event,
                                                    const RecurringSafetyProgress &progress_callback,
                                                    const RecurringSafetyTools &tools)
{
    // Capturing `tools` by reference is sound because the filter calls the function only before it
    // returns.
    return run_safety_filter(paths, cancel_event, progress_callback, true,
                             [&tools](const QString &path) { return _recurring_media_integrity_reason(path, tools); });
}

// Names are not tested, so a file ending in ".tmp" can be accepted as ready junk. The empty
// function means that an unchanged candidate is accepted without its content being opened.
RecurringSafetyVerdict _filter_recurring_ready_junk(const QStringList &paths, const CancelEvent &cancel_event,
                                                    const RecurringSafetyProgress &progress_callback)
{
    return run_safety_filter(paths, cancel_event, progress_callback, false, {});
}

// The returned function keeps references to `reasons` and `examples`, so both must outlive it.
// Each call adds to them, which lets skips build up over several batches. Nothing here locks the
// two lists, so calls that share them must not overlap.
std::function<QStringList(const QStringList &, const CancelEvent &)> _recurring_junk_hit_filter(
    ProtectedSkipReasons &reasons, QList<ProtectedSkipExample> &examples, RecurringSafetyProgress progress_callback)
{
    return [&reasons, &examples, progress_callback](const QStringList &hits, const CancelEvent &cancel) {
        const RecurringSafetyVerdict verdict = _filter_recurring_ready_junk(hits, cancel, progress_callback);
        merge_protected_skips(reasons, examples, verdict);
        QStringList ready;
        // The verdict holds positions and not paths, so they are looked up in the same `hits` that
        // were passed to the filter.
        for (qsizetype index : verdict.safe_indices)
            ready.append(hits.at(index));
        return ready;
    };
}

}  // namespace tidyfold
