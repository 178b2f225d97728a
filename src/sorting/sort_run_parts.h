#pragma once
// What the steps of the Sort and Compress Only runs share: the run's counters
// and leftover sweep, and the small file and record helpers. Only the run's
// own files (sort_run.cpp, sort_prepass.cpp, sort_run_parts.cpp,
// sort_file_work.*) include it.
#include "catalog/file_timestamps.h"
#include "platform/safe_move.h"
#include "platform/safe_move_leftovers.h"
#include "sorting/sort_services.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tidyfold::sort_run_parts {

const QSet<QString> &compressible_image_extensions();
double monotonic_seconds();
bool file_exists(const QString &path);
std::int64_t size_on_disk(const QString &path, std::int64_t fallback);
// Two names of one file (one device and inode), as they stand now.
bool same_file(const QString &a, const QString &b);
QString lower_extension(const QString &path);
bool json_bool(const Json &spec, const char *key, bool fallback);
Json json_member_or_null(const Json &spec, const char *key);
Json optional_ns(const std::optional<std::int64_t> &v);
Json times_json(const FileTimestamps &t);
QString error_text(const std::exception &e);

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

// How many files are re-encoded at once: as many as the cores allow (the
// memory budget holds them back where their pixels would not fit).
int compress_files_at_once();

// Adds files a scheduled run left untouched to the run's reasons and examples.
void add_protected_skips(RunState &state, const std::vector<std::pair<QString, std::int64_t>> &reasons,
                         const std::vector<std::pair<QString, QString>> &examples);
void apply_safety_result(RunState &state, const SafetyFilterResult &filtered);
std::optional<LibraryUsageSummary> measure_after(const SortServices &services, const QString &folder);
SafetyProgress safety_progress(const SortServices &services);
void emit_status(const SortServices &services, const QString &text, int pct);

}  // namespace tidyfold::sort_run_parts
