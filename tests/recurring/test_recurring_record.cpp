/*
 * Checks the functions that read a recurring schedule out of the settings JSON, describe it in
 * words and build the records the editor and the disable action store. A slot ending in `_data`
 * fills a table, and the slot of the same name without the ending runs once per row. The current
 * time is handed in as a fixed value wherever a function needs it, so expected dates don't depend
 * on the clock. Most results are compared as serialised JSON, which makes the type of a value
 * count as well as its content.
 */
#include "recurring/recurring_record.h"
#include "support/test_main.h"

#include <QTest>

using namespace tidyfold;

namespace {

// The result is a value of its own, so a test may change it, as stored_record does, without
// touching the row it was parsed from.
RecurringJson json(const QByteArray &text) { return RecurringJson::parse(text.toStdString()); }
// The parse result is dereferenced without a test, so the text has to be a valid local date and
// time, as the literals passed here are.
LocalDateTime at(const char *iso) { return *_parse_local_datetime(RecurringJson(iso)); }

// Serialised strings keep their quotes, so the number 1 gives 1 and the text "1" gives "1" in
// quotes. That is why expected texts below carry escaped quotes.
QString dump(const RecurringJson &value) { return QString::fromStdString(value.dump()); }

// Shared by the status and editor tests. Its root is the /photos that the expected status lines
// show after "Folder:".
const RecurringJson SORT_OP = RecurringJson::parse(R"({"operation":"sort","root":"/photos"})");

}  // namespace

// The slots share no fields: the inputs are built inside the slots or come from their rows, so the
// slots can run alone and in any order.
class RecurringRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A schedule counts as stored when its "operation" is an object, and as active when it is
    // stored and its "active" value is true or a non-zero number. No row is active without being
    // stored.
    void stored_record_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("active");
        QTest::newRow("none") << QByteArray("{}") << false << false;
        // The flag alone isn't enough: "active" is true here, but an operation given as text
        // leaves nothing that could be run, so both lookups return null.
        QTest::newRow("operation is text") << QByteArray(R"({"recurring_sort_operation":{"operation":"sort","active":true}})")
                                           << false << false;
        QTest::newRow("a list") << QByteArray(R"({"recurring_sort_operation":[1]})") << false << false;
        // The flag may be a number instead of a JSON boolean: 1 counts as on, 0 as off, and a
        // missing flag as off.
        QTest::newRow("active 1") << QByteArray(R"({"recurring_sort_operation":{"operation":{},"active":1}})") << true
                                  << true;
        QTest::newRow("active 0") << QByteArray(R"({"recurring_sort_operation":{"operation":{},"active":0}})") << true
                                  << false;
        QTest::newRow("active missing") << QByteArray(R"({"recurring_sort_operation":{"operation":{}}})") << true
                                        << false;
    }
    void stored_record()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, stored);
        QFETCH(bool, active);
        RecurringJson record = json(settings);
        // The pointer leads into `record`, so `record` has to be a named, changeable value that
        // lives as long as `schedule` is used.
        RecurringJson *schedule = _recurring_operation_record(record);
        QCOMPARE(schedule != nullptr, stored);
        QCOMPARE(_active_recurring_operation(record) != nullptr, active);
        if (schedule) {
            // The record itself, not a copy: removals reach the settings.
            (*schedule)["marker"] = 1;
            QCOMPARE(dump(record["recurring_sort_operation"]["marker"]), QStringLiteral("1"));
        }
    }

    // One schedule yields two sentences, one for the rhythm and one for the end. Missing fields
    // fall back to daily, an interval of 1, Monday, 09:00 and no end, so even a sparse record can
    // be described.
    void summaries_data()
    {
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("end");
        QTest::newRow("weekly weekday missing") << QByteArray(R"({"frequency":"weekly"})")
                                                << "Every week on Monday at 09:00" << "does not end";
        // Weekdays count from Monday as 0, so 2 is Wednesday. An interval above 1 changes "Every
        // week" to "Every 2 weeks".
        QTest::newRow("every 2 weeks") << QByteArray(R"({"frequency":"weekly","interval":2,"weekday":2,"run_time":"18:30"})")
                                       << "Every 2 weeks on Wednesday at 18:30" << "does not end";
        // A day beyond the longest month is brought down to 31 instead of being shown as stored.
        QTest::newRow("monthly day 40") << QByteArray(R"({"frequency":"monthly","interval":2,"month_day":40})")
                                        << "Every 2 months on day 31 at 09:00" << "does not end";
        // The run time is printed as stored, so "7:5" isn't padded to 07:05, while the end mode is
        // matched without regard to spaces and case: " Date " works as "date". The missing
        // frequency reads as daily.
        QTest::newRow("daily raw run time")
            << QByteArray(R"({"interval":3,"run_time":"7:5","end_mode":" Date ","end_date":"2027-01-06"})")
            << "Every 3 days at 7:5" << "ends on 2027-01-06";
        // A limit of 0 is raised to 1, which also selects the singular "run"; the next row covers
        // the plural.
        QTest::newRow("one run") << QByteArray(R"({"end_mode":"count","max_runs":0})") << "Every day at 09:00"
                                 << "ends after 1 run";
        QTest::newRow("five runs") << QByteArray(R"({"end_mode":"count","max_runs":5})") << "Every day at 09:00"
                                   << "ends after 5 runs";
        QTest::newRow("hand-edited numbers read as unset")
            << QByteArray(R"({"interval":"x","end_mode":"count","max_runs":"many"})") << "Every day at 09:00"
            << "ends after 1 run";
    }
    void summaries()
    {
        QFETCH(QByteArray, schedule);
        QFETCH(QString, frequency);
        QFETCH(QString, end);
        QCOMPARE(_recurring_frequency_summary(json(schedule)), frequency);
        QCOMPARE(_recurring_end_summary(json(schedule)), end);
    }

    // The two flags outrank the schedule: while a run executes, the text shrinks to the operation
    // and its folder. The rows set `stopping` only together with `executing`.
    void status_text_data()
    {
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<bool>("executing");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("text");
        // Three rows use this same record, so the differences between their texts come from the
        // flags alone.
        const QByteArray active = R"({"active":true,"frequency":"daily","next_run":"2027-03-05T09:00:00",
            "runs_completed":2,"last_result":"Done.","last_result_at":"2027-03-04T09:01:00"})";
        QTest::newRow("active") << active << false << false
                                << "Recurring Sort: Every day at 09:00; does not end. Next run: 05 Mar 2027 at 09:00. "
                                   "Completed runs: 2. Folder: /photos\nLast recurrence result (04 Mar 2027 at 09:01): Done.";
        QTest::newRow("in progress hides the last result")
            << active << true << false << "Recurrence in progress: Sort. Folder: /photos";
        QTest::newRow("stopping") << active << true << true << "Recurrence stopping: Sort. Folder: /photos";
        // A negative run count is shown as 0. A result time that can't be parsed costs just the
        // bracketed time; the result text itself is still shown.
        QTest::newRow("inactive, unreadable result time")
            << QByteArray(R"({"active":false,"runs_completed":-4,"last_result":"Stopped.","last_result_at":"x"})")
            << false << false << "Recurrence inactive: Sort. Completed runs: 0. Folder: /photos\nLast recurrence result: Stopped.";
        // A result of spaces counts as no result, so the second line is left out altogether. An
        // empty next run reads "not scheduled".
        QTest::newRow("blank result, no next run")
            << QByteArray(R"({"active":true,"next_run":"","last_result":"   "})") << false << false
            << "Recurring Sort: Every day at 09:00; does not end. Next run: not scheduled. Completed runs: 0. "
               "Folder: /photos";
    }
    void status_text()
    {
        QFETCH(QByteArray, schedule);
        QFETCH(bool, executing);
        QFETCH(bool, stopping);
        QFETCH(QString, text);
        QCOMPARE(recurring_status_text(json(schedule), SORT_OP, executing, stopping), text);
        // A second operation is run through every row to show that its name is made readable in
        // each state: compress_only becomes "Compress Only" whether the schedule is active,
        // inactive or executing.
        const RecurringJson compress = json(R"({"operation":"compress_only","root":"/x"})");
        QVERIFY(recurring_status_text(json(schedule), compress, executing, stopping).contains(QLatin1String("Compress Only")));
    }

    // An empty kind is stored as "info" and the text is trimmed. This call names no scheduled
    // time, so the older one has to survive; blanking it would lose which occurrence was last
    // handled.
    void result_keeps_older_scheduled_for()
    {
        RecurringJson schedule = json(R"({"last_scheduled_for":"2027-01-01T09:00:00"})");
        _set_recurring_result(schedule, QString(), QStringLiteral("  note  "), at("2027-01-02T10:00:00"));
        QCOMPARE(dump(schedule["last_result_kind"]), QStringLiteral("\"info\""));
        QCOMPARE(dump(schedule["last_result"]), QStringLiteral("\"note\""));
        QCOMPARE(dump(schedule["last_result_at"]), QStringLiteral("\"2027-01-02T10:00:00\""));
        QCOMPARE(dump(schedule["last_scheduled_for"]), QStringLiteral("\"2027-01-01T09:00:00\""));
    }

    // The editor's record: every key in its order, run count and creation time
    // kept, keys of earlier runs dropped, next run last.
    void editor_record_replaces_the_stored_one()
    {
        // An inactive record with leftovers of earlier runs. The values to be kept differ from
        // what a new record would get, 12 runs and a creation date in 2026, so a reset would show.
        const RecurringJson current = json(R"({"active":false,"runs_completed":12,"created_at":"2026-01-01T08:00:00",
            "last_run":"2026-12-30T09:00:00","pending_missed_count":2,"pending_missed_for":"x","last_scheduled_for":"y"})");
        RecurringEditorValues values;
        values.frequency = QStringLiteral("weekly");
        // Friday, counting from Monday as 0. The month day and end mode aren't set here and keep
        // the defaults of the struct.
        values.weekday = 4;
        values.interval = 2;
        values.run_hour = 0;
        values.run_minute = 2;
        values.end_date = QDate(2028, 1, 1);
        values.max_runs = 13;
        const RecurringEditorRecord out = build_recurring_editor_record(values, current, SORT_OP, at("2027-01-06T23:57:00"));
        QVERIFY(out.first_occurrence);
        QStringList keys;
        for (const auto &item : out.record.items())
            keys << QString::fromStdString(item.key());
        // The joined keys are compared as one text, so an added, missing or moved key fails the
        // test. The two pending_missed keys and last_scheduled_for of the old record are absent,
        // while last_run stays.
        QCOMPARE(keys.join(QLatin1Char(',')),
                 QStringLiteral("version,active,operation,frequency,interval,weekday,month_day,run_time,end_mode,end_date,"
                                "max_runs,runs_completed,created_at,updated_at,last_run,last_result,last_result_kind,"
                                "last_result_at,next_run"));
        // The old record was inactive; saving from the editor switches the schedule on again.
        QCOMPARE(dump(out.record["active"]), QStringLiteral("true"));
        QCOMPARE(dump(out.record["run_time"]), QStringLiteral("\"00:02\""));
        QCOMPARE(dump(out.record["runs_completed"]), QStringLiteral("12"));
        QCOMPARE(dump(out.record["created_at"]), QStringLiteral("\"2026-01-01T08:00:00\""));
        QCOMPARE(dump(out.record["updated_at"]), QStringLiteral("\"2027-01-06T23:57:00\""));
        // This wording depends on there being an earlier record. The editor_record test passes an
        // empty object and gets the text for a new schedule instead.
        QCOMPARE(dump(out.record["last_result"]), QStringLiteral("\"Schedule updated; waiting for the next run.\""));
        QCOMPARE(dump(out.record["end_date"]), QStringLiteral("\"2028-01-01\""));
        // Now is Wednesday 6 January 23:57, so the coming Friday is the 8th. The interval of 2
        // doesn't push the first run a further week.
        QCOMPARE(dump(out.record["next_run"]), QStringLiteral("\"2027-01-08T00:02:00\""));  // Friday
    }

    // Now is 23:57 on 6 January and the run time is 00:02, so a daily run is five minutes away but
    // already on the next date. That makes the comparison with the end date sensitive to a slip of
    // one day.
    void editor_record_data()
    {
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("end_mode");
        QTest::addColumn<QDate>("end_date");
        QTest::addColumn<QString>("next_run");  // empty: refused
        // The end date has already passed, but it has no effect because the end mode is "never".
        QTest::newRow("new daily just after midnight") << "daily" << "never" << QDate(2027, 1, 1) << "2027-01-07T00:02:00";
        QTest::newRow("end date before the first run") << "daily" << "date" << QDate(2027, 1, 6) << "";
        // The end date is inclusive: a first run on the 7th is allowed when the schedule ends on
        // the 7th, and refused in the row above, where it ends on the 6th.
        QTest::newRow("end date on the first run") << "daily" << "date" << QDate(2027, 1, 7) << "2027-01-07T00:02:00";
        // Day 1 of January is over, so the first run would be 1 February, one day after the end
        // date.
        QTest::newRow("monthly past the end date") << "monthly" << "date" << QDate(2027, 1, 31) << "";
    }
    void editor_record()
    {
        QFETCH(QString, frequency);
        QFETCH(QString, end_mode);
        QFETCH(QDate, end_date);
        QFETCH(QString, next_run);
        RecurringEditorValues values;
        values.frequency = frequency;
        values.end_mode = end_mode;
        values.end_date = end_date;
        values.month_day = 1;
        values.run_hour = 0;
        values.run_minute = 2;
        const RecurringEditorRecord out = build_recurring_editor_record(values, RecurringJson::object(), SORT_OP,
                                                                        at("2027-01-06T23:57:00"));
        // A refused schedule still yields a filled record, as the checks on last_result and
        // created_at below show. Its signs are the missing first_occurrence and the empty
        // next_run, so a caller has to look at one of these before storing it.
        QCOMPARE(out.first_occurrence.has_value(), !next_run.isEmpty());
        QCOMPARE(recurring_text(recurring_field(out.record, "next_run")), next_run);
        QCOMPARE(dump(out.record["last_result"]), QStringLiteral("\"Scheduled; no runs have completed yet.\""));
        QCOMPARE(dump(out.record["created_at"]), QStringLiteral("\"2027-01-06T23:57:00\""));
    }

    // Stopping switches the flag off and blanks the next run, but keeps the run count and creation
    // time. The editor takes both over from an inactive record, so a schedule that is enabled
    // again continues its count instead of starting from 0.
    void disable_keeps_the_stored_record()
    {
        const RecurringJson current = json(R"({"active":true,"runs_completed":4,"next_run":"2027-01-07T09:00:00",
            "created_at":"2026-01-01T08:00:00"})");
        const RecurringJson stopped = stopped_recurring_record(current, at("2027-01-06T12:00:00"));
        QCOMPARE(dump(stopped["active"]), QStringLiteral("false"));
        QCOMPARE(dump(stopped["next_run"]), QStringLiteral("\"\""));
        QCOMPARE(dump(stopped["runs_completed"]), QStringLiteral("4"));
        QCOMPARE(dump(stopped["created_at"]), QStringLiteral("\"2026-01-01T08:00:00\""));
        QCOMPARE(dump(stopped["last_result_kind"]), QStringLiteral("\"stopped\""));
        QCOMPARE(dump(stopped["last_result"]), QStringLiteral("\"Stopped by the user.\""));
    }
};

TIDYFOLD_TEST_CLASS(RecurringRecordTest);
#include "test_recurring_record.moc"
