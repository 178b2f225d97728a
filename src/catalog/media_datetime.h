#pragma once
// A capture date: local wall-clock date and time without a zone, to the
// microsecond, ordered chronologically. Naive on purpose: a time that falls in
// a daylight-saving gap is still a valid capture time.
#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTime>
#include <compare>
#include <cstdint>
#include <optional>

namespace tidyfold {

class MediaDateTime {
public:
    MediaDateTime() = default;  // not valid

    // Nothing unless the fields form a real date (years 1 to 9999) and time.
    static std::optional<MediaDateTime> from_fields(int year, int month, int day, int hour = 0,
                                                    int minute = 0, int second = 0,
                                                    int microsecond = 0);
    static MediaDateTime from_civil_us(std::int64_t civil_us);

    // A point in time (nanoseconds since 1970-01-01 UTC) as local wall-clock time
    // in the computer's time zone; nothing when it cannot be converted.
    static std::optional<MediaDateTime> from_unix_ns_local(std::int64_t unix_ns);
    static MediaDateTime now_local();

    bool is_valid() const { return m_valid; }
    QDate date() const;
    QTime time() const;  // to the millisecond
    int microsecond() const;  // 0..999999 within the second
    int year() const { return date().year(); }
    int month() const { return date().month(); }

    // Microseconds on a zone-less civil time line; orders chronologically.
    std::int64_t civil_us() const { return m_civil_us; }
    MediaDateTime add_microseconds(std::int64_t us) const { return from_civil_us(m_civil_us + us); }

    // "2021-07-04T18:30:05" (the fraction dropped, not rounded).
    QString iso_seconds() const;
    // "2021-07" (four-digit year, hyphen, two-digit month).
    QString date_key() const;
    // The same wall-clock time as a local QDateTime, to the millisecond.
    QDateTime to_local_qdatetime() const;

    bool operator==(const MediaDateTime &o) const { return m_valid == o.m_valid && m_civil_us == o.m_civil_us; }
    std::strong_ordering operator<=>(const MediaDateTime &o) const { return m_civil_us <=> o.m_civil_us; }

private:
    std::int64_t m_civil_us = 0;
    bool m_valid = false;
};

inline constexpr std::int64_t MICROSECONDS_PER_DAY = 86400LL * 1000000LL;

// Nothing when the text gives no date; see _normalize_media_datetime.
std::optional<MediaDateTime> _normalize_media_datetime(const QString &value);
inline std::optional<MediaDateTime> _normalize_media_datetime(const MediaDateTime &value)
{
    if (!value.is_valid())
        return std::nullopt;
    return value;
}

// 1970-01-01 00:00:00 <= dt <= now + 2 days (local clock), both inclusive.
bool _is_valid_media_datetime(const std::optional<MediaDateTime> &dt);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::MediaDateTime)
