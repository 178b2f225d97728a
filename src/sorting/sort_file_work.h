#pragma once
// The work on each file of a Sort or Compress Only run: the re-encode planned
// for a file, the turns that keep moves, checks and counts in file order, and
// the pool that re-encodes several files at once while their reports still
// reach the record in file order.
#include "ops/deferred_log.h"
#include "sorting/sort_run_parts.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tidyfold::sort_run_parts {

// Which kinds a run re-encodes, with the settings and size rules for each.
struct CompressionPlan {
    bool image = false, video = false;
    Json settings = Json::object();
    Json image_rule = nullptr, video_rule = nullptr;
};

CompressionPlan compression_plan(const Json &spec);

// The part of a file's status that only a write (or a replacement) moves; the
// compressor's own restoring of times leaves it as it was.
struct ContentStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime_ns = 0;
    bool operator==(const ContentStamp &) const = default;
};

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

// The times of a run's files as they were before the run read any of them:
// a file's header is read for the memory budget (and its bytes for the
// duplicate check, the scheduled run's safety check) before the file's own
// turn, and each read may move its access time. Captured once for every file
// when the run has listed them.
class TimesBeforeReads {
public:
    void capture(const SortServices &services, const std::vector<SortEntry> &entries);

    // The file's times at its turn: those captured now, with the access time
    // from before the run's reads while the file still has the modification
    // time it had then (a file written meanwhile keeps its own times).
    std::optional<FileTimestamps> at_turn(const SortServices &services, const QString &path) const;

private:
    std::unordered_map<QString, FileTimestamps, QStringHash> m_times;
};

// Decides whether a file of an enabled kind is re-encoded (its size rule may
// say not to) and shows the per-file status. Runs in file order.
std::optional<CompressJob> plan_compress(const SortServices &services, const CompressionPlan &plan,
                                         LeftoverSweep &sweep, const QString &path, const QString &ext,
                                         CompressOutcome &outcome, const std::function<void(const QString &)> &step);

// Adds a file's re-encode to the run's counts.
void count_compress(RunState &state, const CompressOutcome &outcome);

// Runs a planned re-encode for one file's report: a failure becomes the file's
// error, not a file left as it was.
void compress_into_report(const SortServices &services, const CompressionPlan &plan, const CompressJob &job,
                          const std::optional<FileTimestamps> &times, FileReport &report);

// Works on every file: work(i) on up to `files_at_once` threads within the
// memory budget when the run re-encodes, deliver(i, report) on the calling
// thread in file order. One file at a time runs everything on the calling
// thread.
void run_files(const SortServices &services, bool compressing, const std::vector<SortEntry> &work_entries,
               const std::function<FileReport(std::size_t)> &work,
               const std::function<void(std::size_t, FileReport &&)> &deliver);

// Shows a file's held statuses and writes its held log lines.
void replay(const SortServices &services, const FileReport &report);

// Which file's turn it is, and whether the run was stopped (taken in file
// order).
struct TurnOrder {
    FileTurns turns;
    bool stopped = false;
};

// One file's report: `in_turn(report)` runs in file order unless the run was
// stopped before this file's turn (what it throws becomes the file's error)
// and returns the re-encode it planned; `compress(job, report)` then runs that
// re-encode beside other files' ones. The file's log lines are held for its
// report.
template <class InTurn, class Compress>
FileReport file_report(TurnOrder &order, const CancelEvent &cancel, std::size_t i, InTurn &&in_turn,
                       Compress &&compress)
{
    FileReport report;
    DeferredLog held_log;
    std::optional<CompressJob> job;
    order.turns.in_turn(i, [&] {
        if (order.stopped || is_cancelled(cancel)) {
            order.stopped = true;
            return;
        }
        report.started = true;
        try {
            job = in_turn(report);
        } catch (const std::exception &e) {
            report.error = error_text(e);
        }
    });
    if (job)
        compress(*job, report);
    report.log_lines = held_log.take();
    return report;
}

}  // namespace tidyfold::sort_run_parts
