#include "sorting/sort_run.h"

#include "app/constants.h"
#include "catalog/worker_pool.h"
#include "compress/image_compression.h"
#include "dupsim/duplicate_scan.h"
#include "ops/deferred_log.h"
#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "platform/safe_move_leftovers.h"
#include "ops/format.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace tidyfold {

namespace {

const QSet<QString> &compressible_image_extensions()
{
    static const QSet<QString> exts{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                    QStringLiteral(".webp")};
    return exts;
}

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

bool file_exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::int64_t size_on_disk(const QString &path, std::int64_t fallback)
{
    const QFileInfo info(path);
    if (!info.exists())
        return fallback;
    return info.size();
}

// Two names of one file (one device and inode), as they stand now.
bool same_file(const QString &a, const QString &b)
{
    const auto sa = platform::file_status(a, false);
    const auto sb = platform::file_status(b, false);
    return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

QString lower_extension(const QString &path) { return _split_extension(path).second.toLower(); }

bool json_bool(const Json &spec, const char *key, bool fallback)
{
    if (!spec.is_object() || !spec.contains(key))
        return fallback;
    const Json &v = spec[key];
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    return fallback;
}

Json json_member_or_null(const Json &spec, const char *key)
{
    if (!spec.is_object() || !spec.contains(key))
        return nullptr;
    return spec[key];
}

Json optional_ns(const std::optional<std::int64_t> &v) { return v ? Json(*v) : Json(nullptr); }

Json times_json(const FileTimestamps &t)
{
    Json j = Json::object();
    j["created_ns"] = optional_ns(t.created_ns);
    j["accessed_ns"] = optional_ns(t.accessed_ns);
    j["modified_ns"] = optional_ns(t.modified_ns);
    return j;
}

QString error_text(const std::exception &e) { return QString::fromStdString(e.what()); }

struct QStringHash {
    std::size_t operator()(const QString &s) const noexcept { return qHash(s); }
};

// State shared by one run's steps; every counter is the one of the result record.
struct RunState {
    // Temporaries of our naming older than the runs going are leftovers.
    const platform::TempFileRun temp_run;
    double started_at = monotonic_seconds();
    std::int64_t scanned = 0, already_sorted = 0, moved = 0, compressed = 0, failed = 0, junk_skipped = 0,
                 duplicate_recycled = 0, skipped_already_sorted = 0, media_found = 0, junk_recycled = 0,
                 compression_skipped_by_rule = 0, compression_kept_original = 0, compression_space_saved = 0;
    QString first_error;
    std::vector<std::pair<QString, QDateTime>> sorted_rows;
    std::vector<QString> compressed_paths;
    Json timestamp_items = Json::array();
    std::int64_t protected_skipped = 0;
    Json protected_skip_reasons = Json::object();
    Json protected_skip_examples = Json::array();
    LibraryUsageSummary before_summary;

    QStringList undecodable_names;  // left alone: names that are not valid text

    void note_error(const QString &text)
    {
        ++failed;
        if (first_error.isEmpty())
            first_error = text;
    }
    double elapsed() const { return std::max(0.0, monotonic_seconds() - started_at); }
};

// A killed run may have left temporary files in a folder this run writes to;
// they go once per folder and run. Used by the steps taken in file order.
class LeftoverSweep {
public:
    void sweep(const QString &folder)
    {
        if (m_swept.insert(folder).second)
            platform::remove_leftover_temp_files_once(folder);
    }
    void sweep(const platform::FolderBelowRoot &folder)
    {
        if (m_swept.insert(folder.path()).second)
            platform::remove_leftover_temp_files_once_at(folder.descriptor());
    }
    // Every folder holding one of the run's files: the year and month folders
    // of earlier runs too, where nothing may be written this time.
    void sweep_folders_of(const std::vector<SortEntry> &entries)
    {
        for (const SortEntry &entry : entries) {
            const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
            if (slash > 0)
                sweep(entry.path.left(slash));
        }
    }

private:
    std::set<QString> m_swept;
};

// How many files are re-encoded at once: as many as the cores allow, but no
// more than eight (the memory budget holds them back where their pixels would
// not fit). A streamed re-encode keeps about a core busy; past eight files the
// run gains little time and each further file adds its whole working memory.
int compress_files_at_once() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

// Adds files a scheduled run left untouched to the run's reasons and examples.
void add_protected_skips(RunState &state, const std::vector<std::pair<QString, std::int64_t>> &reasons,
                         const std::vector<std::pair<QString, QString>> &examples)
{
    for (const auto &[reason, count] : reasons) {
        const std::string key = reason.toStdString();
        const std::int64_t before =
            state.protected_skip_reasons.contains(key) ? state.protected_skip_reasons[key].get<std::int64_t>() : 0;
        state.protected_skip_reasons[key] = before + count;
        state.protected_skipped += std::max<std::int64_t>(0, count);
    }
    for (const auto &[path, reason] : examples) {
        if (state.protected_skip_examples.size() >= 8)
            break;
        state.protected_skip_examples.push_back({{"path", path.toStdString()}, {"reason", reason.toStdString()}});
    }
}

void apply_safety_result(RunState &state, const SafetyFilterResult &filtered)
{
    add_protected_skips(state, filtered.reasons, filtered.examples);
}

std::optional<LibraryUsageSummary> measure_after(const SortServices &services, const QString &folder)
{
    try {
        return services.usage_summary(folder, nullptr);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

SafetyProgress safety_progress(const SortServices &services)
{
    return [status = services.status](const QString &phase, std::int64_t current, std::int64_t total,
                                      const QString &) { _emit_recurring_safety_status(status, phase, current, total); };
}

void emit_status(const SortServices &services, const QString &text, int pct)
{
    if (services.status)
        services.status(text, pct);
}

}  // namespace

int _sort_type_rank(const SortEntry &entry)
{
    const QString ext = entry.ext.toLower();
    if (IMAGE_EXTENSIONS.contains(ext))
        return 0;
    if (VIDEO_EXTENSIONS.contains(ext))
        return 1;
    return 2;
}

void sort_entries_for_processing(std::vector<SortEntry> &entries)
{
    struct Keyed {
        int rank;
        std::int64_t size;
        QList<uint> lower;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({_sort_type_rank(entries[i]), entries[i].size, entries[i].path.toLower().toUcs4(), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.size != b.size)
            return a.size < b.size;
        return std::lexicographical_compare(a.lower.begin(), a.lower.end(), b.lower.begin(), b.lower.end());
    });
    std::vector<SortEntry> ordered;
    ordered.reserve(entries.size());
    for (const Keyed &k : keys)
        ordered.push_back(std::move(entries[k.index]));
    entries = std::move(ordered);
}

PendingEntries _pending_sort_entries(const SortServices &services, const std::vector<SortEntry> &entries,
                                     const QString &root_folder, bool skip_already_sorted)
{
    PendingEntries result;
    for (const SortEntry &entry : entries) {
        if (entry.path.isEmpty())
            continue;
        if (skip_already_sorted && services.in_sort_output_folder(root_folder, entry.path)) {
            ++result.skipped_sorted;
            continue;
        }
        if (services.is_junk && services.is_junk(entry.path, root_folder)) {
            ++result.skipped_junk;
            continue;
        }
        result.pending.push_back(entry);
    }
    return result;
}

int _duplicate_copy_name_rank(const QString &path)
{
    static const QRegularExpression numbered_copy(QStringLiteral("\\s\\(\\d+\\)$"));
    const QString name = QFileInfo(path).fileName();
    const QString stem = _split_extension(name).first.trimmed();
    if (numbered_copy.match(stem).hasMatch())
        return 1;
    const QString lower = stem.toLower();
    if (lower.endsWith(QLatin1String(" - copy")) || lower.endsWith(QLatin1String(" copy")))
        return 1;
    return 0;
}

std::vector<SortEntry> _run_sort_duplicate_prepass(const SortServices &services, const QString &root,
                                                   const std::vector<SortEntry> &entries,
                                                   const CancelEvent &cancel, PrepassCounters &counters)
{
    // Candidates: existing media files.
    std::vector<const SortEntry *> candidates;
    for (const SortEntry &entry : entries) {
        if (entry.path.isEmpty() || !MEDIA_EXTENSIONS.contains(entry.ext.toLower()) || !file_exists(entry.path))
            continue;
        candidates.push_back(&entry);
    }
    if (candidates.empty())
        return entries;
    emit_status(services, QStringLiteral("Checking exact duplicates before sorting..."), 5);

    // Size buckets in the order sizes first occur.
    std::vector<std::int64_t> bucket_order;
    std::unordered_map<std::int64_t, std::vector<QString>> buckets;
    for (const SortEntry *entry : candidates) {
        if (!file_exists(entry->path))
            continue;
        std::int64_t size = entry->size;
        if (size == 0 && services.entry_size)
            size = services.entry_size(entry->path);
        auto [it, inserted] = buckets.try_emplace(size);
        if (inserted)
            bucket_order.push_back(size);
        it->second.push_back(entry->path);
    }

    std::set<QString> recycled;
    auto keeper_of = [&](std::vector<QString> group) {
        struct Ranked {
            int copy_rank;
            int placement;
            QList<uint> lower;
            QString path;
        };
        std::vector<Ranked> ranked;
        for (const QString &p : group) {
            const int placement =
                _is_original_name_in_correct_sort_folder(root, p, services.file_date(p)) ? 0 : 1;
            ranked.push_back({_duplicate_copy_name_rank(p), placement, p.toLower().toUcs4(), p});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
            if (a.copy_rank != b.copy_rank)
                return a.copy_rank < b.copy_rank;
            if (a.placement != b.placement)
                return a.placement < b.placement;
            return std::lexicographical_compare(a.lower.begin(), a.lower.end(), b.lower.begin(), b.lower.end());
        });
        return ranked.front().path;
    };
    auto recycle = [&](const QString &path) {
        try {
            emit_status(services, QStringLiteral("Recycling pre-sort duplicate ") + _short_sort_name(path), 5);
            services.send_to_trash(path);
            recycled.insert(_absolute_sort_path(path));
            ++counters.duplicate_recycled;
        } catch (const std::exception &e) {
            ++counters.failed;
            if (counters.first_error.isEmpty())
                counters.first_error = _named_file_error(path, error_text(e));
        }
    };
    auto usable = [&](const QString &p) { return !recycled.count(_absolute_sort_path(p)) && file_exists(p); };

    for (const std::int64_t size : bucket_order) {
        if (is_cancelled(cancel))
            break;
        // Empty files are never copies of each other, and two names of one
        // file (hard links) are that one file.
        if (size == 0)
            continue;
        std::vector<QString> bucket = buckets[size];
        _drop_other_names_of_one_file(bucket);
        if (bucket.size() < 2)
            continue;
        // A digest of the first 16 KiB rules out most files of a shared size before
        // any whole file is read; only files whose heads match are hashed in full.
        std::map<QString, int> head_counts;
        std::vector<std::pair<QString, QString>> heads;  // (path, head digest or empty when unused)
        const bool use_heads = size > 16384;
        for (const QString &p : bucket) {
            if (is_cancelled(cancel))
                break;
            if (!usable(p))
                continue;
            if (!use_heads) {
                heads.emplace_back(p, QString());
                continue;
            }
            try {
                const QString head = services.sha256_head ? services.sha256_head(p) : QString();
                heads.emplace_back(p, head);
                ++head_counts[head];
            } catch (const std::exception &e) {
                ++counters.failed;
                if (counters.first_error.isEmpty())
                    counters.first_error = _named_file_error(p, error_text(e));
            }
        }
        std::vector<QString> group_order;
        std::map<QString, std::vector<QString>> groups;
        for (const auto &[p, head] : heads) {
            if (use_heads && services.sha256_head && head_counts[head] < 2)
                continue;  // its content is unique within the bucket
            if (is_cancelled(cancel))
                break;
            if (!usable(p))
                continue;
            try {
                const QString digest = services.sha256(p);
                if (digest == EMPTY_CONTENT_SHA256)
                    continue;  // emptied since the catalog was made
                auto [it, inserted] = groups.try_emplace(digest);
                if (inserted)
                    group_order.push_back(digest);
                it->second.push_back(p);
            } catch (const std::exception &e) {
                ++counters.failed;
                if (counters.first_error.isEmpty())
                    counters.first_error = _named_file_error(p, error_text(e));
            }
        }
        for (const QString &digest : group_order) {
            std::vector<QString> members;
            for (const QString &p : groups[digest])
                if (usable(p))
                    members.push_back(p);
            if (members.size() < 2)
                continue;
            const QString keeper = keeper_of(members);
            const QString keeper_abs = _absolute_sort_path(keeper);
            for (const QString &p : members) {
                // A copy goes to the trash only while the kept file is still on disk.
                if (!file_exists(keeper))
                    break;
                if (_absolute_sort_path(p) != keeper_abs && !same_file(p, keeper))
                    recycle(p);
            }
        }
    }
    if (recycled.empty())
        return entries;
    std::vector<SortEntry> kept;
    kept.reserve(entries.size());
    for (const SortEntry &entry : entries)
        if (!recycled.count(_absolute_sort_path(entry.path)))
            kept.push_back(entry);
    return kept;
}

TimestampItems timestamp_items_from_json(const Json &items)
{
    TimestampItems out;
    if (!items.is_array())
        return out;
    auto ns = [](const Json &record, const char *key) -> std::optional<std::int64_t> {
        if (record.contains(key) && record[key].is_number_integer())
            return record[key].get<std::int64_t>();
        return std::nullopt;
    };
    for (const Json &item : items) {
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_object())
            continue;
        FileTimestamps t{ns(item[1], "created_ns"), ns(item[1], "accessed_ns"), ns(item[1], "modified_ns")};
        out.append({QString::fromStdString(item[0].get<std::string>()), t});
    }
    return out;
}

Json sort_failure_record(const SortRunParams &params, const QString &error_text_value)
{
    const bool compress_only =
        params.operation_spec.is_object() && params.operation_spec.value("operation", "") == "compress_only";
    Json r = Json::object();
    r["operation"] = compress_only ? "compress_only" : "sort";
    r["cancelled"] = false;
    r["worker_failed"] = true;
    r["errors"] = 1;
    r["first_error"] = error_text_value.toStdString();
    r["root"] = params.folder.toStdString();
    r["operation_spec"] = params.operation_spec;
    r["recurring_run"] = true;
    r["recurring_due"] = params.recurring_due.toStdString();
    return r;
}

namespace {

struct CompressionPlan {
    bool image = false, video = false;
    Json settings = Json::object();
    Json image_rule = nullptr, video_rule = nullptr;
};

CompressionPlan compression_plan(const Json &spec)
{
    CompressionPlan plan;
    plan.image = json_bool(spec, "image_compression", false);
    plan.video = json_bool(spec, "video_compression", false);
    const Json settings = json_member_or_null(spec, "compression_settings");
    plan.settings = settings.is_object() ? settings : Json::object();
    if (plan.image)
        plan.image_rule = json_member_or_null(spec, "image_compression_rule");
    if (plan.video)
        plan.video_rule = json_member_or_null(spec, "video_compression_rule");
    return plan;
}

bool rule_skips(const SortServices &services, const QString &path, const Json &rule)
{
    if (!rule.is_object() || !services.should_skip_compression)
        return false;
    return services.should_skip_compression(path, rule);
}

// The end of a completed run: the library measured again (no value when that
// fails) and the elapsed time taken after it.
Json finish_record(const SortServices &services, const QString &folder, const RunState &state, Json result)
{
    try {
        emit_status(services, QStringLiteral("Finishing the run and refreshing library totals..."), 97);
        result["disk_space_after"] = services.usage_summary(folder, nullptr).to_json();
    } catch (const std::exception &) {
        result["disk_space_after"] = nullptr;
    }
    result["elapsed_seconds"] = state.elapsed();
    return result;
}

// The part of a file's status that only a write (or a replacement) moves; the
// compressor's own restoring of times leaves it as it was.
struct ContentStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime_ns = 0;
    bool operator==(const ContentStamp &) const = default;
};

std::optional<ContentStamp> content_stamp(const QString &path)
{
    const auto st = platform::file_status(path, false);
    if (!st)
        return std::nullopt;
    return ContentStamp{st->device, st->inode, st->size, st->mtime_ns};
}

// One file's re-encode, planned in file order and run beside the re-encodes
// of other files.
struct CompressJob {
    bool image = false;
    QString path;
    std::int64_t size_before = 0;
    std::optional<ContentStamp> stamp_before;
};

// What re-encoding one file adds to the record.
struct CompressOutcome {
    bool attempted = false;
    bool replaced = false;
    bool skipped_by_rule = false;
    // The file was written by someone else while it was being compressed: it
    // keeps its own times, the captured ones no longer belong to it.
    bool changed_meanwhile = false;
    std::int64_t space_saved = 0;
};

// Decides whether a file of an enabled kind is re-encoded (its size rule may
// say not to) and shows the per-file status. Runs in file order.
std::optional<CompressJob> plan_compress(const SortServices &services, const CompressionPlan &plan,
                                         LeftoverSweep &sweep, const QString &path, const QString &ext,
                                         CompressOutcome &outcome, const std::function<void(const QString &)> &step)
{
    const bool image = plan.image && compressible_image_extensions().contains(ext);
    const bool video = !image && plan.video && VIDEO_EXTENSIONS.contains(ext);
    if (!image && !video)
        return std::nullopt;
    if (rule_skips(services, path, image ? plan.image_rule : plan.video_rule)) {
        outcome.skipped_by_rule = true;
        return std::nullopt;
    }
    outcome.attempted = true;
    step(image ? QStringLiteral("Compressing image") : QStringLiteral("Compressing video"));
    sweep.sweep(QFileInfo(path).absolutePath());
    return CompressJob{image, path, size_on_disk(path, 0), content_stamp(path)};
}

// Runs a planned re-encode; any thread.
void run_compress(const SortServices &services, const CompressionPlan &plan, const CompressJob &job,
                  const std::optional<FileTimestamps> &times, CompressOutcome &outcome)
{
    outcome.replaced = job.image ? services.compress_image(job.path, plan.settings, times)
                                 : services.compress_video(job.path, plan.settings, times);
    if (outcome.replaced)
        outcome.space_saved = std::max<std::int64_t>(0, job.size_before - size_on_disk(job.path, job.size_before));
    else
        outcome.changed_meanwhile = job.stamp_before != content_stamp(job.path);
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

// What one file of a run reports, gathered while it is worked on and applied
// to the record on the run's own thread in file order, so that the record,
// the statuses and the log lines come out as they would one file at a time.
struct FileReport {
    bool started = false;  // false: the run was stopped before this file's turn
    std::vector<std::pair<QString, int>> statuses;
    std::vector<DeferredLog::Line> log_lines;
    std::optional<QString> error;
    CompressOutcome compress;
};

// Runs a planned re-encode for one file's report: a failure becomes the file's
// error, not a file left as it was.
void compress_into_report(const SortServices &services, const CompressionPlan &plan, const CompressJob &job,
                          const std::optional<FileTimestamps> &times, FileReport &report)
{
    try {
        run_compress(services, plan, job, times, report.compress);
    } catch (const std::exception &e) {
        report.compress.attempted = false;
        report.error = error_text(e);
    }
}

// Lets the steps of each file that must follow file order (moves, collision
// checks, the stop test) run one file after another, in file order, on
// whichever thread works on that file.
class FileTurns {
public:
    template <class Step>
    void in_turn(std::size_t index, Step &&step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_next == index; });
        lock.unlock();
        struct Pass {
            FileTurns &turns;
            ~Pass()
            {
                {
                    std::lock_guard guard(turns.m_mutex);
                    ++turns.m_next;
                }
                turns.m_changed.notify_all();
            }
        } pass{*this};
        step();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;
};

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

// Works on every file: work(i) on up to `files_at_once` threads within the
// memory budget when the run re-encodes, deliver(i, report) on the calling thread in file order. One
// file at a time runs everything on the calling thread.
void run_files(const SortServices &services, bool compressing, const std::vector<SortEntry> &work_entries,
               const std::function<FileReport(std::size_t)> &work,
               const std::function<void(std::size_t, FileReport &&)> &deliver)
{
    // Without re-encodes every step of a file follows file order anyway.
    const int files_at_once =
        !compressing ? 1 : services.files_at_once > 0 ? services.files_at_once : compress_files_at_once();
    if (files_at_once <= 1 || work_entries.size() <= 1) {
        for (std::size_t i = 0; i < work_entries.size(); ++i)
            deliver(i, work(i));
        return;
    }
    // The cores are shared out between the files.
    const ImageThreadsScope image_threads(
        std::max(1, int(std::max(1u, std::thread::hardware_concurrency())) / files_at_once));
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

void replay(const SortServices &services, const FileReport &report)
{
    if (services.status)
        for (const auto &[text, pct] : report.statuses)
            services.status(text, pct);
    DeferredLog::replay(report.log_lines);
}

Json base_record(const RunState &s, const SortRunParams &params, bool cancelled, bool compress_only,
                 bool skip_already_sorted, bool compression_enabled, const Json &sorted_paths,
                 const std::optional<LibraryUsageSummary> &after)
{
    Json r = Json::object();
    r["operation"] = compress_only ? "compress_only" : "sort";
    r["cancelled"] = cancelled;
    r["mode"] = compress_only ? "compress only" : "year/month";
    if (!compress_only)
        r["skip_already_sorted_enabled"] = skip_already_sorted;
    r["compression_enabled"] = compress_only ? true : compression_enabled;
    r["media_found"] = s.media_found;
    r["scanned"] = s.scanned;
    r["already_sorted"] = compress_only ? 0 : s.already_sorted;
    r["skipped_already_sorted"] = compress_only ? 0 : s.skipped_already_sorted;
    r["moved"] = compress_only ? 0 : s.moved;
    r["compressed"] = s.compressed;
    r["compression_skipped_by_rule"] = s.compression_skipped_by_rule;
    r["compression_kept_original"] = s.compression_kept_original;
    r["junk_skipped"] = s.junk_skipped;
    r["junk_recycled"] = s.junk_recycled;
    r["duplicate_recycled"] = compress_only ? 0 : s.duplicate_recycled;
    r["errors"] = s.failed;
    r["first_error"] = s.first_error.toStdString();
    r["compression_space_saved"] = s.compression_space_saved;
    r["elapsed_seconds"] = s.elapsed();
    r["sorted_paths"] = sorted_paths;
    r["timestamp_items"] = s.timestamp_items;
    r["root"] = params.folder.toStdString();
    r["disk_space_before"] = s.before_summary.to_json();
    r["disk_space_after"] = after ? after->to_json() : Json(nullptr);
    r["operation_spec"] = params.operation_spec;
    r["recurring_run"] = params.recurring_run;
    r["recurring_due"] = params.recurring_run ? params.recurring_due.toStdString() : std::string();
    r["protected_skipped"] = s.protected_skipped;
    r["protected_skip_reasons"] = s.protected_skip_reasons;
    r["protected_skip_examples"] = s.protected_skip_examples;
    // Only when there are some: the record keeps its usual keys otherwise.
    if (!s.undecodable_names.isEmpty()) {
        Json undecodable = Json::array();
        for (const QString &name : s.undecodable_names)
            undecodable.push_back(name.toStdString());
        r["undecodable_names"] = undecodable;
    }
    return r;
}

void start_run(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel,
               RunState &state, const QString &manual_status)
{
    if (params.recurring_run) {
        emit_status(services, QStringLiteral("Scanning the saved recurring folder for media files..."), 6);
    } else {
        emit_status(services, manual_status, 5);
        state.before_summary = services.usage_summary(params.folder, cancel);
    }
    if (json_bool(params.operation_spec, "delete_junk_files", false) && services.recycle_junk) {
        const JunkRecycleOutcome junk = services.recycle_junk(params.folder, cancel);
        state.junk_recycled = junk.recycled;
        state.failed += junk.errors;
        if (!junk.first_error.isEmpty() && state.first_error.isEmpty())
            state.first_error = junk.first_error;
        add_protected_skips(state, junk.kept_back_reasons, junk.kept_back_examples);
    }
}

}  // namespace

Json run_sort_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel)
{
    RunState state;
    const QString folder = params.folder;
    const Json &spec = params.operation_spec;
    const CompressionPlan plan = compression_plan(spec);
    const bool do_compress = plan.image || plan.video;
    const bool skip_already_sorted = json_bool(spec, "skip_already_sorted", true);

    auto partial = [&](bool cancelled) {
        std::optional<LibraryUsageSummary> after;
        if (cancelled)
            after = measure_after(services, folder);
        Json paths = Json::array();
        for (const auto &[p, dt] : state.sorted_rows)
            paths.push_back(p.toStdString());
        return base_record(state, params, cancelled, false, skip_already_sorted, do_compress, paths, after);
    };

    start_run(services, params, cancel, state, QStringLiteral("Preparing sorting order and excluding junk files..."));
    std::vector<SortEntry> raw_entries = services.media_entries(folder, cancel);
    state.media_found = static_cast<std::int64_t>(raw_entries.size());
    if (services.undecodable_names)
        state.undecodable_names = services.undecodable_names(folder);
    if (is_cancelled(cancel))
        return partial(true);

    PendingEntries pending = _pending_sort_entries(services, raw_entries, folder, skip_already_sorted);
    state.skipped_already_sorted += pending.skipped_sorted;
    state.junk_skipped += pending.skipped_junk;
    std::vector<SortEntry> work = std::move(pending.pending);

    if (params.recurring_run && services.safety_filter) {
        SafetyFilterResult filtered = services.safety_filter(work, cancel, safety_progress(services));
        apply_safety_result(state, filtered);
        work = std::move(filtered.safe);
        if (is_cancelled(cancel))
            return partial(true);
    }

    LeftoverSweep sweep;
    sweep.sweep_folders_of(raw_entries);
    sort_entries_for_processing(work);
    PrepassCounters prepass;
    work = _run_sort_duplicate_prepass(services, folder, work, cancel, prepass);
    state.duplicate_recycled += prepass.duplicate_recycled;
    state.failed += prepass.failed;
    if (state.first_error.isEmpty())
        state.first_error = prepass.first_error;

    const std::int64_t total = static_cast<std::int64_t>(work.size());
    FileTurns turns;
    bool stopped = false;  // taken in file order
    // What the steps of one file leave for the ones after its re-encode.
    struct SortFile {
        bool skipped = false;  // no path: passed over uncounted
        std::int64_t scanned = 0, already_sorted = 0, moved = 0, duplicate_recycled = 0;
        QString final_path;
        QDateTime dt;
        std::optional<FileTimestamps> preserve;
    };
    std::vector<SortFile> files(work.size());

    const auto work_file = [&](std::size_t i) {
        FileReport report;
        SortFile &file = files[i];
        DeferredLog held_log;
        const std::int64_t idx = static_cast<std::int64_t>(i) + 1;
        const auto status = [&report](const QString &text, int pct) { report.statuses.emplace_back(text, pct); };
        std::optional<CompressJob> job;
        turns.in_turn(i, [&] {
            if (stopped || is_cancelled(cancel)) {
                stopped = true;
                return;
            }
            report.started = true;
            QString path = work[i].path;
            if (path.isEmpty()) {
                file.skipped = true;
                return;
            }
            try {
                file.scanned = 1;
                _emit_sort_step_status(status, idx, total, QStringLiteral("Analyzing"), path);
                const bool was_in_output = services.in_sort_output_folder(folder, path);
                const std::optional<FileTimestamps> original = services.capture_times(path);
                const QString name = QFileInfo(path).fileName();
                const QString ext = lower_extension(path);
                file.dt = services.file_date(path);
                // Every level below the library must be a real folder: a year or
                // month folder that is a link would carry the file out of the library.
                const platform::FolderBelowRoot target =
                    platform::FolderBelowRoot::open(folder, _sort_target_folder(folder, file.dt), true);
                if (!target.is_open())
                    throw std::runtime_error(target.error().toStdString());
                sweep.sweep(target);
                const QString dest = _sort_target_folder(folder, file.dt) + QLatin1Char('/') + name;
                file.final_path = path;
                file.preserve = original;
                bool sorted_this_run = false;

                if (was_in_output) {
                    file.already_sorted = 1;
                } else if (_absolute_sort_path(path) != _absolute_sort_path(dest)) {
                    const QFileInfo dest_info(dest);
                    if (dest_info.exists() || dest_info.isSymLink()) {
                        _emit_sort_step_status(status, idx, total, QStringLiteral("Checking duplicate"), path);
                        const CollisionResult collision =
                            _resolve_sort_destination_collision(path, dest, services.sha256);
                        if (collision.action == QLatin1String("recycle")) {
                            _emit_sort_step_status(status, idx, total, QStringLiteral("Recycling duplicate"), path);
                            services.send_to_trash(path);
                            file.final_path = collision.path;
                            file.preserve.reset();
                            file.duplicate_recycled = 1;
                        } else {
                            _emit_sort_step_status(status, idx, total, QStringLiteral("Moving"), path);
                            services.move_file(path, target, QFileInfo(collision.path).fileName());
                            path = file.final_path = collision.path;
                            file.moved = 1;
                            sorted_this_run = true;
                        }
                    } else {
                        _emit_sort_step_status(status, idx, total, QStringLiteral("Moving"), path);
                        services.move_file(path, target, name);
                        path = file.final_path = dest;
                        file.moved = 1;
                        sorted_this_run = true;
                    }
                } else {
                    file.already_sorted = 1;
                }

                if (do_compress && sorted_this_run)
                    job = plan_compress(services, plan, sweep, path, ext, report.compress,
                                        [&](const QString &action) {
                                            _emit_sort_step_status(status, idx, total, action, path);
                                        });
            } catch (const std::exception &e) {
                report.error = error_text(e);
            }
        });
        if (job) {
            compress_into_report(services, plan, *job, file.preserve, report);
            if (report.compress.changed_meanwhile)
                file.preserve.reset();
        }
        report.log_lines = held_log.take();
        return report;
    };
    const auto deliver_file = [&](std::size_t i, FileReport &&report) {
        if (!report.started)
            return;
        replay(services, report);
        const SortFile &file = files[i];
        if (file.skipped)
            return;
        state.scanned += file.scanned;
        state.already_sorted += file.already_sorted;
        state.moved += file.moved;
        state.duplicate_recycled += file.duplicate_recycled;
        count_compress(state, report.compress);
        if (report.error) {
            state.note_error(_named_file_error(work[i].path, *report.error));
            return;
        }
        try {
            if (file.preserve && file_exists(file.final_path)) {
                services.restore_times(file.final_path, *file.preserve);
                state.timestamp_items.push_back(
                    Json::array({file.final_path.toStdString(), times_json(*file.preserve)}));
            }
            if (file_exists(file.final_path))
                state.sorted_rows.emplace_back(file.final_path, file.dt);
        } catch (const std::exception &e) {
            state.note_error(_named_file_error(file.final_path, error_text(e)));
        }
    };
    run_files(services, do_compress, work, work_file, deliver_file);
    if (stopped || is_cancelled(cancel))
        return partial(true);

    // Every final path once, placed by its latest capture date, newest first.
    std::vector<QString> order;
    std::unordered_map<QString, QDateTime, QStringHash> latest;
    for (const auto &[p, dt] : state.sorted_rows) {
        auto it = latest.find(p);
        if (it == latest.end()) {
            latest.emplace(p, dt);
            order.push_back(p);
        } else if (dt > it->second) {
            it->second = dt;
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString &a, const QString &b) { return latest[a] > latest[b]; });
    Json sorted_paths = Json::array();
    for (const QString &p : order)
        sorted_paths.push_back(p.toStdString());

    Json result = partial(false);
    result["sorted_paths"] = sorted_paths;
    return finish_record(services, folder, state, std::move(result));
}

std::int64_t _compress_memory_budget_for(std::int64_t available)
{
    constexpr std::int64_t FLOOR = std::int64_t(360) << 20;
    constexpr std::int64_t CEILING = std::int64_t(2) << 30;
    if (available <= 0)
        return FLOOR;
    return std::clamp(available / 4, FLOOR, CEILING);
}

std::int64_t _available_memory_bytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    // "MemAvailable:   17825792 kB"
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QByteArrayList parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        if (!ok || kib < 0 || (parts.size() > 1 && parts.at(1) != "kB"))
            return 0;
        return kib * 1024;
    }
    return 0;
}

Json run_compress_only_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel)
{
    RunState state;
    const QString folder = params.folder;
    const CompressionPlan plan = compression_plan(params.operation_spec);
    const int start_pct = params.recurring_run ? 30 : 10;

    auto partial = [&](bool cancelled) {
        std::optional<LibraryUsageSummary> after;
        if (cancelled)
            after = measure_after(services, folder);
        Json paths = Json::array();
        for (const QString &p : state.compressed_paths)
            paths.push_back(p.toStdString());
        return base_record(state, params, cancelled, true, false, true, paths, after);
    };
    auto step_status = [&](std::vector<std::pair<QString, int>> &statuses, std::int64_t current, std::int64_t total,
                           const QString &action, const QString &path) {
        if (total <= 0)
            return;
        const std::int64_t index = std::clamp<std::int64_t>(current, 0, total);
        const std::int64_t pct = std::clamp<std::int64_t>(
            start_pct + round_half_even(static_cast<double>(index) / static_cast<double>(total) * (95 - start_pct)),
            0, 100);
        statuses.emplace_back(QStringLiteral("Compressing file %1 of %2 | %3 %4")
                                  .arg(index)
                                  .arg(total)
                                  .arg(action, _short_sort_name(path)),
                              static_cast<int>(pct));
    };

    start_run(services, params, cancel, state,
              QStringLiteral("Preparing compression-only scan and excluding junk files..."));
    std::vector<SortEntry> entries = services.media_entries(folder, cancel);
    if (services.undecodable_names)
        state.undecodable_names = services.undecodable_names(folder);
    if (is_cancelled(cancel))
        return partial(true);

    std::vector<SortEntry> enabled;
    for (const SortEntry &entry : entries) {
        const QString ext = entry.ext.isEmpty() ? lower_extension(entry.path) : entry.ext.toLower();
        if ((plan.image && compressible_image_extensions().contains(ext)) ||
            (plan.video && VIDEO_EXTENSIONS.contains(ext)))
            enabled.push_back(entry);
    }
    state.media_found = static_cast<std::int64_t>(enabled.size());

    if (params.recurring_run && services.safety_filter) {
        SafetyFilterResult filtered = services.safety_filter(enabled, cancel, safety_progress(services));
        apply_safety_result(state, filtered);
        enabled = std::move(filtered.safe);
        if (is_cancelled(cancel))
            return partial(true);
    }

    std::vector<SortEntry> work;
    for (const SortEntry &entry : enabled) {
        if (entry.path.isEmpty())
            continue;
        if (services.is_junk && services.is_junk(entry.path, folder)) {
            ++state.junk_skipped;
            continue;
        }
        work.push_back(entry);
    }
    sort_entries_for_processing(work);
    LeftoverSweep sweep;
    sweep.sweep_folders_of(entries);

    const std::int64_t total = static_cast<std::int64_t>(work.size());
    FileTurns turns;
    bool stopped = false;  // taken in file order
    struct CompressFile {
        bool processed = false;  // the file was there when its turn came
        std::optional<FileTimestamps> captured;
    };
    std::vector<CompressFile> files(work.size());

    const auto work_file = [&](std::size_t i) {
        FileReport report;
        CompressFile &file = files[i];
        DeferredLog held_log;
        const QString path = work[i].path;
        std::optional<CompressJob> job;
        turns.in_turn(i, [&] {
            if (stopped || is_cancelled(cancel)) {
                stopped = true;
                return;
            }
            report.started = true;
            try {
                if (path.isEmpty() || !file_exists(path))
                    return;
                file.processed = true;
                const QString ext = lower_extension(path);
                file.captured = services.capture_times(path);
                job = plan_compress(services, plan, sweep, path, ext, report.compress, [&](const QString &action) {
                    step_status(report.statuses, static_cast<std::int64_t>(i) + 1, total, action, path);
                });
            } catch (const std::exception &e) {
                report.error = error_text(e);
            }
        });
        if (job) {
            compress_into_report(services, plan, *job, file.captured, report);
        }
        report.log_lines = held_log.take();
        return report;
    };
    const auto deliver_file = [&](std::size_t i, FileReport &&report) {
        if (!report.started)
            return;
        replay(services, report);
        const CompressFile &file = files[i];
        if (!file.processed)
            return;
        const QString &path = work[i].path;
        ++state.scanned;
        count_compress(state, report.compress);
        if (report.error) {
            state.note_error(_named_file_error(work[i].path, *report.error));
            return;
        }
        try {
            if (report.compress.replaced) {
                state.compressed_paths.push_back(path);
                state.timestamp_items.push_back(
                    Json::array({path.toStdString(), file.captured ? times_json(*file.captured) : Json(nullptr)}));
            }
            if (file.captured && !report.compress.changed_meanwhile && file_exists(path))
                services.restore_times(path, *file.captured);
        } catch (const std::exception &e) {
            state.note_error(_named_file_error(path, error_text(e)));
        }
    };
    run_files(services, true, work, work_file, deliver_file);
    if (stopped || is_cancelled(cancel))
        return partial(true);

    Json result = partial(false);
    return finish_record(services, folder, state, std::move(result));
}

}  // namespace tidyfold
