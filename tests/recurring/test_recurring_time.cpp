/*
 * Checks the recurring-schedule arithmetic through one data table: a row gives a time zone, a
 * schedule as JSON text, the function to call, its input times and the expected text. The test
 * body sets the zone, parses the schedule, then branches on the function name to the call and
 * compares text with text. Input times go in through _parse_local_datetime and computed dates come
 * out through local_datetime_text, so those two functions carry most other rows besides their own.
 * The zone is process-wide state and is cleared after the last test. A separate test checks the
 * due text under a German default locale.
 */
#include "recurring/recurring_time.h"
#include "support/test_main.h"

#include <QTest>
#include <ctime>

using namespace tidyfold;

namespace {

// Uses the parser under test to build fixtures. Text it rejects ends the whole program through
// qFatal instead of failing one row, so rows that expect a parse failure must not come through
// here.
LocalDateTime at(const QString &iso)
{
    const auto parsed = _parse_local_datetime(RecurringJson(iso.toStdString()));
    if (!parsed)
        qFatal("bad fixture time %s", qPrintable(iso));
    return *parsed;
}

// Changes the zone for the whole process. Without tzset the C library may go on converting with
// the zone it read earlier.
void use_time_zone(const QByteArray &tz)
{
    qputenv("TZ", tz);
    tzset();
}

}  // namespace

class RecurringTimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this slot once, after the last test function. TZ is removed, not set back to a
    // value it had at the start.
    void cleanupTestCase()
    {
        qunsetenv("TZ");
        tzset();
    }

    // One table over every function of the arithmetic. `function` picks the
    // call; `expected` lists results (for initial/advance the first occurrence
    // and the steps after it), or "error" when it must throw.
    void arithmetic_data()
    {
        // Column types must match the QFETCH types in arithmetic(), and a row streams its values
        // in this order.
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("at");  // now, or the occurrence stepped from
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("expected");
        const QByteArray utc = "UTC";
        const QByteArray berlin = "Europe/Berlin";

        // ---- monthly ----
        QTest::newRow("monthly day 31 clamps per month")
            << utc << QByteArray(R"({"frequency":"monthly","month_day":31})") << "initial" << "2027-01-31T10:00:00" << ""
            << "2027-02-28T09:00:00,2027-03-31T09:00:00,2027-04-30T09:00:00,2027-05-31T09:00:00,2027-06-30T09:00:00";
        // With no month_day the day comes from the occurrence stepped from: 31 January gives 28
        // February, and the next steps start from 28 and stay there. The schedule naming day 31
        // returns to 31 in March.
        QTest::newRow("monthly without day carries the clamp")
            << utc << QByteArray(R"({"frequency":"monthly"})") << "advance" << "2027-01-31T09:00:00" << ""
            << "2027-02-28T09:00:00,2027-03-28T09:00:00,2027-04-28T09:00:00";
        // The named day 29 is tried afresh at each step, so 2029 to 2031 give 28 February and the
        // leap year 2032 gives 29 again.
        QTest::newRow("monthly every 12 from leap day")
            << utc << QByteArray(R"({"frequency":"monthly","interval":12,"month_day":29})") << "advance"
            << "2028-02-29T09:00:00" << ""
            << "2029-02-28T09:00:00,2030-02-28T09:00:00,2031-02-28T09:00:00,2032-02-29T09:00:00";
        // The 5th has passed on 20 November, so one interval is added: month 11 + 3 = 14, which is
        // February of the next year.
        QTest::newRow("monthly every 3 rolls the year")
            << utc << QByteArray(R"({"frequency":"monthly","interval":3,"month_day":5})") << "initial"
            << "2027-11-20T10:00:00" << "" << "2028-02-05T09:00:00";
        QTest::newRow("monthly every 2 from January")
            << utc << QByteArray(R"({"frequency":"monthly","interval":2,"month_day":15})") << "initial"
            << "2027-01-20T10:00:00" << "" << "2027-03-15T09:00:00";
        // The frequency is matched without regard to case or outer blanks, and a day written as
        // text is read as a number. The 25th is still ahead, so no interval is added.
        QTest::newRow("monthly later this month")
            << utc << QByteArray(R"({"frequency":"Monthly ","month_day":"25"})") << "initial" << "2027-01-20T10:00:00"
            << "" << "2027-01-25T09:00:00";
        QTest::newRow("monthly day missing is today")
            << utc << QByteArray(R"({"frequency":"monthly","run_time":"11:00"})") << "initial"
            << "2027-01-20T10:00:00" << "" << "2027-01-20T11:00:00";
        // The limit of 31 applies before the month's own length; March has 31 days, so only the
        // first limit shows here.
        QTest::newRow("monthly day 40 clamps to 31")
            << utc << QByteArray(R"({"frequency":"monthly","month_day":40})") << "initial" << "2027-03-01T10:00:00"
            << "" << "2027-03-31T09:00:00";
        // ---- weekly ----
        QTest::newRow("weekly every 2, run time passed")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":2,"interval":2})") << "initial"
            << "2027-01-06T10:00:00" << "" << "2027-01-20T09:00:00,2027-02-03T09:00:00";
        // Weekdays count from Monday as 0, so 2 is Wednesday, and 6 January 2027 is one. At 10:00
        // a run time of 11:00 is still ahead and today is taken; with the default 09:00 the same
        // schedule waits two weeks.
        QTest::newRow("weekly same day, later run time")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":2,"interval":2,"run_time":"11:00"})") << "initial"
            << "2027-01-06T10:00:00" << "" << "2027-01-06T11:00:00";
        // The interval plays no part while the weekday is still ahead: from Wednesday the 6th the
        // first Monday is the 11th. The step after it adds 3 x 7 days and reaches 1 February.
        QTest::newRow("weekly first Monday ahead, not three weeks")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":0,"interval":3})") << "initial"
            << "2027-01-06T10:00:00" << "" << "2027-01-11T09:00:00,2027-02-01T09:00:00";
        QTest::newRow("weekly without weekday is today's")
            << utc << QByteArray(R"({"frequency":"weekly"})") << "initial" << "2027-01-06T10:00:00" << ""
            << "2027-01-13T09:00:00";
        // Null differs from a missing weekday: null counts as 0, Monday the 11th, while a missing
        // one takes the weekday of now and gives Wednesday the 13th.
        QTest::newRow("weekly with weekday null is Monday")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":null})") << "initial" << "2027-01-06T10:00:00"
            << "" << "2027-01-11T09:00:00";
        QTest::newRow("weekly weekday 9 clamps to Sunday")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":9})") << "initial" << "2027-01-06T10:00:00" << ""
            << "2027-01-10T09:00:00";
        // ---- daily ----
        QTest::newRow("daily every 3 after run time")
            << utc << QByteArray(R"({"interval":3})") << "initial" << "2027-01-06T10:00:00" << ""
            << "2027-01-09T09:00:00,2027-01-12T09:00:00";
        // A run time equal to now is no longer ahead, so three days are added. One second earlier
        // it would still be today.
        QTest::newRow("daily at exactly the run time counts as passed")
            << utc << QByteArray(R"({"interval":3})") << "initial" << "2027-01-06T09:00:00" << ""
            << "2027-01-09T09:00:00";
        QTest::newRow("daily a second before")
            << utc << QByteArray(R"({"interval":3})") << "initial" << "2027-01-06T08:59:59" << ""
            << "2027-01-06T09:00:00";
        QTest::newRow("unknown frequency is daily")
            << utc << QByteArray(R"({"frequency":"hourly","interval":"2"})") << "initial" << "2027-01-06T10:00:00"
            << "" << "2027-01-08T09:00:00";
        // Taken literally, an interval of 0 would return the same day for ever, and stepping would
        // never get past now.
        QTest::newRow("interval 0 counts as 1")
            << utc << QByteArray(R"({"interval":0})") << "advance" << "2027-12-31T09:00:00" << ""
            << "2028-01-01T09:00:00";
        // Only the date of the old occurrence is kept; hour, minute and seconds are set anew from
        // the schedule.
        QTest::newRow("advance resets seconds to the run time")
            << utc << QByteArray(R"({"run_time":"07:05"})") << "advance" << "2027-01-06T09:00:42" << ""
            << "2027-01-07T07:05:00";
        // Berlin clocks jump from 02:00 to 03:00 on 28 March 2027, so 02:30 does not exist that
        // day. The result still names it, because the schedule is kept in wall-clock time.
        QTest::newRow("daylight-saving start keeps 02:30")
            << berlin << QByteArray(R"({"run_time":"02:30"})") << "initial" << "2027-03-27T03:00:00" << ""
            << "2027-03-28T02:30:00,2027-03-29T02:30:00";
        // On 31 October 02:30 comes twice. Steps are calendar days, not hours: 168 hours after the
        // first 02:30 would be 01:30 on 7 November.
        QTest::newRow("daylight-saving end keeps 02:30")
            << berlin << QByteArray(R"({"frequency":"weekly","run_time":"02:30"})") << "advance"
            << "2027-10-24T02:30:00" << "" << "2027-10-31T02:30:00,2027-11-07T02:30:00";
        // ---- invalid values ----
        QTest::newRow("unreadable interval throws")
            << utc << QByteArray(R"({"interval":"x"})") << "advance" << "2027-01-06T09:00:00" << "" << "error";
        QTest::newRow("unreadable weekday throws")
            << utc << QByteArray(R"({"frequency":"weekly","weekday":[1]})") << "initial" << "2027-01-06T09:00:00"
            << "" << "error";
        // A number followed by letters is refused as a whole, not read as 31.
        QTest::newRow("unreadable month day throws")
            << utc << QByteArray(R"({"frequency":"monthly","month_day":"31st"})") << "advance" << "2027-01-06T09:00:00"
            << "" << "error";
        QTest::newRow("past year 9999 throws")
            << utc << QByteArray(R"({"frequency":"monthly"})") << "advance" << "9999-12-01T09:00:00" << "" << "error";
        // 1e300 is valid JSON but fits no C++ integer type, and converting such a double is
        // undefined behaviour, so an exception is expected and not a wrapped date.
        QTest::newRow("huge interval throws, no overflow")
            << utc << QByteArray(R"({"frequency":"weekly","interval":1e300})") << "advance" << "2027-01-06T09:00:00"
            << "" << "error";
        // ---- due count ----
        QTest::newRow("count five days back")
            << utc << QByteArray("{}") << "count" << "2027-01-06T09:01:00" << "2027-01-01T09:00:00" << "6";
        // Both ends count, so a first occurrence equal to now gives 1, and 1 to 6 January gives 6.
        QTest::newRow("count first equal to now")
            << utc << QByteArray("{}") << "count" << "2027-01-06T09:00:00" << "2027-01-06T09:00:00" << "1";
        QTest::newRow("count first after now")
            << utc << QByteArray("{}") << "count" << "2027-01-06T09:00:00" << "2027-01-06T09:01:00" << "0";
        // 37 years of daily runs are about 13,500 occurrences; the count stops at 10000.
        QTest::newRow("count decades back is capped")
            << utc << QByteArray("{}") << "count" << "2027-01-06T09:00:00" << "1990-01-01T09:00:00" << "10000";
        // ---- end rule ----
        QTest::newRow("end date inclusive")
            << utc << QByteArray(R"({"end_mode":"date","end_date":"2027-01-06"})") << "allowed" << "2027-01-06T23:59:00"
            << "" << "true";
        // The mode is trimmed and matched without regard to case. Days are compared, not times:
        // 23:59 on the end day is in, midnight after it is out.
        QTest::newRow("day after end date")
            << utc << QByteArray(R"({"end_mode":" Date ","end_date":"2027-01-06"})") << "allowed"
            << "2027-01-07T00:00:00" << "" << "false";
        // An end date that cannot be read forbids every date instead of lifting the limit, so even
        // a day in 2026 is refused.
        QTest::newRow("short end date allows nothing")
            << utc << QByteArray(R"({"end_mode":"date","end_date":"2027-1-6"})") << "allowed" << "2026-01-01T00:00:00"
            << "" << "false";
        // The date text is not trimmed, unlike the mode.
        QTest::newRow("end date with blank allows nothing")
            << utc << QByteArray(R"({"end_mode":"date","end_date":" 2027-01-06"})") << "allowed"
            << "2026-01-01T00:00:00" << "" << "false";
        QTest::newRow("end date not a real day")
            << utc << QByteArray(R"({"end_mode":"date","end_date":"2027-02-30"})") << "allowed"
            << "2026-01-01T00:00:00" << "" << "false";
        QTest::newRow("count mode allows everything")
            << utc << QByteArray(R"({"end_mode":"count","end_date":"2000-01-01"})") << "allowed"
            << "2099-01-01T00:00:00" << "" << "true";
        // ---- run time ----
        QTest::newRow("run time 9:5") << utc << QByteArray(R"({"run_time":"9:5"})") << "run_time" << "" << "" << "09:05";
        QTest::newRow("run time with blanks")
            << utc << QByteArray(R"({"run_time":" 23:59 "})") << "run_time" << "" << "" << "23:59";
        // Reading falls back to 09:00 as a whole when either part is out of range or the form is
        // wrong; 07:60 loses its valid hour too.
        QTest::newRow("run time 24:00") << utc << QByteArray(R"({"run_time":"24:00"})") << "run_time" << "" << "" << "09:00";
        QTest::newRow("run time 7") << utc << QByteArray(R"({"run_time":"7"})") << "run_time" << "" << "" << "09:00";
        QTest::newRow("run time 07:60") << utc << QByteArray(R"({"run_time":"07:60"})") << "run_time" << "" << "" << "09:00";
        QTest::newRow("run time 1:2:3") << utc << QByteArray(R"({"run_time":"1:2:3"})") << "run_time" << "" << "" << "09:00";
        QTest::newRow("run time empty") << utc << QByteArray(R"({"run_time":""})") << "run_time" << "" << "" << "09:00";
        // Formatting, unlike reading, clamps each part by itself: 25 becomes 23 and -3 becomes 0.
        QTest::newRow("format clamps") << utc << QByteArray(R"({"h":25,"m":-3})") << "format" << "" << "" << "23:00";
        // The fallback also works part by part: the unreadable hour becomes 9, while the minute is
        // kept and padded.
        QTest::newRow("format unreadable hour")
            << utc << QByteArray(R"({"h":"a","m":"7"})") << "format" << "" << "" << "09:07";
        QTest::newRow("format truncates") << utc << QByteArray(R"({"h":7.9,"m":null})") << "format" << "" << "" << "07:00";
        // ---- stored date-times ----
        QTest::newRow("offset to local UTC")
            << utc << QByteArray() << "parse" << "2026-12-19T09:00:00+01:00" << "" << "2026-12-19T08:00:00";
        // Berlin is at +01:00 in December, so the clock time stays, while in UTC the same text
        // becomes 08:00.
        QTest::newRow("offset to local Berlin")
            << berlin << QByteArray() << "parse" << "2026-12-19T09:00:00+01:00" << "" << "2026-12-19T09:00:00";
        QTest::newRow("date alone is midnight")
            << utc << QByteArray() << "parse" << "2026-12-19" << "" << "2026-12-19T00:00:00";
        QTest::newRow("hours and minutes, blank separator")
            << utc << QByteArray() << "parse" << " 2026-12-19 07:30 " << "" << "2026-12-19T07:30:00";
        QTest::newRow("fraction dropped")
            << utc << QByteArray() << "parse" << "2026-12-19T07:30:15.123456" << "" << "2026-12-19T07:30:15";
        // An empty expected text means no value. Out-of-range parts are refused, not carried over:
        // hour 24 does not become the next midnight.
        QTest::newRow("month 13") << utc << QByteArray() << "parse" << "2026-13-01" << "" << "";
        QTest::newRow("hour 24") << utc << QByteArray() << "parse" << "2026-12-01T24:00:00" << "" << "";
        QTest::newRow("empty") << utc << QByteArray() << "parse" << "" << "" << "";
        QTest::newRow("garbage") << utc << QByteArray() << "parse" << "tomorrow" << "" << "";
    }

    void arithmetic()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QByteArray, schedule);
        QFETCH(QString, function);
        QFETCH(QString, at);
        QFETCH(QString, first);
        QFETCH(QString, expected);
        // Comes before any date-time is parsed, since an offset is converted with the zone in
        // force at that moment.
        use_time_zone(tz);
        // Empty text is not valid JSON, so rows without a schedule get a default record instead.
        const RecurringJson record = schedule.isEmpty() ? RecurringJson() : RecurringJson::parse(schedule.toStdString());

        if (function == QLatin1String("parse")) {
            // Calls the parser directly, because at() would end the program on the texts that are
            // expected to fail.
            const auto parsed = _parse_local_datetime(RecurringJson(at.toStdString()));
            QCOMPARE(parsed ? local_datetime_text(*parsed) : QString(), expected);
            return;
        }
        if (function == QLatin1String("run_time")) {
            // Checks reading and formatting together: "9:5" is read as 9 and 5 and written as
            // 09:05.
            const auto [hour, minute] = _recurring_run_time(record);
            QCOMPARE(_format_recurring_run_time(hour, minute), expected);
            return;
        }
        if (function == QLatin1String("format")) {
            QCOMPARE(_format_recurring_run_time(record["h"], record["m"]), expected);
            return;
        }
        if (function == QLatin1String("allowed")) {
            // The fetched variable hides the helper of the same name, so the leading :: is needed
            // to reach the function.
            QCOMPARE(_recurring_occurrence_is_allowed(record, ::at(at)) ? QStringLiteral("true") : QStringLiteral("false"),
                     expected);
            return;
        }
        if (function == QLatin1String("count")) {
            QCOMPARE(QString::number(_count_due_recurring_occurrences(record, ::at(first), ::at(at))), expected);
            return;
        }
        const bool initial = function == QLatin1String("initial");
        if (expected == QLatin1String("error")) {
            // Another exception type, or none, fails the row as well.
            if (initial)
                QVERIFY_THROWS_EXCEPTION(RecurringValueError, _initial_recurring_occurrence(record, ::at(at)));
            else
                QVERIFY_THROWS_EXCEPTION(RecurringValueError, _advance_recurring_occurrence(record, ::at(at)));
            return;
        }
        QStringList got;
        LocalDateTime occurrence = initial ? _initial_recurring_occurrence(record, ::at(at))
                                           : _advance_recurring_occurrence(record, ::at(at));
        got << local_datetime_text(occurrence);
        // Each further result is stepped from the one just computed, so a clamped day carries on
        // as it would in use. The expected list sets the number of steps: three entries mean one
        // first result and two steps.
        while (got.size() < expected.split(QLatin1Char(',')).size()) {
            occurrence = _advance_recurring_occurrence(record, occurrence);
            got << local_datetime_text(occurrence);
        }
        QCOMPARE(got.join(QLatin1Char(',')), expected);
    }

    // The due text is English whatever the user's locale.
    void due_text_is_english()
    {
        // Under a German default, a month name taken from the default locale would not read "Mar".
        // The default is process-wide, so it is set to the C locale afterwards.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(recurring_due_text(at(QStringLiteral("2027-03-05T09:00:00"))), QStringLiteral("05 Mar 2027 at 09:00"));
        QLocale::setDefault(QLocale::c());
    }
};

TIDYFOLD_TEST_CLASS(RecurringTimeTest);
#include "test_recurring_time.moc"
