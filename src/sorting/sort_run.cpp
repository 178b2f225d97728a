/*
 * Runs a whole sort or compress-only pass over a folder and returns its outcome as one JSON
 * record. Both workers scan, capture file times, apply the safety filter in recurring runs, order
 * the work and hand it to run_files. Each file then has a step that places or plans it, an
 * optional re-encode, and a delivery that adds its FileReport to RunState. The steps share a
 * FilePass whose vectors are indexed by position in the work list, so that list must be final
 * before the pass is built. A cancelled run returns the counts gathered so far; a completed one
 * goes through finish_record.
 */
#include "sorting/sort_run.h"

#include "app/constants.h"
#include "ops/format.h"
#include "platform/regular_file.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_progress.h"
#include "sorting/sort_file_work.h"
#include "sorting/sort_run_parts.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_map>

namespace tidyfold {

using namespace sort_run_parts;

// Reads back the [path, times] pairs that the run records carry under "timestamp_items". Malformed
// entries are passed over one by one, so a bad one does not cost the rest; anything but an array
// gives an empty result.
TimestampItems timestamp_items_from_json(const Json &items)
{
    TimestampItems out;
    if (!items.is_array())
        return out;
    // A missing or non-integer time becomes no value, so an item with only "modified_ns" is still
    // kept with the other two times unset.
    auto ns = [](const Json &record, const char *key) -> std::optional<std::int64_t> {
        if (record.contains(key) && record[key].is_number_integer())
            return record[key].get<std::int64_t>();
        return std::nullopt;
    };
    for (const Json &item : items) {
        // Also drops the pairs whose second element is null, which a compress-only run writes for
        // a file without captured times.
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_object())
            continue;
        FileTimestamps t{ns(item[1], "created_ns"), ns(item[1], "accessed_ns"), ns(item[1], "modified_ns")};
        out.append({QString::fromStdString(item[0].get<std::string>()), t});
    }
    return out;
}

// Builds the record for a run that failed as a whole: one error, its text, and no per-file counts.
// It is marked as recurring whatever params.recurring_run says, and carries the due value along.
Json sort_failure_record(const SortRunParams &params, const QString &error_text_value)
{
    // The spec is checked to be an object before a key is looked up in it; any other kind of value
    // falls back to "sort".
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

// The end of a completed run: the library measured again (no value when that
// fails) and the elapsed time taken after it.
Json finish_record(const SortServices &services, const QString &folder, const RunState &state, Json result)
{
    // A failed measurement must not cost the record of work already done, so the exception ends
    // here and the field becomes null.
    try {
        emit_status(services, QStringLiteral("Finishing the run and refreshing library totals..."), 97);
        result["disk_space_after"] = services.usage_summary(folder, nullptr).to_json();
    } catch (const std::exception &) {
        result["disk_space_after"] = nullptr;
    }
    // Replaces the value base_record wrote, so that the time spent measuring the library is
    // included.
    result["elapsed_seconds"] = state.elapsed();
    return result;
}

// Builds the record shared by both workers, for completed and cancelled runs alike. In a
// compress-only run the counts that belong to sorting are written as 0 rather than left out, while
// "skip_already_sorted_enabled" is omitted. Without a measurement in `after`, "disk_space_after"
// is null until finish_record fills it.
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

// Opens a run: first status, usage before the run, then the optional junk removal. It has to come
// before media_entries, so that the scan sees the folder after junk was recycled. Junk errors
// count as failures of the run.
void start_run(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel,
               RunState &state, const QString &manual_status)
{
    // A recurring run does not measure the library here, so before_summary keeps its initial value
    // and "disk_space_before" is written from that.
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
        // The first error of the run is kept; later stages fill the field only while it is empty.
        if (!junk.first_error.isEmpty() && state.first_error.isEmpty())
            state.first_error = junk.first_error;
        add_protected_skips(state, junk.kept_back_reasons, junk.kept_back_examples);
    }
}

// What the steps of one file leave for the ones after its re-encode.
struct SortFile {
    bool skipped = false;  // no path: passed over uncounted
    std::int64_t scanned = 0, already_sorted = 0, moved = 0, duplicate_recycled = 0;
    QString final_path;
    QDateTime dt;
    std::optional<FileTimestamps> preserve;
    // Set once the run has done with the bytes of the file it placed.
    std::shared_ptr<std::atomic<bool>> settled;
};

// What the steps of a run's files share; `File` is what the steps of one file
// leave for the ones after its re-encode.
template <class File>
struct FilePass {
    // The references are borrowed from the worker's locals, which must outlive the pass.
    const SortServices &services;
    const QString &folder;
    const CancelEvent &cancel;
    const CompressionPlan &plan;
    LeftoverSweep &sweep;
    const std::vector<SortEntry> &work;
    TurnOrder order;
    // Sized from `work`, which has to be declared above it because members are initialized in
    // declaration order. Slot i belongs to work[i]; resizing or reordering the list afterwards
    // would break that match.
    std::vector<File> files = std::vector<File>(work.size());
    SortDestinationNames names{};  // taken in file order only
    // Set by run_sort_worker after construction, as place_sorted_file dereferences it without a
    // check. The compress-only worker leaves it null and uses its own local instead.
    const TimesBeforeReads *times_before = nullptr;  // the files' times before the run read them
};
using SortPass = FilePass<SortFile>;

// Moves one file into its year/month folder, or sends it to the Trash when
// that folder already holds its copy; in file order. The re-encode it plans
// for a file it moved, if any.
std::optional<CompressJob> place_sorted_file(SortPass &pass, std::size_t i, FileReport &report)
{
    const SortServices &services = pass.services;
    const QString &folder = pass.folder;
    SortFile &file = pass.files[i];
    QString path = pass.work[i].path;
    if (path.isEmpty()) {
        // deliver_sorted_file returns early on this flag, so the file adds to no count, not even
        // to "scanned".
        file.skipped = true;
        return std::nullopt;
    }
    // A fifo or folder in a catalogued file's place is neither read nor moved.
    if (platform::holds_other_than_regular_file(path)) {
        file.skipped = true;
        DeferredLog::log_or_defer(services.log, platform::passed_over_line(path), platform::PASSED_OVER_COLOR);
        return std::nullopt;
    }
    // Positions shown to the user start at 1, while i starts at 0.
    const std::int64_t idx = static_cast<std::int64_t>(i) + 1;
    const std::int64_t total = static_cast<std::int64_t>(pass.work.size());
    // Statuses are gathered in the report and not sent at once; replay passes them on when the
    // file is delivered.
    const auto status = [&report](const QString &text, int pct) { report.statuses.emplace_back(text, pct); };
    file.scanned = 1;
    _emit_sort_step_status(status, idx, total, QStringLiteral("Analyzing"), path);
    // Asked while the file is still at its original path, since a move below would change the
    // answer.
    const bool was_in_output = services.in_sort_output_folder(folder, path);
    // Taken ahead of the date lookup and the duplicate check, so that the times put back later are
    // not ones those steps left behind.
    const std::optional<FileTimestamps> original = pass.times_before->at_turn(services, path);
    const QString name = QFileInfo(path).fileName();
    const QString ext = lower_extension(path);
    file.dt = services.file_date(path);
    // Every level below the library must be a real folder: a year or month
    // folder that is a link would carry the file out of the library.
    const platform::FolderBelowRoot target =
        platform::FolderBelowRoot::open(folder, _sort_target_folder(folder, file.dt), true);
    if (!target.is_open())
        throw std::runtime_error(target.error().toStdString());
    pass.sweep.sweep(target);
    const QString dest = _sort_target_folder(folder, file.dt) + QLatin1Char('/') + name;
    // Default for a file that stays where it is; the branches below replace it after a move or a
    // recycled duplicate.
    file.final_path = path;
    file.preserve = original;
    bool sorted_this_run = false;
    std::optional<CollisionResult> moved_aside;

    // A file already inside the sort output is left in place, even when its date points to another
    // month's folder.
    if (was_in_output) {
        file.already_sorted = 1;
    } else if (_absolute_sort_path(path) != _absolute_sort_path(dest)) {
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
        // A broken link holding the name then counts as a collision instead of being taken for a
        // free place.
        const QFileInfo dest_info(dest);
        if (same_file(path, dest)) {
            // Its place is another name of this very file (its year folder
            // is also mounted elsewhere in the library): it is there already.
            file.already_sorted = 1;
        } else if (dest_info.exists() || dest_info.isSymLink()) {
            _emit_sort_step_status(status, idx, total, QStringLiteral("Checking duplicate"), path);
            // Decides between two outcomes: "recycle", where collision.path is the copy that
            // stays, or a move, where collision.path is the name to use in the target folder.
            const CollisionResult collision = pass.names.resolve(path, dest, services.sha256);
            if (collision.action == QLatin1String("recycle")) {
                _emit_sort_step_status(status, idx, total, QStringLiteral("Recycling duplicate"), path);
                // Nothing below runs if this throws, so the duplicate is counted only once it has
                // gone to the Trash.
                services.send_to_trash(path);
                file.final_path = collision.path;
                // final_path now names the copy that was kept, and the recycled file's times must
                // not be written onto it.
                file.preserve.reset();
                file.duplicate_recycled = 1;
            } else {
                _emit_sort_step_status(status, idx, total, QStringLiteral("Moving"), path);
                services.move_file(path, target, QFileInfo(collision.path).fileName());
                // `path` follows the file as well, because the re-encode planned below has to open
                // it at its new place.
                path = file.final_path = collision.path;
                file.moved = 1;
                sorted_this_run = true;
                moved_aside = collision;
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

    // Only a file moved in this run goes on to compression; one that was already sorted or was
    // recycled as a duplicate ends here.
    if (!sorted_this_run)
        return std::nullopt;
    const bool do_compress = pass.plan.image || pass.plan.video;
    // What the file now holds may still change under its name until its
    // re-encode is over: later files of that name read it again till then.
    SortDestinationNames::Settled settled;
    // The flag is shared between this file's slot and the names table, so setting it through the
    // slot is seen by later lookups. Without compression it stays null, as the bytes will not
    // change again.
    if (do_compress)
        settled = file.settled = std::make_shared<std::atomic<bool>>(false);
    if (moved_aside)
        pass.names.note_moved(dest, *moved_aside, settled);
    else
        pass.names.note_placed(dest, settled);
    if (!do_compress)
        return std::nullopt;
    std::optional<CompressJob> job;
    try {
        job = plan_compress(services, pass.plan, pass.sweep, path, ext, report.compress,
                            [&](const QString &action) { _emit_sort_step_status(status, idx, total, action, path); });
    } catch (...) {
        // No re-encode follows a failed plan, so the flag has to be set here before the error goes
        // on; otherwise the name would stay unsettled for the rest of the run. Release order makes
        // earlier writes visible to a thread that reads the flag with acquire.
        file.settled->store(true, std::memory_order_release);
        throw;
    }
    // No job means no later step would set the flag, so the file is settled now.
    if (!job)
        file.settled->store(true, std::memory_order_release);
    return job;
}

// Takes one sorted file into the record, in file order: its counts, its
// times put back, its final path.
void deliver_sorted_file(SortPass &pass, RunState &state, std::size_t i, const FileReport &report)
{
    // A report that was never started belongs to a file the run did not get to, for example after
    // a cancel; it must not count.
    if (!report.started)
        return;
    // Comes before the skip test, so that whatever a skipped file left in its report is still
    // passed on.
    replay(pass.services, report);
    const SortFile &file = pass.files[i];
    if (file.skipped)
        return;
    // Counts are added before the error is looked at. A file that was moved and then failed while
    // its compression was planned counts both as moved and as an error.
    state.scanned += file.scanned;
    state.already_sorted += file.already_sorted;
    state.moved += file.moved;
    state.duplicate_recycled += file.duplicate_recycled;
    count_compress(state, report.compress);
    if (report.error) {
        // Names the path the file had when the run began, even if it has been moved since.
        state.note_error(_named_file_error(pass.work[i].path, *report.error));
        return;
    }
    try {
        // The times are recorded only after they were restored. If restoring throws, the file gets
        // neither a timestamp item nor a sorted row, but its move stays counted.
        if (file.preserve && file_exists(file.final_path)) {
            pass.services.restore_times(file.final_path, *file.preserve);
            state.timestamp_items.push_back(Json::array({file.final_path.toStdString(), times_json(*file.preserve)}));
        }
        if (file_exists(file.final_path))
            state.sorted_rows.emplace_back(file.final_path, file.dt);
    } catch (const std::exception &e) {
        state.note_error(_named_file_error(file.final_path, error_text(e)));
    }
}

// Every final path once, placed by its latest capture date, newest first.
Json sorted_paths_newest_first(const std::vector<std::pair<QString, QDateTime>> &sorted_rows)
{
    // A path can occur more than once, since a recycled duplicate reports the copy that was kept.
    // If that copy is listed for 1 May and its duplicate for 3 May, the path appears once and is
    // placed by 3 May.
    std::vector<QString> order;
    std::unordered_map<QString, QDateTime, QStringHash> latest;
    for (const auto &[p, dt] : sorted_rows) {
        auto it = latest.find(p);
        if (it == latest.end()) {
            latest.emplace(p, dt);
            order.push_back(p);
        } else if (dt > it->second) {
            it->second = dt;
        }
    }
    // Stable, so paths with equal dates keep the order in which they were first delivered. Every
    // path in `order` has an entry in `latest`, so the lookups in the comparison insert nothing.
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString &a, const QString &b) { return latest[a] > latest[b]; });
    Json sorted_paths = Json::array();
    for (const QString &p : order)
        sorted_paths.push_back(p.toStdString());
    return sorted_paths;
}

// The files of a compress-only run: those of an enabled kind, less junk and
// files without a path, in processing order.
std::vector<SortEntry> compressible_entries(const std::vector<SortEntry> &entries, const CompressionPlan &plan)
{
    std::vector<SortEntry> enabled;
    // Only the kind is tested here. run_compress_only_worker drops junk and empty paths itself,
    // after the safety filter.
    for (const SortEntry &entry : entries) {
        const QString ext = entry.ext.isEmpty() ? lower_extension(entry.path) : entry.ext.toLower();
        if ((plan.image && compressible_image_extensions().contains(ext)) ||
            (plan.video && VIDEO_EXTENSIONS.contains(ext)))
            enabled.push_back(entry);
    }
    return enabled;
}

// Filled by plan_file in run_compress_only_worker and read at delivery. It keeps its defaults for
// a file that was gone, had no path or was not a regular file.
struct CompressFile {
    bool processed = false;  // the file was there when its turn came
    std::optional<FileTimestamps> captured;
};

using CompressPass = FilePass<CompressFile>;

// Takes one compressed file into the record, in file order.
void deliver_compressed_file(CompressPass &pass, RunState &state, std::size_t i, const FileReport &report)
{
    if (!report.started)
        return;
    replay(pass.services, report);
    const CompressFile &file = pass.files[i];
    // Such a file is left out of "scanned" as well, and an error in its report would go unnoted.
    if (!file.processed)
        return;
    const QString &path = pass.work[i].path;
    ++state.scanned;
    count_compress(state, report.compress);
    if (report.error) {
        state.note_error(_named_file_error(pass.work[i].path, *report.error));
        return;
    }
    try {
        // Recorded before the times are put back, so a failing restore adds an error but does not
        // hide that the file was replaced. Null stands for times that could not be captured.
        if (report.compress.replaced) {
            state.compressed_paths.push_back(path);
            state.timestamp_items.push_back(
                Json::array({path.toStdString(), file.captured ? times_json(*file.captured) : Json(nullptr)}));
        }
        // Applies to files that kept their original bytes too, not just replaced ones. If the file
        // changed while it was being worked on, the captured times no longer describe it and are
        // left off.
        if (file.captured && !report.compress.changed_meanwhile && file_exists(path))
            pass.services.restore_times(path, *file.captured);
    } catch (const std::exception &e) {
        state.note_error(_named_file_error(path, error_text(e)));
    }
}

}  // namespace

// Sorts a folder into year/month folders, compressing the files it moves when the plan asks for
// it. The list of work shrinks in stages: pending entries, then the safety filter in recurring
// runs, then the duplicate prepass. Only what is left reaches place_sorted_file.
Json run_sort_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel)
{
    RunState state;
    const QString folder = params.folder;
    const Json &spec = params.operation_spec;
    const CompressionPlan plan = compression_plan(spec);
    const bool do_compress = plan.image || plan.video;
    const bool skip_already_sorted = json_bool(spec, "skip_already_sorted", true);

    // Usage is measured here only for a cancelled run, because finish_record does it for a
    // completed one. The paths come in delivery order and may repeat; a completed run replaces
    // them below.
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
    // The scan takes the cancel event and may have ended early, so its entries are not acted on
    // after a cancel.
    if (is_cancelled(cancel))
        return partial(true);

    PendingEntries pending = _pending_sort_entries(services, raw_entries, folder, skip_already_sorted);
    state.skipped_already_sorted += pending.skipped_sorted;
    state.junk_skipped += pending.skipped_junk;
    std::vector<SortEntry> work = std::move(pending.pending);
    TimesBeforeReads times_before;
    // Has to come before the safety filter and the duplicate prepass, so that at_turn can fall
    // back on times from before either of them touched the files.
    times_before.capture(services, work);

    if (params.recurring_run && services.safety_filter) {
        SafetyFilterResult filtered = services.safety_filter(work, cancel, safety_progress(services));
        apply_safety_result(state, filtered);
        work = std::move(filtered.safe);
        if (is_cancelled(cancel))
            return partial(true);
    }

    LeftoverSweep sweep;
    // Uses the raw entries, not the remaining work, so folders whose files were all skipped or
    // held back are covered too.
    sweep.sweep_folders_of(raw_entries);
    // Fixes the processing order before the prepass and the pass use the list. From line-up to
    // delivery, a file is known by its index in it.
    sort_entries_for_processing(work);
    PrepassCounters prepass;
    work = _run_sort_duplicate_prepass(services, folder, work, cancel, prepass);
    state.duplicate_recycled += prepass.duplicate_recycled;
    state.failed += prepass.failed;
    if (state.first_error.isEmpty())
        state.first_error = prepass.first_error;

    // `pass` refers to `work` and sizes its slots from it, so the list must not change below this
    // point.
    SortPass pass{services, folder, cancel, plan, sweep, work, {}};
    pass.times_before = &times_before;
    const auto work_file = [&](std::size_t i) {
        // The first callback places the file in its turn and may return a job; the second
        // re-encodes that job. Both write to the same report, which deliver_file later takes into
        // the state.
        return file_report(
            pass.order, cancel, i, [&](FileReport &report) { return place_sorted_file(pass, i, report); },
            [&](const CompressJob &job, FileReport &report) {
                SortFile &file = pass.files[i];
                compress_into_report(services, plan, job, file.preserve, report);
                if (file.settled)
                    file.settled->store(true, std::memory_order_release);
                // The captured times belong to the content from before the change, so
                // deliver_sorted_file must not restore them.
                if (report.compress.changed_meanwhile)
                    file.preserve.reset();
            });
    };
    const auto deliver_file = [&](std::size_t i, FileReport &&report) {
        deliver_sorted_file(pass, state, i, report);
    };
    run_files(services, do_compress, work, work_file, deliver_file);
    // Either sign of a stop makes the record a cancelled one, even if some files were delivered;
    // their counts are in it.
    if (pass.order.stopped || is_cancelled(cancel))
        return partial(true);

    Json result = partial(false);
    result["sorted_paths"] = sorted_paths_newest_first(state.sorted_rows);
    return finish_record(services, folder, state, std::move(result));
}

// Allows a quarter of the available memory, held between 360 MiB and 2 GiB. 4 GiB available gives
// 1 GiB; 1 GiB would give 256 MiB and is raised to 360 MiB; 16 GiB would give 4 GiB and is cut to
// 2 GiB.
std::int64_t _compress_memory_budget_for(std::int64_t available)
{
    constexpr std::int64_t FLOOR = std::int64_t(360) << 20;
    constexpr std::int64_t CEILING = std::int64_t(2) << 30;
    // Covers the 0 that _available_memory_bytes returns when it cannot tell.
    if (available <= 0)
        return FLOOR;
    return std::clamp(available / 4, FLOOR, CEILING);
}

// Reads the kernel's own estimate and returns it in bytes, or 0 when the file, the line or its
// format is not as expected.
std::int64_t _available_memory_bytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    // "MemAvailable:   17825792 kB"
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // 13 is the length of "MemAvailable:". simplified() folds the padding, so the sample line
        // splits into "17825792" and "kB", which makes 17 GiB.
        const QByteArrayList parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        // A unit other than kB would make the factor 1024 wrong, so the value is refused; a
        // missing unit is accepted.
        if (!ok || kib < 0 || (parts.size() > 1 && parts.at(1) != "kB"))
            return 0;
        return kib * 1024;
    }
    return 0;
}

// Re-encodes files where they are, without moving or renaming them by date. It follows the same
// stages as run_sort_worker but has no duplicate prepass, and its "sorted_paths" lists the files
// that were replaced.
Json run_compress_only_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel)
{
    RunState state;
    const QString folder = params.folder;
    const CompressionPlan plan = compression_plan(params.operation_spec);

    auto partial = [&](bool cancelled) {
        std::optional<LibraryUsageSummary> after;
        if (cancelled)
            after = measure_after(services, folder);
        Json paths = Json::array();
        for (const QString &p : state.compressed_paths)
            paths.push_back(p.toStdString());
        return base_record(state, params, cancelled, true, false, true, paths, after);
    };

    start_run(services, params, cancel, state,
              QStringLiteral("Preparing compression-only scan and excluding junk files..."));
    std::vector<SortEntry> entries = services.media_entries(folder, cancel);
    if (services.undecodable_names)
        state.undecodable_names = services.undecodable_names(folder);
    if (is_cancelled(cancel))
        return partial(true);

    std::vector<SortEntry> enabled = compressible_entries(entries, plan);
    // Counts only files of an enabled kind, before the safety filter and the junk test take any
    // away. A sort run counts every scanned entry instead.
    state.media_found = static_cast<std::int64_t>(enabled.size());
    TimesBeforeReads times_before;
    times_before.capture(services, enabled);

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
        // is_junk is optional; without it no file is treated as junk.
        if (services.is_junk && services.is_junk(entry.path, folder)) {
            ++state.junk_skipped;
            continue;
        }
        work.push_back(entry);
    }
    sort_entries_for_processing(work);
    LeftoverSweep sweep;
    sweep.sweep_folders_of(entries);

    // A recurring run starts at 30, where the safety filter's integrity band ends, so the
    // percentage does not fall back. File 1 of 4 shows 10 + 21 = 31 in a manual run and 30 + 16 =
    // 46 in a recurring one.
    const int start_pct = params.recurring_run ? 30 : 10;
    const std::int64_t total = static_cast<std::int64_t>(work.size());
    auto step_status = [&](std::vector<std::pair<QString, int>> &statuses, std::int64_t current,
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
    CompressPass pass{services, folder, cancel, plan, sweep, work, {}};
    // In file order: the file's times, then the plan for its re-encode.
    const auto plan_file = [&](std::size_t i, FileReport &report) -> std::optional<CompressJob> {
        const QString &path = work[i].path;
        // The file may have gone since the scan. It is then passed over without a count or an
        // error.
        if (path.isEmpty() || !file_exists(path))
            return std::nullopt;
        if (platform::holds_other_than_regular_file(path)) {
            DeferredLog::log_or_defer(services.log, platform::passed_over_line(path), platform::PASSED_OVER_COLOR);
            return std::nullopt;
        }
        CompressFile &file = pass.files[i];
        // Set before the steps that can throw, because delivery ignores the report of an
        // unprocessed file, its error included.
        file.processed = true;
        const QString ext = lower_extension(path);
        file.captured = times_before.at_turn(services, path);
        return plan_compress(services, plan, sweep, path, ext, report.compress, [&](const QString &action) {
            step_status(report.statuses, static_cast<std::int64_t>(i) + 1, action, path);
        });
    };
    const auto work_file = [&](std::size_t i) {
        return file_report(
            pass.order, cancel, i, [&](FileReport &report) { return plan_file(i, report); },
            [&](const CompressJob &job, FileReport &report) {
                compress_into_report(services, plan, job, pass.files[i].captured, report);
            });
    };
    const auto deliver_file = [&](std::size_t i, FileReport &&report) {
        deliver_compressed_file(pass, state, i, report);
    };
    // Compression is passed as true outright, since re-encoding is all this run does.
    run_files(services, true, work, work_file, deliver_file);
    if (pass.order.stopped || is_cancelled(cancel))
        return partial(true);

    Json result = partial(false);
    return finish_record(services, folder, state, std::move(result));
}

}  // namespace tidyfold
