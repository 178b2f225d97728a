#pragma once
// The bodies of the Sort and Compress Only runs. They run on a worker thread,
// talk to the window only through SortServices::status, and return one result
// record (JSON with fixed keys) for the sort-done handling.
#include "sorting/sort_services.h"

#include <QString>
#include <vector>

namespace tidyfold {

// Run parameters, fixed on the GUI thread when the run starts.
struct SortRunParams {
    QString folder;           // the library folder text, not made absolute
    Json operation_spec;      // normalised
    bool recurring_run = false;
    QString recurring_due;
};

// (pending entries, skipped as already sorted, skipped as junk)
struct PendingEntries {
    std::vector<SortEntry> pending;
    std::int64_t skipped_sorted = 0;
    std::int64_t skipped_junk = 0;
};

PendingEntries _pending_sort_entries(const SortServices &services, const std::vector<SortEntry> &entries,
                                     const QString &root_folder, bool skip_already_sorted);

// 0 for images, 1 for videos, 2 for anything else.
int _sort_type_rank(const SortEntry &entry);

// Stable order by (kind, size, lower-cased path).
void sort_entries_for_processing(std::vector<SortEntry> &entries);

// 1 when the file name looks like a copy ("x (2)", "x - Copy", "x copy"), else 0.
int _duplicate_copy_name_rank(const QString &path);

// Counters shared between a run and its duplicate pre-pass.
struct PrepassCounters {
    std::int64_t duplicate_recycled = 0;
    std::int64_t failed = 0;
    QString first_error;
};

// Removes exact duplicates among the entries to be sorted: of each set of files
// with equal content one stays (not copy-named, already in place, first path),
// the others go to the trash. Returns the entries without the recycled ones.
std::vector<SortEntry> _run_sort_duplicate_prepass(const SortServices &services, const QString &root,
                                                   const std::vector<SortEntry> &entries,
                                                   const CancelEvent &cancel, PrepassCounters &counters);

Json run_sort_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel);
Json run_compress_only_worker(const SortServices &services, const SortRunParams &params, const CancelEvent &cancel);

// The timestamp_items list of a result record ([path, {created_ns, accessed_ns,
// modified_ns}] pairs) as the timestamp re-apply takes it.
TimestampItems timestamp_items_from_json(const Json &items);

// Bytes the re-encodes under way may hold at once, for a machine with
// `available` bytes of memory to spare: a quarter of it, never below 360 MiB
// nor above 2 GiB (360 MiB when the amount is unknown, 0 or less).
std::int64_t _compress_memory_budget_for(std::int64_t available);

// The machine's MemAvailable in bytes (/proc/meminfo); 0 when unknown.
std::int64_t _available_memory_bytes();

// The failure record of a scheduled run whose worker failed.
Json sort_failure_record(const SortRunParams &params, const QString &error_text);

}  // namespace tidyfold
