#pragma once
// What the sort and compress runs need from the rest of the program, gathered as
// callables so the runs can be driven headless in tests and from the benchmark.
// make_sort_services() (sort_services_default.cpp) binds them to the real catalog,
// compressors, trash, junk rules and safety filter.
#include "catalog/file_timestamps.h"
#include "ops/cancel_event.h"
#include "platform/safe_move.h"
#include "sorting/library_usage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tidyfold {

using Json = nlohmann::ordered_json;

// One catalogued media file as the runs see it.
struct SortEntry {
    QString path;
    QString ext;  // lower case, with the dot
    std::int64_t size = 0;
};

struct SafetyFilterResult {
    std::vector<SortEntry> safe;
    std::vector<std::pair<QString, std::int64_t>> reasons;  // reason -> count, in stored order
    std::vector<std::pair<QString, QString>> examples;        // (path, reason), at most 8
};

struct JunkRecycleOutcome {
    std::int64_t recycled = 0;
    std::int64_t errors = 0;
    QString first_error;
    // Junk a scheduled run kept back because it may still be being written.
    std::vector<std::pair<QString, std::int64_t>> kept_back_reasons;
    std::vector<std::pair<QString, QString>> kept_back_examples;
};

using SafetyProgress = std::function<void(const QString &phase, std::int64_t current, std::int64_t total, const QString &path)>;

struct SortServices {
    // status signal: text and percent.
    std::function<void(const QString &, int)> status;
    // log signal: a line of the run's log and its color; may be empty.
    std::function<void(const QString &text, const QString &color)> log;
    // Media entries of the library, ascending by lower-cased path; stops early when cancelled.
    std::function<std::vector<SortEntry>(const QString &folder, const CancelEvent &)> media_entries;
    // Files and folders of the library the catalog left out because their
    // names are not valid text, escaped (ScanCatalog::_undecodable_names).
    std::function<QStringList(const QString &folder)> undecodable_names;
    // Size of a file as the catalog knows it, else on disk, else 0.
    std::function<std::int64_t(const QString &path)> entry_size;
    // Capture date of a media file (never fails; falls back to file times, then now).
    std::function<QDateTime(const QString &path)> file_date;
    std::function<std::optional<FileTimestamps>(const QString &path)> capture_times;
    std::function<void(const QString &path, const FileTimestamps &)> restore_times;
    // SHA-256 hex of the whole file; throws std::runtime_error when it cannot be read.
    std::function<QString(const QString &path)> sha256;
    // SHA-256 of the first 16 KiB; used to rule out files of equal size cheaply.
    std::function<QString(const QString &path)> sha256_head;
    // Sends a file to the trash; throws std::runtime_error when it cannot (the file stays).
    std::function<void(const QString &path)> send_to_trash;
    // Moves a file to `name` in an open folder of the library without ever
    // replacing an existing one; throws std::runtime_error on failure.
    std::function<void(const QString &from, const platform::FolderBelowRoot &folder, const QString &name)> move_file;
    std::function<bool(const QString &path, const Json &settings, const std::optional<FileTimestamps> &)> compress_image;
    std::function<bool(const QString &path, const Json &settings, const std::optional<FileTimestamps> &)> compress_video;
    std::function<bool(const QString &path, const Json &rule)> should_skip_compression;
    // Junk rules are taken once when a run starts (a copy; workers never read settings).
    std::function<bool(const QString &path, const QString &root)> is_junk;
    // True when path lies in a Year/Month output folder of root (text only).
    std::function<bool(const QString &root, const QString &path)> in_sort_output_folder;
    std::function<JunkRecycleOutcome(const QString &folder, const CancelEvent &)> recycle_junk;
    // Library usage walk; throws on failure.
    std::function<LibraryUsageSummary(const QString &folder, const CancelEvent &)> usage_summary;
    std::function<SafetyFilterResult(const std::vector<SortEntry> &, const CancelEvent &, const SafetyProgress &)> safety_filter;
    // Files worked on at once (their re-encodes run side by side; moves and
    // everything the record holds still follow file order): 0 as many as the
    // cores allow, 1 one file after another. Above 1, compress_image and
    // compress_video run on several threads at once; the other calls come one
    // at a time, though not always from the same thread.
    int files_at_once = 0;
    // Bytes the re-encodes under way may hold at once; 0 the default (a quarter
    // of the memory the machine has available, 360 MiB to 2 GiB).
    std::int64_t compress_memory_budget = 0;
};

}  // namespace tidyfold
