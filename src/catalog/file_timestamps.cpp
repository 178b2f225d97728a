/*
 * Captures a file's times, converts them to other forms and writes them back, first through Qt and
 * then exactly by path. The re-apply after a sort runs that same restore from timers, on worker
 * threads. A shared atomic counter ties the schedules together: a pass remembers the number it was
 * given and stops once the counter has moved on.
 */
#include "catalog/file_timestamps.h"

#include "platform/file_status.h"
#include "platform/worker_threads.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

namespace tidyfold {

namespace {

std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    // C++ division cuts toward zero, which would round times before 1970 upwards: -150 / 100 gives
    // -1 with remainder -50, and the step below makes it -2. An exact -200 stays -2.
    std::int64_t q = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --q;
    return q;
}

constexpr std::int64_t FILETIME_EPOCH_DISTANCE_TICKS = 116444736000000000LL;

// The key serves to spot duplicates: "a/../b.jpg" and "b.jpg" share one. The cleaning is textual,
// so a link and its target keep separate keys.
QString reapply_key(const QString &path)
{
    // Case is kept: Linux file systems hold Photo.jpg and photo.jpg side by side.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace

std::optional<FileTimestamps> _capture_file_timestamps(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const auto st = platform::file_status(path, true);
    if (!st)
        return std::nullopt;
    FileTimestamps t;
    t.created_ns = st->btime_ns ? *st->btime_ns : st->ctime_ns;
    t.accessed_ns = st->atime_ns;
    t.modified_ns = st->mtime_ns;
    return t;
}

std::optional<FileTime> _filetime_from_unix_ns(std::optional<std::int64_t> value_ns)
{
    if (!value_ns)
        return std::nullopt;
    // Unix time 0 becomes 116444736000000000 ticks, and 150 ns adds one tick to that.
    const std::int64_t ticks = floor_div(*value_ns, 100) + FILETIME_EPOCH_DISTANCE_TICKS;
    FileTime ft;
    ft.dwLowDateTime = std::uint32_t(ticks & 0xFFFFFFFFLL);
    ft.dwHighDateTime = std::uint32_t((ticks >> 32) & 0xFFFFFFFFLL);
    return ft;
}

std::optional<QDateTime> _qdatetime_from_unix_ns(std::optional<std::int64_t> value_ns)
{
    if (!value_ns)
        return std::nullopt;
    const std::int64_t ms = floor_div(*value_ns, 1000000);
    QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    if (!dt.isValid())
        dt = QDateTime::fromMSecsSinceEpoch(ms);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

void _restore_file_timestamps(const QString &path, const std::optional<FileTimestamps> &timestamps)
{
    // Opening for ReadWrite below would create a missing file, so a path that is gone is turned
    // away here.
    if (path.isEmpty() || !timestamps || timestamps->empty() || !platform::path_exists(path))
        return;
    const auto creation = _qdatetime_from_unix_ns(timestamps->created_ns);
    const auto modification = _qdatetime_from_unix_ns(timestamps->modified_ns);
    const auto access = _qdatetime_from_unix_ns(timestamps->accessed_ns);

    // Through Qt first: the only way that may set a birth time. Its access and
    // modification times are whole milliseconds, so they are written again below.
    {
        QFile file(path);
        // When the file cannot be opened for writing, the birth time is left alone and the write
        // by path below still runs.
        if (file.open(QIODevice::ReadWrite)) {
            if (creation)
                file.setFileTime(*creation, QFileDevice::FileBirthTime);
            if (modification)
                file.setFileTime(*modification, QFileDevice::FileModificationTime);
            if (access)
                file.setFileTime(*access, QFileDevice::FileAccessTime);
            file.close();
        }
    }
    // Always end with an exact write by path, so a restored file keeps the very
    // modification time it had (a catalog or a cache keyed by it sees no change).
    if (timestamps->accessed_ns || timestamps->modified_ns)
        platform::set_file_times_ns(path, timestamps->accessed_ns, timestamps->modified_ns);
}

void _restore_access_time_only(const QString &path, const std::optional<FileTimestamps> &timestamps)
{
    if (path.isEmpty() || !timestamps || timestamps->empty() || !platform::path_exists(path))
        return;
    // created_ns stays absent, so the birth time is not touched. A record holding nothing but a
    // creation time leaves this one empty, and the restore returns at once.
    FileTimestamps only;
    only.accessed_ns = timestamps->accessed_ns;
    only.modified_ns = timestamps->modified_ns;
    _restore_file_timestamps(path, only);
}

TimestampReapplier::TimestampReapplier(QObject *parent)
    : QObject(parent), m_token(std::make_shared<std::atomic<std::int64_t>>(0))
{
}

void TimestampReapplier::_schedule_sorted_timestamp_reapply(const TimestampItems &timestamp_items)
{
    // Held by shared pointer because both passes and their threads use the list, possibly after
    // this object is gone.
    auto work = std::make_shared<TimestampItems>();
    QSet<QString> seen;
    for (const auto &[path, record] : timestamp_items) {
        if (path.isEmpty() || record.empty())
            continue;
        const QString key = reapply_key(path);
        // The first record for a path wins; later duplicates are dropped.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        work->append({path, record});
    }
    // Left before the token rises, so a schedule without work does not cancel an earlier one still
    // pending.
    if (work->isEmpty())
        return;
    // fetch_add returns the old value, so the first schedule gets 1 and the counter then holds 1
    // as well.
    const std::int64_t token = m_token->fetch_add(1) + 1;
    auto current = m_token;
    auto run_pass = [work, token, current]() {
        if (current->load() != token)
            return;
        platform::start_detached_worker([work, token, current]() {
            for (const auto &[path, record] : *work) {
                // Tested before every file, so a newer schedule stops a running pass between two
                // files, not in the middle of one.
                if (current->load() != token)
                    return;
                if (platform::path_exists(path))
                    _restore_file_timestamps(path, record);
            }
        });
    };
    // With this object as context, timers still pending are dropped when it is destroyed. Both
    // delays count from now, not from the end of the first pass.
    QTimer::singleShot(first_delay_ms, this, run_pass);
    QTimer::singleShot(second_delay_ms, this, run_pass);
}

}  // namespace tidyfold
