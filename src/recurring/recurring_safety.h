#pragma once
// The safety filter of scheduled runs: decides which pending library files a
// run that nobody watches may touch. It leaves out every file that may still
// be being written (unfinished or temporary name, empty, modified moments ago,
// changing while it is checked) and every file whose content cannot be read
// back whole (an image that does not decode completely, a video that does not
// probe). Qt Core only; it reads no window state, settings or caches.
#include "app/constants.h"
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace tidyfold {

// RECURRING_FILE_SETTLE_SECONDS (a file modified less than this long before the
// filter started is left out) and RECURRING_FILE_STABILITY_CHECK_SECONDS (the
// single wait between the two reads of the files' status) are program-wide
// constants (app/constants.h).
// Examples of left-out files kept per run.
inline constexpr int RECURRING_PROTECTED_EXAMPLE_LIMIT = 8;
// Time limit of one ffprobe run.
inline constexpr int RECURRING_PROBE_TIMEOUT_MS = 30000;

// One file that a scheduled run left alone, and why.
struct ProtectedSkipExample {
    QString path;
    QString reason;
    bool operator==(const ProtectedSkipExample &other) const = default;
};

// Reason text to the number of files left out for it, in order of first occurrence.
using ProtectedSkipReasons = QList<std::pair<QString, int>>;

// Adds `count` to a reason's entry (appending the reason when it is new).
void add_protected_skip_reason(ProtectedSkipReasons &reasons, const QString &reason, int count = 1);
// The count of one reason (0 when absent) and the sum of all counts.
int protected_skip_count(const ProtectedSkipReasons &reasons, const QString &reason);
int protected_skip_total(const ProtectedSkipReasons &reasons);

// What the filter decided for a list of paths.
struct RecurringSafetyVerdict {
    QList<qsizetype> safe_indices;  // positions of the files that passed, in input order
    ProtectedSkipReasons reasons;
    QList<ProtectedSkipExample> examples;  // at most RECURRING_PROTECTED_EXAMPLE_LIMIT
};

// Adds a verdict's reasons and examples to a run's totals (examples stay capped).
void merge_protected_skips(ProtectedSkipReasons &reasons, QList<ProtectedSkipExample> &examples,
                           const RecurringSafetyVerdict &verdict);

// Progress report: phase "readiness", "stability" or "integrity", current and
// total count, and the path (empty for the stability report). Errors it raises
// are ignored.
using RecurringSafetyProgress =
    std::function<void(const QString &phase, qint64 current, qint64 total, const QString &path)>;

// The outside tools of the integrity test.
struct RecurringSafetyTools {
    // Location of ffprobe; empty text when it is not available. When this
    // function is not set, the program's usual ffmpeg discovery is asked.
    std::function<QString()> ffprobe_path;
    int probe_timeout_ms = RECURRING_PROBE_TIMEOUT_MS;
};

// "unfinished or temporary filename" when the file name carries a partial-file
// marker anywhere in it, otherwise empty text.
QString _recurring_partial_filename_reason(const QString &path);

// Empty text when the file reads back whole (first and last byte, and for
// images a full strict decode of every frame, for videos an ffprobe that finds
// a video stream); otherwise the reason it failed.
QString _recurring_media_integrity_reason(const QString &path, const RecurringSafetyTools &tools = {});

// The filter over a list of paths (an empty path is dropped without a reason).
RecurringSafetyVerdict _filter_recurring_safe_paths(const QStringList &paths, const CancelEvent &cancel_event = {},
                                                    const RecurringSafetyProgress &progress_callback = {},
                                                    const RecurringSafetyTools &tools = {});

// The readiness part of the filter alone, for junk files about to be sent to
// the trash by a scheduled run: an empty, unreadable, recently modified or
// changing file is kept back. The name and content tests do not apply (junk is
// recognised by its name, and need not be media).
RecurringSafetyVerdict _filter_recurring_ready_junk(const QStringList &paths, const CancelEvent &cancel_event = {},
                                                    const RecurringSafetyProgress &progress_callback = {});

// A filter for the junk that a scheduled run is about to send to the trash
// (the hit filter of the junk recycling): keeps back what fails the readiness
// checks and adds the reasons and examples to the run's totals, which must
// outlive the returned function.
std::function<QStringList(const QStringList &hits, const CancelEvent &cancel)> _recurring_junk_hit_filter(
    ProtectedSkipReasons &reasons, QList<ProtectedSkipExample> &examples,
    RecurringSafetyProgress progress_callback = {});

// The filter over scan entries (anything with a `path` member that converts to
// QString): the entries that passed, in input order, with the reasons and examples.
template <class Container>
struct RecurringSafeEntries {
    Container safe_entries;
    ProtectedSkipReasons reasons;
    QList<ProtectedSkipExample> examples;
};

template <class Container>
RecurringSafeEntries<Container> _filter_recurring_safe_entries(const Container &entries,
                                                               const CancelEvent &cancel_event = {},
                                                               const RecurringSafetyProgress &progress_callback = {},
                                                               const RecurringSafetyTools &tools = {})
{
    QStringList paths;
    for (const auto &entry : entries)
        paths.append(QString(entry.path));
    RecurringSafetyVerdict verdict = _filter_recurring_safe_paths(paths, cancel_event, progress_callback, tools);
    RecurringSafeEntries<Container> result;
    for (qsizetype index : verdict.safe_indices)
        result.safe_entries.push_back(entries[index]);
    result.reasons = std::move(verdict.reasons);
    result.examples = std::move(verdict.examples);
    return result;
}

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::ProtectedSkipExample)
