#pragma once
// Capture and exact restore of a file's creation, access and modification times,
// and the delayed re-apply after a sort.
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tidyfold {

// Nanoseconds since 1970-01-01 00:00:00 UTC; absent when it could not be read.
struct FileTimestamps {
    std::optional<std::int64_t> created_ns;
    std::optional<std::int64_t> accessed_ns;
    std::optional<std::int64_t> modified_ns;

    bool empty() const { return !created_ns && !accessed_ns && !modified_ns; }
    bool operator==(const FileTimestamps &) const = default;
};

using TimestampItems = QList<QPair<QString, FileTimestamps>>;

// The three times of a path (links followed); nothing when the path is empty,
// missing or its status cannot be read. The creation time is the birth time
// where the file system keeps one, else the status-change time.
std::optional<FileTimestamps> _capture_file_timestamps(const QString &path);

// Writes the times back. Access and modification times always end exact to the
// nanosecond (set by path); the creation time is set where the platform allows.
// Never fails outwards.
void _restore_file_timestamps(const QString &path, const std::optional<FileTimestamps> &timestamps);

// Writes back only the access and modification times.
void _restore_access_time_only(const QString &path, const std::optional<FileTimestamps> &timestamps);

// Windows FILETIME: 100-ns ticks since 1601-01-01 UTC, split in two 32-bit words.
struct FileTime {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
    bool operator==(const FileTime &) const = default;
};
std::optional<FileTime> _filetime_from_unix_ns(std::optional<std::int64_t> value_ns);

// A valid UTC QDateTime of the value cut to the millisecond (floor), or nothing.
std::optional<QDateTime> _qdatetime_from_unix_ns(std::optional<std::int64_t> value_ns);

// Re-applies the recorded times of a finished sort twice, 1.2 s and 4.5 s later,
// on detached threads that count as running workers. A newer schedule with
// work supersedes older ones.
// Lives on the GUI thread; the passes hold only shared state.
class TimestampReapplier : public QObject {
    Q_OBJECT
public:
    explicit TimestampReapplier(QObject *parent = nullptr);

    void _schedule_sorted_timestamp_reapply(const TimestampItems &timestamp_items);

    std::int64_t _sort_timestamp_restore_token() const { return m_token->load(); }

    // Delays of the two passes, in milliseconds (tests shorten them).
    int first_delay_ms = 1200;
    int second_delay_ms = 4500;

private:
    std::shared_ptr<std::atomic<std::int64_t>> m_token;
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::FileTimestamps)
