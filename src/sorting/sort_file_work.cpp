/*
 * Plans a file's re-encode, runs it and brings its result back to the run's record. plan_compress
 * makes a CompressJob, compress_into_report runs it and notes the result in a FileReport, and
 * count_compress and replay apply what was noted. run_files drives the caller's work and deliver
 * functions, either in a plain loop or over a thread pool with a memory budget.
 */
#include "sorting/sort_file_work.h"

#include "app/constants.h"
#include "compress/image_compression.h"
#include "engine/worker_pool.h"
#include "platform/file_status.h"
#include "sorting/sort_run.h"

#include <QFileInfo>
#include <thread>

namespace tidyfold::sort_run_parts {

namespace {

bool rule_skips(const SortServices &services, const QString &path, const Json &rule)
{
    if (!rule.is_object() || !services.should_skip_compression)
        return false;
    return services.should_skip_compression(path, rule);
}

// Empty when the status cannot be read. run_compress compares two of these, so a file that
// vanished in between counts as changed.
std::optional<ContentStamp> content_stamp(const QString &path)
{
    const auto st = platform::file_status(path, false);
    if (!st)
        return std::nullopt;
    return ContentStamp{st->device, st->inode, st->size, st->mtime_ns};
}

// Runs a planned re-encode; any thread.
void run_compress(const SortServices &services, const CompressionPlan &plan, const CompressJob &job,
                  const std::optional<FileTimestamps> &times, CompressOutcome &outcome)
{
    outcome.replaced = job.image ? services.compress_image(job.path, plan.settings, times)
                                 : services.compress_video(job.path, plan.settings, times);
    // A result that takes more space counts as 0 saved. The stamps are compared only when nothing
    // was replaced, since a replacement changes them by itself.
    if (outcome.replaced)
        outcome.space_saved = std::max<std::int64_t>(0, job.size_before - size_on_disk(job.path, job.size_before));
    else
        outcome.changed_meanwhile = job.stamp_before != content_stamp(job.path);
}

// Bytes a file's re-encode may hold at its peak, for the pool's budget: two
// videos at once at most (ffmpeg runs several threads itself).
qint64 compress_cost(const SortEntry &entry, qint64 budget)
{
    const QString ext = entry.ext.isEmpty() ? lower_extension(entry.path) : entry.ext.toLower();
    if (VIDEO_EXTENSIONS.contains(ext))
        return budget / 2;
    if (compressible_image_extensions().contains(ext))
        return _image_compression_memory_estimate(entry.path, entry.size);
    return 0;
}

}  // namespace

CompressionPlan compression_plan(const Json &spec)
{
    CompressionPlan plan;
    plan.image = json_bool(spec, "image_compression", false);
    plan.video = json_bool(spec, "video_compression", false);
    const Json settings = json_member_or_null(spec, "compression_settings");
    plan.settings = settings.is_object() ? settings : Json::object();
    // A rule is read only for an enabled kind; a null rule makes rule_skips let the file through.
    if (plan.image)
        plan.image_rule = json_member_or_null(spec, "image_compression_rule");
    if (plan.video)
        plan.video_rule = json_member_or_null(spec, "video_compression_rule");
    return plan;
}

void TimesBeforeReads::capture(const SortServices &services, const std::vector<SortEntry> &entries)
{
    if (!services.capture_times)
        return;
    m_times.reserve(entries.size());
    for (const SortEntry &entry : entries) {
        // A path listed twice keeps its first capture. A file whose times cannot be read gets no
        // entry, and at_turn then returns its current times.
        if (entry.path.isEmpty() || m_times.count(entry.path))
            continue;
        if (const std::optional<FileTimestamps> times = services.capture_times(entry.path))
            m_times.emplace(entry.path, *times);
    }
}

// Calls capture_times without testing it, so the service must be set, whereas capture does nothing
// without it.
std::optional<FileTimestamps> TimesBeforeReads::at_turn(const SortServices &services, const QString &path) const
{
    std::optional<FileTimestamps> now = services.capture_times(path);
    const auto before = m_times.find(path);
    // If the run's reads moved the access time from 10:00 to 10:05 and the modification time is
    // unchanged, 10:00 is put back. An unknown modification time proves nothing, so the current
    // times stand.
    if (now && before != m_times.end() && now->modified_ns && now->modified_ns == before->second.modified_ns)
        now->accessed_ns = before->second.accessed_ns;
    return now;
}

std::optional<CompressJob> plan_compress(const SortServices &services, const CompressionPlan &plan,
                                         LeftoverSweep &sweep, const QString &path, const QString &ext,
                                         CompressOutcome &outcome, const std::function<void(const QString &)> &step)
{
    // ext is matched as it is passed, without lower-casing. A file that matches as an image is not
    // tried as a video.
    const bool image = plan.image && compressible_image_extensions().contains(ext);
    const bool video = !image && plan.video && VIDEO_EXTENSIONS.contains(ext);
    if (!image && !video)
        return std::nullopt;
    if (rule_skips(services, path, image ? plan.image_rule : plan.video_rule)) {
        outcome.skipped_by_rule = true;
        return std::nullopt;
    }
    // Set before the result is known: count_compress takes attempted without replaced as kept
    // original.
    outcome.attempted = true;
    step(image ? QStringLiteral("Compressing image") : QStringLiteral("Compressing video"));
    sweep.sweep(QFileInfo(path).absolutePath());
    // Size and stamp are taken last, as the state against which run_compress measures the saving
    // and outside changes.
    return CompressJob{image, path, size_on_disk(path, 0), content_stamp(path)};
}

void count_compress(RunState &state, const CompressOutcome &outcome)
{
    if (outcome.skipped_by_rule)
        ++state.compression_skipped_by_rule;
    if (outcome.replaced) {
        ++state.compressed;
        state.compression_space_saved += outcome.space_saved;
    } else if (outcome.attempted) {
        ++state.compression_kept_original;
    }
}

void compress_into_report(const SortServices &services, const CompressionPlan &plan, const CompressJob &job,
                          const std::optional<FileTimestamps> &times, FileReport &report)
{
    try {
        run_compress(services, plan, job, times, report.compress);
    } catch (const std::exception &e) {
        // Keeps a failed file out of the kept-original count; it is reported through error
        // instead.
        report.compress.attempted = false;
        report.error = error_text(e);
    }
}

void run_files(const SortServices &services, bool compressing, const std::vector<SortEntry> &work_entries,
               const std::function<FileReport(std::size_t)> &work,
               const std::function<void(std::size_t, FileReport &&)> &deliver)
{
    // Without re-encodes every step of a file follows file order anyway.
    const int files_at_once =
        !compressing ? 1 : services.files_at_once > 0 ? services.files_at_once : compress_files_at_once();
    // In this loop deliver(i) runs before work(i + 1) starts, so each report is applied before the
    // next file is worked on.
    if (files_at_once <= 1 || work_entries.size() <= 1) {
        for (std::size_t i = 0; i < work_entries.size(); ++i)
            deliver(i, work(i));
        return;
    }
    // The cores are shared out between the files.
    const ImageThreadsScope image_threads(
        std::max(1, int(std::max(1u, std::thread::hardware_concurrency())) / files_at_once));
    // The division of cores above gives whole numbers of at least 1: 16 cores and 4 files give 4
    // threads each, 2 cores and 4 files give 1. hardware_concurrency may return 0, which counts as
    // 1.
    WorkerPoolOptions options;
    options.threads = files_at_once;
    options.memory_budget = services.compress_memory_budget > 0
                                ? services.compress_memory_budget
                                : _compress_memory_budget_for(_available_memory_bytes());
    if (services.log)
        services.log(QStringLiteral("Re-encoding up to %1 files at once within a memory budget of %2 MB.")
                         .arg(files_at_once)
                         .arg(options.memory_budget >> 20),
                     COLOR_NOTE);
    // No cancel event: a stop is taken in file order by the files themselves,
    // and every file that started is reported.
    run_bounded_pool<FileReport>(
        work_entries.size(), work, deliver,
        [&](std::size_t i) { return compress_cost(work_entries[i], options.memory_budget); }, options);
}

// The statuses are all shown before the first log line is written, so their order relative to each
// other is not kept.
void replay(const SortServices &services, const FileReport &report)
{
    if (services.status)
        for (const auto &[text, pct] : report.statuses)
            services.status(text, pct);
    DeferredLog::replay(report.log_lines);
}

}  // namespace tidyfold::sort_run_parts
