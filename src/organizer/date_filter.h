#pragma once
// The date filter shared by the Organizer and the People finder: a record that
// says which calendar days a file's date must fall on, its one-line summary,
// and the test of a file against it. Pure but for the date lookup it is given;
// any thread.
#include "ops/cancel_event.h"

#include <QDate>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tidyfold {

struct DateFilterSpec {
    // "any", "single" or "range". A "single" filter has start == end; a "range"
    // filter has start <= end; an "any" filter has neither and matches every date.
    QString mode = QStringLiteral("any");
    std::optional<QDate> start;
    std::optional<QDate> end;

    static DateFilterSpec any() { return {}; }
    static DateFilterSpec single(const QDate &day) { return {QStringLiteral("single"), day, day}; }
    // The two days in either order; the filter holds them ordered.
    static DateFilterSpec range(const QDate &a, const QDate &b);
    bool operator==(const DateFilterSpec &) const = default;
};

// The calendar day of a valid QDate; nothing for an invalid one.
std::optional<QDate> _qdate_to_date(const QDate &qdate);

// How summaries name the date a filter looks at.
inline const QString FILE_DATE_SUMMARY_PREFIX = QStringLiteral("File date: ");
inline const QString PHOTO_DATE_SUMMARY_PREFIX = QStringLiteral("Photo date: ");

// prefix + "2024-03-14" for a single day, prefix + "2024-03-01 to 2024-03-31"
// for a range, prefix + "Any" otherwise.
QString _date_filter_summary_from_spec(const DateFilterSpec &spec, const QString &prefix);

// A file's calendar day, or nothing when it has no date.
using FileDayLookup = std::function<std::optional<QDate>(const QString &path)>;

// Whether the file's day passes the filter: an "any" filter passes without
// asking for the day; both ends set: start <= day <= end; only a start: the
// day equals it; no ends: passes.
bool _path_matches_date_filter(const QString &path, const DateFilterSpec &spec, const FileDayLookup &day_of);

// A memo of file days for one run over files that do not change meanwhile:
// each file's date is read once, however many filters it is tested against.
// Keyed by the file's path, size and modification time. One per worker; the
// lookup it is given must be callable from several threads at once.
class FileDayMemo {
public:
    explicit FileDayMemo(FileDayLookup read_day) : m_read_day(std::move(read_day)) {}
    std::optional<QDate> operator()(const QString &path);
    // Reads the days of those paths not known yet on a few threads at once
    // (a video's date costs a process run); stops early when cancelled.
    void prefetch(const QStringList &paths, const CancelEvent &cancel_event = {});
    qsizetype reads() const { return m_reads; }

private:
    FileDayLookup m_read_day;
    QHash<QString, std::optional<QDate>> m_days;
    qsizetype m_reads = 0;
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::DateFilterSpec)
