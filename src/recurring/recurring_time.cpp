/*
 * Reads a schedule's loosely typed JSON values and computes from them when its runs fall. The
 * first occurrence is found from the present moment and later ones by stepping from the previous
 * occurrence, and both paths share the same readers for interval, run time and frequency. The
 * counting loop repeats that step, so it follows the same calendar rules. A malformed run time
 * falls back to 09:00, while an unreadable interval or day throws RecurringValueError, which
 * callers must expect. Nothing is kept between calls except constants and compiled patterns.
 */
#include "recurring/recurring_time.h"

#include "app/settings.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace tidyfold {

namespace {

// Small enough that seven times the bound, the largest weekly step, still fits in a long long when
// added to a Julian day.
constexpr long long INTEGER_BOUND = 1000000000000000LL;  // 10^15

const QDate &last_date()
{
    static const QDate last(9999, 12, 31);
    return last;
}

// The sum is checked as a plain day number before a QDate is made. Only the upper end is tested,
// so callers pass day counts that are not negative.
QDate shifted_date(const QDate &date, long long days)
{
    const long long jd = date.toJulianDay() + days;
    if (jd > last_date().toJulianDay())
        throw RecurringValueError("recurring occurrence falls after 31 December 9999");
    return QDate::fromJulianDay(jd);
}

int weekday_of(const QDate &date) { return date.dayOfWeek() - 1; }  // Monday 0

bool has_key(const RecurringJson &record, const char *key) { return record.is_object() && record.contains(key); }

// Unset, zero and negative intervals all become 1, so a step moves forward by at least one period.
// An unreadable value throws.
long long interval_of(const RecurringJson &schedule)
{
    const RecurringJson &value = recurring_field(schedule, "interval");
    return recurring_unset(value) ? 1 : std::max(1LL, recurring_integer(value));
}

// The year and month `interval` months after the given ones.
std::pair<long long, long long> month_after(int year, int month, long long interval)
{
    // Months are counted from zero on one line, so year changes need no special case: November
    // 2024 plus 3 gives 24288 + 10 + 3 = 24301, which splits into year 2025 and remainder 1, that
    // is February.
    const long long index = static_cast<long long>(year) * 12 + (month - 1) + interval;
    return {index / 12, index % 12 + 1};
}

}  // namespace

// Each calendar day counts as 86400 seconds, so across a clock change the result is the wall-clock
// difference and not the elapsed time.
double LocalDateTime::seconds_to(const LocalDateTime &later) const
{
    const double days = static_cast<double>(later.date.toJulianDay() - date.toJulianDay());
    const double msecs = later.time.msecsSinceStartOfDay() - time.msecsSinceStartOfDay();
    return days * 86400.0 + msecs / 1000.0;
}

LocalDateTime local_now()
{
    // One reading supplies both parts; separate readings could pair the old date with the new time
    // around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    return {now.date(), now.time()};
}

QString local_datetime_text(const LocalDateTime &value)
{
    const QTime whole(value.time.hour(), value.time.minute(), value.time.second());
    return value.date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
           whole.toString(QStringLiteral("HH:mm:ss"));
}

QString recurring_due_text(const LocalDateTime &value)
{
    const QLocale c = QLocale::c();
    return c.toString(value.date, QStringLiteral("dd MMM yyyy")) + QStringLiteral(" at ") +
           c.toString(value.time, QStringLiteral("HH:mm"));
}

// ---------------------------------------------------------------- reading

bool recurring_unset(const RecurringJson &value) { return is_empty_value(value); }

long long recurring_integer(const RecurringJson &value)
{
    if (value.is_number_integer()) {
        // Unsigned values are capped before the cast, since one above the signed range would
        // otherwise turn negative.
        if (value.is_number_unsigned())
            return static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), INTEGER_BOUND));
        return std::clamp(value.get<long long>(), -INTEGER_BOUND, INTEGER_BOUND);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinity are refused first because neither has a whole-number value to cast.
        // Finite numbers are cut toward zero, so -2.7 reads as -2.
        if (!std::isfinite(number))
            throw RecurringValueError("not a whole number");
        return static_cast<long long>(std::clamp(std::trunc(number), -1e15, 1e15));
    }
    if (value.is_string()) {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (!decimal.match(text).hasMatch())
            throw RecurringValueError("not a whole number: " + value.get<std::string>());
        bool ok = false;
        const long long number = text.toLongLong(&ok);
        // The pattern has already proved the text to be digits, so a failed conversion means
        // overflow and the sign alone picks the bound.
        if (!ok)
            return text.startsWith(QLatin1Char('-')) ? -INTEGER_BOUND : INTEGER_BOUND;
        return std::clamp(number, -INTEGER_BOUND, INTEGER_BOUND);
    }
    throw RecurringValueError("not a whole number");
}

long long recurring_integer_or(const RecurringJson &value, long long fallback)
{
    if (recurring_unset(value))
        return fallback;
    try {
        return recurring_integer(value);
    } catch (const RecurringValueError &) {
        return fallback;
    }
}

QString recurring_text(const RecurringJson &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

const RecurringJson &recurring_field(const RecurringJson &record, const char *key)
{
    // A shared null lets the function return a reference even when the member is missing.
    // Otherwise the reference points into the record and lasts only as long as that member does.
    static const RecurringJson missing;
    if (!record.is_object())
        return missing;
    const auto it = record.find(key);
    return it == record.end() ? missing : *it;
}

QString recurring_mode(const RecurringJson &schedule, const char *key, const QString &fallback)
{
    const RecurringJson &value = recurring_field(schedule, key);
    if (recurring_unset(value))
        return fallback;
    // Unknown words are returned as they are; the occurrence functions treat any frequency other
    // than weekly or monthly as daily.
    return recurring_text(value).trimmed().toLower();
}

QDate recurring_end_date(const RecurringJson &schedule)
{
    const RecurringJson &value = recurring_field(schedule, "end_date");
    const QString text = recurring_unset(value) ? QString() : recurring_text(value);
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// ---------------------------------------------------------------- arithmetic

std::optional<LocalDateTime> _parse_local_datetime(const RecurringJson &value)
{
    const QString text = recurring_unset(value) ? QString() : recurring_text(value).trimmed();
    // Any single character may separate date and time, and a date alone means midnight. Seconds,
    // fraction and zone are optional.
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:.([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,9}))?)?)?(Z|[+-][0-9]{2}:[0-9]{2})?)?$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int msec = 0;
    // The fraction is cut or padded to three digits: ".5" becomes 500 ms and ".123456" becomes 123
    // ms.
    if (m.hasCaptured(7))
        msec = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0, m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Text without a zone is already local wall-clock time and must not be converted.
    if (!m.hasCaptured(8))
        return LocalDateTime{date, time};
    const QString zone = m.captured(8);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
        // seconds. The moment is then converted to this machine's local time.
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime local = QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    if (!local.isValid())
        return std::nullopt;
    return LocalDateTime{local.date(), local.time()};
}

// Single digits are accepted, so "9:5" is 09:05. Malformed or out-of-range text such as "24:00"
// gives 09:00 instead of throwing.
std::pair<int, int> _recurring_run_time(const RecurringJson &schedule)
{
    const RecurringJson &value = recurring_field(schedule, "run_time");
    const QString text = recurring_unset(value) ? QStringLiteral("09:00") : recurring_text(value).trimmed();
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,2}):([0-9]{1,2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (m.hasMatch()) {
        const int hour = m.captured(1).toInt();
        const int minute = m.captured(2).toInt();
        if (hour <= 23 && minute <= 59)
            return {hour, minute};
    }
    return {9, 0};
}

QString _format_recurring_run_time(const RecurringJson &hour, const RecurringJson &minute)
{
    // The value is read without the unset test, because a numeric 0 counts as unset yet is a real
    // hour or minute. Out-of-range numbers are clamped (27 becomes 23); only unreadable ones take
    // the fallback.
    const auto read = [](const RecurringJson &value, long long low, long long high, long long fallback) {
        try {
            return std::clamp(recurring_integer(value), low, high);
        } catch (const RecurringValueError &) {
            return fallback;
        }
    };
    const long long h = read(hour, 0, 23, 9);
    const long long m = read(minute, 0, 59, 0);
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}

LocalDateTime _recurring_month_occurrence(long long year, long long month, const RecurringJson &day_of_month,
                                          int hour, int minute)
{
    // This must come before the casts to int below, since a huge interval can produce a year that
    // does not fit.
    if (month < 1 || month > 12 || year < 1 || year > 9999)
        throw RecurringValueError("recurring occurrence outside the years 1 to 9999");
    const int length = QDate(static_cast<int>(year), static_cast<int>(month), 1).daysInMonth();
    const long long day = recurring_unset(day_of_month) ? 1 : recurring_integer(day_of_month);
    // A day beyond the month's end moves to its last day: 31 in April gives the 30th.
    const QDate date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(std::clamp(day, 1LL, 1LL * length)));
    return {date, QTime(hour, minute)};
}

// Only the date of the given occurrence is used; the time is read again from the schedule, so a
// changed run time applies from the next step.
LocalDateTime _advance_recurring_occurrence(const RecurringJson &schedule, const LocalDateTime &occurrence)
{
    const QString frequency = recurring_mode(schedule, "frequency", QStringLiteral("daily"));
    const long long interval = interval_of(schedule);
    const auto [hour, minute] = _recurring_run_time(schedule);
    if (frequency == QLatin1String("weekly"))
        return {shifted_date(occurrence.date, 7 * interval), QTime(hour, minute)};
    if (frequency == QLatin1String("monthly")) {
        const auto [year, month] = month_after(occurrence.date.year(), occurrence.date.month(), interval);
        const RecurringJson &stored = recurring_field(schedule, "month_day");
        // A stored day is applied afresh to each month, so 31 gives 31 January, 28 February, 31
        // March. Without one, the previous occurrence's day carries on.
        const RecurringJson day = recurring_unset(stored) ? RecurringJson(occurrence.date.day()) : stored;
        return _recurring_month_occurrence(year, month, day, hour, minute);
    }
    return {shifted_date(occurrence.date, interval), QTime(hour, minute)};
}

LocalDateTime _initial_recurring_occurrence(const RecurringJson &schedule, const LocalDateTime &now)
{
    const QString frequency = recurring_mode(schedule, "frequency", QStringLiteral("daily"));
    const long long interval = interval_of(schedule);
    const auto [hour, minute] = _recurring_run_time(schedule);
    const QDate today = now.date;
    if (frequency == QLatin1String("weekly")) {
        long long weekday = weekday_of(today);
        // A missing key means today's weekday, but a key that is present and unset means Monday,
        // because Monday's own number 0 counts as unset.
        if (has_key(schedule, "weekday")) {
            const RecurringJson &value = schedule["weekday"];
            weekday = recurring_unset(value) ? 0 : std::clamp(recurring_integer(value), 0LL, 6LL);
        }
        // Adding 7 before the second remainder keeps the result in 0 to 6: from Thursday (3) to
        // Monday (0), -3 becomes 4 days ahead.
        const long long ahead = ((weekday - weekday_of(today)) % 7 + 7) % 7;
        LocalDateTime candidate{shifted_date(today, ahead), QTime(hour, minute)};
        // An occurrence exactly at the present moment counts as past, so the result is strictly
        // later than now. Only a candidate falling today can fail this, and it then moves on by
        // the full interval.
        if (candidate <= now)
            candidate.date = shifted_date(candidate.date, 7 * interval);
        return candidate;
    }
    if (frequency == QLatin1String("monthly")) {
        const RecurringJson &stored = recurring_field(schedule, "month_day");
        const long long day =
            recurring_unset(stored) ? today.day() : std::clamp(recurring_integer(stored), 1LL, 31LL);
        LocalDateTime candidate = _recurring_month_occurrence(today.year(), today.month(), day, hour, minute);
        if (candidate <= now) {
            const auto [year, month] = month_after(today.year(), today.month(), interval);
            // Built from the wanted day and not from the shortened candidate: with day 31 and a
            // 09:00 run, 30 April at 10:00 leads to 31 May.
            candidate = _recurring_month_occurrence(year, month, day, hour, minute);
        }
        return candidate;
    }
    LocalDateTime candidate{today, QTime(hour, minute)};
    if (candidate <= now)
        candidate.date = shifted_date(today, interval);
    return candidate;
}

bool _recurring_occurrence_is_allowed(const RecurringJson &schedule, const LocalDateTime &occurrence)
{
    if (recurring_mode(schedule, "end_mode", QStringLiteral("never")) != QLatin1String("date"))
        return true;
    const QDate end = recurring_end_date(schedule);
    // The end date itself still allows runs, at any time of that day. In date mode an unreadable
    // end date allows none.
    return end.isValid() && occurrence.date <= end;
}

int _count_due_recurring_occurrences(const RecurringJson &schedule, const LocalDateTime &first_occurrence,
                                     const LocalDateTime &now)
{
    if (first_occurrence > now)
        return 0;
    int count = 1;
    LocalDateTime occurrence = first_occurrence;
    // The first occurrence is already counted, so the result stops at 10000 however long the gap.
    // Daily from 1 May 09:00, with now at 3 May 10:00, gives 3. The end date is not consulted
    // here.
    for (int step = 0; step < 9999; ++step) {
        occurrence = _advance_recurring_occurrence(schedule, occurrence);
        if (occurrence > now)
            break;
        ++count;
    }
    return count;
}

}  // namespace tidyfold
