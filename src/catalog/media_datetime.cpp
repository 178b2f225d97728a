/*
 * Turns date texts, Unix times and single fields into local dates without a zone, and back into
 * text. A date is one microsecond count, its Julian day times the length of a day plus the time of
 * day, so ordering and adding are integer work. _normalize_media_datetime tries the ISO form
 * first, whose offset is converted to local time, then a few fixed patterns on shortened text.
 * What is parsed or comes from the clock passes through MediaDateTime::from_fields, which refuses
 * impossible dates, while from_civil_us takes a count unchecked. Whether a real date is plausible
 * for a media file is a separate question, answered by _is_valid_media_datetime.
 */
#include "catalog/media_datetime.h"

#include "app/constants.h"

#include <QRegularExpression>
#include <QStringList>
#include <ctime>
#include <functional>

namespace tidyfold {

namespace {

constexpr std::int64_t US_PER_SECOND = 1000000LL;
// Julian day of 1970-01-01.
constexpr std::int64_t UNIX_EPOCH_JD = 2440588LL;

// Rounds down where C++ division rounds towards zero, so that negative times fall into the right
// second and day: floor_div(-1, 1000000000) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::optional<MediaDateTime> from_tm(const struct tm &tm, int microsecond)
{
    // A struct tm counts years from 1900 and months from 0. A leap second, 60, becomes 59, because
    // from_fields refuses anything higher.
    return MediaDateTime::from_fields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                      tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, microsecond);
}

std::optional<MediaDateTime> local_from_unix_seconds(std::int64_t seconds, int microsecond)
{
    const time_t t = time_t(seconds);
    struct tm tm;
    // The microseconds pass by the conversion untouched, as the zone shifts whole seconds only. A
    // failed conversion gives no date, and so does a year outside 1 to 9999 in from_tm.
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    return from_tm(tm, microsecond);
}

// QChar::isDigit would also accept digits of other scripts, for which subtracting '0' gives no
// digit value.
bool is_ascii_digit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Reads exactly n ASCII digits at pos.
bool read_digits(const QString &s, qsizetype pos, int n, int *out)
{
    // Too short a text fails here, before any character is read; *out is set on success only.
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(pos + i);
        if (!is_ascii_digit(c))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    *out = v;
    return true;
}

// Fraction digits as microseconds (leading digits; beyond six are dropped).
int fraction_to_us(const QString &digits)
{
    int us = 0;
    // Missing places count as zeros: "5" gives 500000, "123456789" gives 123456. Callers have
    // already checked that these are digits.
    for (int i = 0; i < 6; ++i)
        us = us * 10 + (i < digits.size() ? digits.at(i).unicode() - '0' : 0);
    return us;
}

struct Parsed {
    MediaDateTime dt;
    // Empty means that the text named no offset and dt is taken as local time; an offset of 0
    // means UTC and does lead to a conversion.
    std::optional<int> offset_seconds;
};

// HH[:MM[:SS[.fraction]]]; fraction of 1 to 9 digits (microseconds kept).
bool parse_iso_time(const QString &t, int *h, int *m, int *s, int *us)
{
    *h = *m = *s = *us = 0;
    // Only the shape is checked here. "25:00" passes and is refused later by from_fields.
    qsizetype pos = 0;
    if (!read_digits(t, pos, 2, h))
        return false;
    pos = 2;
    if (pos == t.size())
        return true;
    if (t.at(pos) != QLatin1Char(':') || !read_digits(t, pos + 1, 2, m))
        return false;
    pos += 3;
    if (pos == t.size())
        return true;
    if (t.at(pos) != QLatin1Char(':') || !read_digits(t, pos + 1, 2, s))
        return false;
    pos += 3;
    if (pos == t.size())
        return true;
    if (t.at(pos) != QLatin1Char('.'))
        return false;
    const QString frac = t.mid(pos + 1);
    if (frac.isEmpty() || frac.size() > 9)
        return false;
    for (QChar c : frac)
        if (!is_ascii_digit(c))
            return false;
    *us = fraction_to_us(frac);
    return true;
}

// +HH:MM[:SS[.ffffff]] or -...; the offset in seconds (fraction ignored).
bool parse_iso_offset(const QString &z, int *offset)
{
    const int sign = z.at(0) == QLatin1Char('-') ? -1 : 1;
    const QString body = z.mid(1);
    // The three lengths are HH:MM, HH:MM:SS and HH:MM:SS.ffffff; checking them first keeps the
    // at() calls below within the text.
    if (body.size() != 5 && body.size() != 8 && body.size() != 15)
        return false;
    int hh = 0, mm = 0, ss = 0;
    if (!read_digits(body, 0, 2, &hh) || body.at(2) != QLatin1Char(':') || !read_digits(body, 3, 2, &mm))
        return false;
    if (body.size() >= 8) {
        if (body.at(5) != QLatin1Char(':') || !read_digits(body, 6, 2, &ss))
            return false;
    }
    if (body.size() == 15) {
        int frac = 0;
        if (body.at(8) != QLatin1Char('.') || !read_digits(body, 9, 6, &frac))
            return false;
    }
    if (hh > 23 || mm > 59 || ss > 59)
        return false;
    *offset = sign * (hh * 3600 + mm * 60 + ss);
    return true;
}

std::optional<Parsed> parse_iso(const QString &text)
{
    int year = 0, month = 0, day = 0;
    if (text.size() < 10 || !read_digits(text, 0, 4, &year) || text.at(4) != QLatin1Char('-') ||
        !read_digits(text, 5, 2, &month) || text.at(7) != QLatin1Char('-') || !read_digits(text, 8, 2, &day))
        return std::nullopt;
    int h = 0, m = 0, s = 0, us = 0;
    std::optional<int> offset;
    if (text.size() > 10) {
        // One separator character of any kind, then the time with an optional offset.
        QString t = text.mid(11);
        // The time itself holds no sign, so the first plus or minus starts the offset. The date's
        // own hyphens are already cut off.
        const qsizetype zpos = [&t]() {
            for (qsizetype i = 0; i < t.size(); ++i)
                if (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))
                    return i;
            return qsizetype(-1);
        }();
        if (zpos >= 0) {
            int off = 0;
            if (!parse_iso_offset(t.mid(zpos), &off))
                return std::nullopt;
            offset = off;
            t = t.left(zpos);
        }
        if (!parse_iso_time(t, &h, &m, &s, &us))
            return std::nullopt;
    }
    const auto dt = MediaDateTime::from_fields(year, month, day, h, m, s, us);
    if (!dt)
        return std::nullopt;
    return Parsed{*dt, offset};
}

// strptime-like matching of one pattern against the whole text, with the
// field alternatives tried longest first and backtracking between fields.
struct Fields {
    // -1 marks a field that was not read: try_pattern turns it into 0 for the time, while a date
    // field left at -1 makes from_fields refuse.
    int Y = -1, m = -1, d = -1, H = -1, M = -1, S = -1, us = 0;
};

// pi and si are the positions reached in the pattern and the text. Each call handles one pattern
// element and leaves the rest to a recursive call. f is passed by value, so a failed branch leaves
// the caller's fields alone, and *out is written only once both ends are reached together.
bool match_pattern(const QString &pat, qsizetype pi, const QString &s, qsizetype si, Fields f, Fields *out)
{
    if (pi == pat.size()) {
        if (si != s.size())
            return false;
        *out = f;
        return true;
    }
    const QChar pc = pat.at(pi);
    if (pc == QLatin1Char('%') && pi + 1 < pat.size()) {
        const char code = char(pat.at(pi + 1).unicode());
        const qsizetype next = pi + 2;
        if (code == 'Y') {
            int v = 0;
            if (!read_digits(s, si, 4, &v))
                return false;
            f.Y = v;
            return match_pattern(pat, next, s, si + 4, f, out);
        }
        if (code == 'f') {
            for (int n = 6; n >= 1; --n) {
                int v = 0;
                if (!read_digits(s, si, n, &v))
                    continue;
                Fields g = f;
                // The digits are a fraction, not a number: "25" means 250000 microseconds, so v
                // only proves that they can be read.
                g.us = fraction_to_us(s.mid(si, n));
                if (match_pattern(pat, next, s, si + n, g, out))
                    return true;
            }
            return false;
        }
        int lo = 0, hi = 0;
        int *slot = nullptr;
        switch (code) {
        case 'm': lo = 1; hi = 12; slot = &f.m; break;
        case 'd': lo = 1; hi = 31; slot = &f.d; break;
        case 'H': lo = 0; hi = 23; slot = &f.H; break;
        case 'M': lo = 0; hi = 59; slot = &f.M; break;
        case 'S': lo = 0; hi = 59; slot = &f.S; break;
        default: return false;
        }
        // Two digits are tried before one, and a value out of range counts as no match. So
        // "2021:7:4 9:05:00" fits the first date pattern.
        for (int n = 2; n >= 1; --n) {
            int v = 0;
            if (!read_digits(s, si, n, &v) || v < lo || v > hi)
                continue;
            // slot points into this call's own f, which the next attempt uses again, so a failed
            // value must be taken back.
            const int saved = *slot;
            *slot = v;
            if (match_pattern(pat, next, s, si + n, f, out))
                return true;
            *slot = saved;
        }
        // A day may also be written as a blank and one digit.
        if (code == 'd' && si + 1 < s.size() && s.at(si) == QLatin1Char(' ')) {
            int v = 0;
            if (read_digits(s, si + 1, 1, &v) && v >= 1) {
                *slot = v;
                if (match_pattern(pat, next, s, si + 2, f, out))
                    return true;
            }
        }
        return false;
    }
    if (pc.isSpace()) {
        // One blank of the pattern matches a run of white space.
        qsizetype n = 0;
        while (si + n < s.size() && s.at(si + n).isSpace())
            ++n;
        if (n == 0)
            return false;
        for (qsizetype k = n; k >= 1; --k)
            if (match_pattern(pat, pi + 1, s, si + k, f, out))
                return true;
        return false;
    }
    if (si >= s.size())
        return false;
    // Letters match in either case, so a small "t" may stand between date and time.
    if (s.at(si) != pc && s.at(si).toCaseFolded() != pc.toCaseFolded())
        return false;
    return match_pattern(pat, pi + 1, s, si + 1, f, out);
}

std::optional<MediaDateTime> try_pattern(const QString &pattern, const QString &text)
{
    Fields out;
    if (!match_pattern(pattern, 0, text, 0, Fields{}, &out))
        return std::nullopt;
    return MediaDateTime::from_fields(out.Y, out.m, out.d, out.H < 0 ? 0 : out.H, out.M < 0 ? 0 : out.M,
                                      out.S < 0 ? 0 : out.S, out.us);
}

const QStringList &date_patterns()
{
    // The order matters: _normalize_media_datetime takes the first match, and its second round
    // uses the first three entries, those without a fraction.
    static const QStringList patterns = {
        QStringLiteral("%Y:%m:%d %H:%M:%S"),
        QStringLiteral("%Y-%m-%d %H:%M:%S"),
        QStringLiteral("%Y-%m-%dT%H:%M:%S"),
        QStringLiteral("%Y-%m-%dT%H:%M:%S.%f"),
    };
    return patterns;
}

MediaDateTime to_local(const Parsed &p)
{
    if (!p.offset_seconds)
        return p.dt;
    // The wall-clock time minus its offset is UTC; that instant in local time.
    const std::int64_t civil = p.dt.civil_us();
    const std::int64_t day_us = floor_div(civil, MICROSECONDS_PER_DAY) * MICROSECONDS_PER_DAY;
    const std::int64_t days_since_epoch = floor_div(civil, MICROSECONDS_PER_DAY) - UNIX_EPOCH_JD;
    const std::int64_t sod_us = civil - day_us;
    // For 18:30:05 at +02:00 the second of the day is 66605; less 7200 that is 59405, or 16:30:05
    // UTC. An offset may push this below 0 or past 86400, which simply lands on the neighbouring
    // day.
    const std::int64_t utc_seconds =
        days_since_epoch * 86400 + floor_div(sod_us, US_PER_SECOND) - *p.offset_seconds;
    const auto local = local_from_unix_seconds(utc_seconds, int(sod_us % US_PER_SECOND));
    // When the instant cannot be converted, the written wall-clock time is kept and its offset
    // left out.
    return local ? *local : p.dt;
}

}  // namespace

std::optional<MediaDateTime> MediaDateTime::from_fields(int year, int month, int day, int hour, int minute,
                                                        int second, int microsecond)
{
    if (year < 1 || year > 9999 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59 || microsecond < 0 || microsecond > 999999)
        return std::nullopt;
    // QDate knows month lengths and leap years, so 30 February ends here.
    const QDate d(year, month, day);
    if (!d.isValid())
        return std::nullopt;
    MediaDateTime dt;
    // The year 9999 gives a count near 4.6e17, well inside 64 bits.
    dt.m_civil_us = d.toJulianDay() * MICROSECONDS_PER_DAY +
                    (std::int64_t(hour) * 3600 + minute * 60 + second) * US_PER_SECOND + microsecond;
    dt.m_valid = true;
    return dt;
}

// Does no range check and marks the result valid, which also holds for the sums of
// add_microseconds.
MediaDateTime MediaDateTime::from_civil_us(std::int64_t civil_us)
{
    MediaDateTime dt;
    dt.m_civil_us = civil_us;
    dt.m_valid = true;
    return dt;
}

std::optional<MediaDateTime> MediaDateTime::from_unix_ns_local(std::int64_t unix_ns)
{
    // Rounding down keeps the remainder from 0 to 999999999 for times before 1970 too: -1 ns
    // becomes second -1 and 999999 microseconds.
    const std::int64_t seconds = floor_div(unix_ns, 1000000000LL);
    const int us = int((unix_ns - seconds * 1000000000LL) / 1000);
    return local_from_unix_seconds(seconds, us);
}

MediaDateTime MediaDateTime::now_local()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const auto dt = local_from_unix_seconds(ts.tv_sec, int(ts.tv_nsec / 1000));
    // The fallback, midnight of 1970-01-01, means that callers get a valid date without having to
    // test for one.
    return dt ? *dt : MediaDateTime::from_civil_us(UNIX_EPOCH_JD * MICROSECONDS_PER_DAY);
}

QDate MediaDateTime::date() const
{
    if (!m_valid)
        return QDate();
    return QDate::fromJulianDay(floor_div(m_civil_us, MICROSECONDS_PER_DAY));
}

QTime MediaDateTime::time() const
{
    if (!m_valid)
        return QTime();
    const std::int64_t sod = m_civil_us - floor_div(m_civil_us, MICROSECONDS_PER_DAY) * MICROSECONDS_PER_DAY;
    return QTime::fromMSecsSinceStartOfDay(int(sod / 1000));
}

int MediaDateTime::microsecond() const
{
    // Includes the milliseconds that time() also gives: .123456 yields 123456, not 456. A date
    // that is not valid holds a count of 0 and yields 0.
    const std::int64_t sod = m_civil_us - floor_div(m_civil_us, MICROSECONDS_PER_DAY) * MICROSECONDS_PER_DAY;
    return int(sod % US_PER_SECOND);
}

QString MediaDateTime::iso_seconds() const
{
    if (!m_valid)
        return QString();
    const QDate d = date();
    const QTime t = time();
    // The padding gives the fixed-width form that parse_iso needs. With no offset in it, reading
    // the text back shifts nothing.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second());
}

QString MediaDateTime::date_key() const
{
    if (!m_valid)
        return QString();
    const QDate d = date();
    return QString::asprintf("%04d-%02d", d.year(), d.month());
}

QDateTime MediaDateTime::to_local_qdatetime() const
{
    if (!m_valid)
        return QDateTime();
    return QDateTime(date(), time());
}

std::optional<MediaDateTime> _normalize_media_datetime(const QString &value)
{
    QString text = value.trimmed();
    // NUL characters at both ends (EXIF strings are often padded with them).
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() == 0)
        ++b;
    while (e > b && text.at(e - 1).unicode() == 0)
        --e;
    text = text.mid(b, e - b);
    if (text.isEmpty())
        return std::nullopt;
    // Of a text with a line feed only the first line counts. If that line is empty, none of the
    // forms below match and there is no date.
    if (text.contains(QLatin1Char('\n'))) {
        static const QRegularExpression line_break(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]"));
        text = text.split(line_break).first().trimmed();
    }
    // The replacement is made on a copy, as the patterns further down work on the text as it was.
    QString iso = text;
    iso.replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    if (const auto parsed = parse_iso(iso))
        return to_local(*parsed);
    // 26 characters are a padded date and time, 19, plus a point and six digits. This lets
    // fractions of more than nine digits through, which parse_iso refuses.
    const QString cut26 = text.left(26);
    for (const QString &pattern : date_patterns())
        if (const auto dt = try_pattern(pattern, cut26))
            return dt;
    // Drops whatever follows the seconds: "2021:07:04 18:30:05+02:00" is no ISO form because of
    // its colons, and gives 18:30:05 with the offset ignored.
    if (text.size() >= 19) {
        const QString cut19 = text.left(19);
        for (int i = 0; i < 3; ++i)
            if (const auto dt = try_pattern(date_patterns().at(i), cut19))
                return dt;
    }
    return std::nullopt;
}

bool _is_valid_media_datetime(const std::optional<MediaDateTime> &dt)
{
    if (!dt || !dt->is_valid())
        return false;
    static const MediaDateTime minimum = *MediaDateTime::from_fields(1970, 1, 1);
    // The lower bound is built once, but this one on every call, since the clock moves on while
    // the program runs.
    const MediaDateTime latest =
        MediaDateTime::now_local().add_microseconds(MEDIA_DATE_FUTURE_TOLERANCE_DAYS * MICROSECONDS_PER_DAY);
    return minimum <= *dt && *dt <= latest;
}

}  // namespace tidyfold
