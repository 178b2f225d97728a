#pragma once
// Calendar arithmetic of the recurring schedule: reading stored date-times and
// the run time of day, the first occurrence after a moment, the step to the
// next occurrence (daily, weekly, monthly, every N periods), the end-date rule
// and the count of occurrences that have come due.
//
// Times are naive local wall-clock values (a QDate and a QTime, never a zoned
// QDateTime): adding a day is calendar arithmetic, so a daylight-saving change
// never moves the run time of day and a wall-clock time that does not exist on
// a changeover day is still a valid occurrence. Qt Core only; no state.
#include <QDate>
#include <QString>
#include <QTime>
#include <compare>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tidyfold {

using RecurringJson = nlohmann::ordered_json;

// A local date-time without zone (years 1 to 9999).
struct LocalDateTime {
    QDate date;
    QTime time;

    bool isValid() const { return date.isValid() && time.isValid(); }
    // Whole seconds and fraction from this moment to `later` (negative when earlier).
    double seconds_to(const LocalDateTime &later) const;

    friend bool operator==(const LocalDateTime &a, const LocalDateTime &b)
    {
        return a.date == b.date && a.time == b.time;
    }
    friend std::strong_ordering operator<=>(const LocalDateTime &a, const LocalDateTime &b)
    {
        if (a.date != b.date)
            return a.date.toJulianDay() <=> b.date.toJulianDay();
        return a.time.msecsSinceStartOfDay() <=> b.time.msecsSinceStartOfDay();
    }
};

// The local clock, read once; a test hands in its own.
using LocalClock = std::function<LocalDateTime()>;
LocalDateTime local_now();

// "yyyy-MM-ddTHH:mm:ss" (fraction dropped), the stored form.
QString local_datetime_text(const LocalDateTime &value);
// "dd MMM yyyy at HH:mm" in the C locale (English month), the due text.
QString recurring_due_text(const LocalDateTime &value);

// A stored schedule value that is set but cannot be read as a whole number, or
// a result beyond 31 December 9999.
class RecurringValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- lenient reading of stored values ----
// Unset: missing (a null json here), null, false, the number 0, empty text, an
// empty list or record.
bool recurring_unset(const RecurringJson &value);
// A number truncated toward zero, or a text holding a signed decimal integer
// (white space around it allowed); anything else throws RecurringValueError.
// Values beyond +-10^15 are held at that bound (every caller clamps further).
long long recurring_integer(const RecurringJson &value);
// The integer reading, with `fallback` for an unset or unreadable value.
long long recurring_integer_or(const RecurringJson &value, long long fallback);
// The value's text form (text as it is, other values as JSON).
QString recurring_text(const RecurringJson &value);
// The member's value, or null when the record lacks it (or is not a record).
const RecurringJson &recurring_field(const RecurringJson &record, const char *key);

// ---- the arithmetic ----
std::optional<LocalDateTime> _parse_local_datetime(const RecurringJson &value);
std::pair<int, int> _recurring_run_time(const RecurringJson &schedule);
QString _format_recurring_run_time(const RecurringJson &hour, const RecurringJson &minute);
LocalDateTime _recurring_month_occurrence(long long year, long long month, const RecurringJson &day_of_month,
                                          int hour, int minute);
LocalDateTime _advance_recurring_occurrence(const RecurringJson &schedule, const LocalDateTime &occurrence);
LocalDateTime _initial_recurring_occurrence(const RecurringJson &schedule, const LocalDateTime &now);
bool _recurring_occurrence_is_allowed(const RecurringJson &schedule, const LocalDateTime &occurrence);
int _count_due_recurring_occurrences(const RecurringJson &schedule, const LocalDateTime &first_occurrence,
                                     const LocalDateTime &now);

// The stored end date: exactly yyyy-MM-dd naming a real day, else invalid.
QDate recurring_end_date(const RecurringJson &schedule);
// `frequency` or `end_mode`: text, trimmed, lower-cased, `fallback` when unset.
QString recurring_mode(const RecurringJson &schedule, const char *key, const QString &fallback);

}  // namespace tidyfold
