/*
 * Drives a RecurringScheduler through substitute hooks and checks which run it starts, what it
 * records, when it schedules the next run and whom it notifies. A test writes a schedule record
 * into the harness settings, sets the clock and calls _check_recurring_operation. A run started
 * that way stays in progress until _finish_recurring_operation books a result record or
 * _release_run_without_result books a failure. Time comes from a plain field, so days of lateness
 * are simulated by assigning it. The order matters: schedule and clock first, then the check, then
 * the result, because the result is matched to the run the check started.
 */
#include "recurring/recurring_scheduler.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// The window around the scheduler: a settings record, a clock, an engine that
// starts or refuses, and what was logged, notified and saved.
struct Harness {
    RecurringJson settings = RecurringJson::object();
    // Stands still until a test assigns it. Set it before calling the scheduler, since the due
    // time is compared with this value.
    LocalDateTime now;
    bool busy = false;
    bool engine_starts = true;
    QStringList started;  // the due time each started run was given
    QStringList notes;    // "title|level"
    QStringList logs;
    int saves = 0;
    // Stays last: hooks() captures this, and declaration order guarantees that the fields the
    // lambdas use are built before the scheduler and destroyed after it. The captured pointer also
    // means a Harness has to stay where it was constructed.
    RecurringScheduler scheduler{hooks()};

    RecurringSchedulerHooks hooks()
    {
        RecurringSchedulerHooks h;
        // The explicit reference return type is needed. Without it the lambda would return a copy,
        // and the scheduler's changes would not reach the settings that the tests read back.
        h.settings = [this]() -> RecurringJson & { return settings; };
        h.save_settings = [this] { ++saves; };
        h.log = [this](const QString &text, const QString &) { logs << text; };
        // Keeps title and level but drops the body text, which the tests check through last_result
        // instead. Several notes are later joined with commas in the order they were sent.
        h.notify = [this](const QString &title, const QString &, const QString &level) {
            notes << title + QLatin1Char('|') + level;
            return true;
        };
        h.operations_running = [this] { return busy; };
        // Hands the operation back unchanged, so the short record in schedule_with is enough to
        // get a run as far as the engine.
        h.normalize_operation = [](const RecurringJson &op) { return op; };
        // Reads the due time from the scheduler at the moment of the call, so the tests also
        // require that _recurring_run_due_iso is set before the engine starts. A refused start
        // adds nothing to started.
        h.start_run = [this](const RecurringJson &, bool) {
            if (engine_starts)
                started << scheduler._recurring_run_due_iso;
            return engine_starts;
        };
        h.now = [this] { return now; };
        return h;
    }
    // The subscript creates the entry in the initially empty settings object, which lets a test
    // assign a whole schedule through this reference.
    RecurringJson &schedule() { return settings[RECURRING_OPERATION_KEY]; }
    QString text(const char *key) { return recurring_text(recurring_field(schedule(), key)); }
};

// The parse result is dereferenced without a test, so pass only text that is a readable local date
// and time.
LocalDateTime at(const QString &iso) { return *_parse_local_datetime(RecurringJson(iso.toStdString())); }

// A daily 09:00 schedule due on 6 January 2027, with `patch` merged in.
RecurringJson schedule_with(const QByteArray &patch, const QString &root)
{
    // With a daily interval of 1, occurrences fall at 09:00 on 6, 7, 8 January and so on; the
    // expected dates and missed counts in the rows follow from this.
    RecurringJson record = RecurringJson::parse(R"({"version":1,"active":true,
        "operation":{"operation":"sort","root":""},"frequency":"daily","interval":1,"run_time":"09:00",
        "end_mode":"never","runs_completed":0,"next_run":"2027-01-06T09:00:00"})");
    record["operation"]["root"] = root.toStdString();
    // Merge patch semantics: named keys are replaced, the others keep their defaults, and a null
    // would remove a key. Empty text is skipped because it is not valid JSON and parsing it would
    // throw.
    if (!patch.isEmpty())
        record.merge_patch(RecurringJson::parse(patch.toStdString()));
    return record;
}

// Fills placeholders in expected messages and in result records, so a row can use the temporary
// path and long error texts without spelling them out.
QString expand(QString text, const QString &gone)
{
    text.replace(QStringLiteral("@GONE@"), gone);
    text.replace(QStringLiteral("@X300@"), QString(300, QLatin1Char('x')));
    text.replace(QStringLiteral("@X240@"), QString(240, QLatin1Char('x')));
    text.replace(QStringLiteral("@X237@"), QString(237, QLatin1Char('x')));
    return text;
}

// A plain char array, so rows that append a literal wrap it in QString first; two char arrays
// cannot be joined with +.
const char ON_TIME_DONE[] = "The recurring run scheduled for 06 Jan 2027 at 09:00 completed.";

}  // namespace

// Qt Test runs the private slots as tests and feeds check and bookkeeping from the functions with
// the same name plus _data. The moc include at the end of the file is needed because a Q_OBJECT
// class is defined in a .cpp file.
class RecurringSchedulerTest : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, so its path serves as an existing library folder in all
    // tests.
    QTemporaryDir m_dir;
    // A path inside the temporary folder that no test creates, so it is missing without depending
    // on the machine.
    QString gone() const { return m_dir.filePath(QStringLiteral("gone")); }

private Q_SLOTS:
    // What one check does. `started` is the due time handed to the engine.
    void check_data()
    {
        // Values in a row follow this column order, and check() fetches them by the same names and
        // types. Bare string literals are stored as QString, which is why the patch column needs
        // an explicit QByteArray.
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("folder_gone");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("engine_starts");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("next_run");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("pending");

        // Starting a run leaves next_run at its due time; it moves on when the result is booked.
        // Rows that start a run therefore expect this value in both columns.
        const QString due = QStringLiteral("2027-01-06T09:00:00");
        QTest::newRow("on time") << QByteArray() << false << false << true << "2027-01-06T09:00:20" << due << ""
                                 << "" << due << true << "" << 0;
        // The upper edge of the tolerance: 09:01:30 is exactly 90 s after 09:00:00. The leftover
        // count of 4 must also be cleared, since this run is not a catch-up.
        QTest::newRow("90 s late is on time") << QByteArray(R"({"pending_missed_count":4})") << false << false << true
                                              << "2027-01-06T09:01:30" << due << "" << "" << due << true << "" << 0;
        // One second past the tolerance turns the same run into a catch-up. The pending count of 1
        // is the missed run itself.
        QTest::newRow("91 s late is missed")
            << QByteArray() << false << false << true << "2027-01-06T09:01:31" << due << "missed"
            << "Missed the run scheduled for 06 Jan 2027 at 09:00. Starting one catch-up run now." << due << true
            << "Recurring run missed|warning" << 1;
        // By 8 January 10:00 the 09:00 occurrences of 6, 7 and 8 January have passed, so 3 are
        // pending. One catch-up covers the first, and the message reports 3 - 1 = 2 as skipped.
        QTest::newRow("three missed days, one catch-up")
            << QByteArray() << false << false << true << "2027-01-08T10:00:00" << due << "missed"
            << "Missed the run scheduled for 06 Jan 2027 at 09:00. Starting one catch-up run now. "
               "2 additional overdue occurrences were skipped."
            << due << true << "Recurring run missed|warning" << 3;
        // Two pending occurrences leave one additional, which takes the singular wording.
        QTest::newRow("two missed days")
            << QByteArray() << false << false << true << "2027-01-07T10:00:00" << due << "missed"
            << "Missed the run scheduled for 06 Jan 2027 at 09:00. Starting one catch-up run now. "
               "1 additional overdue occurrence was skipped."
            << due << true << "Recurring run missed|warning" << 2;
        // The run is due, but another operation is active. Keeping next_run unchanged and
        // recording nothing lets a later check pick the run up.
        QTest::newRow("busy waits") << QByteArray() << false << true << true << "2027-01-06T09:00:20" << "" << ""
                                    << "" << due << true << "" << 0;
        QTest::newRow("not yet due") << QByteArray() << false << false << true << "2027-01-06T08:59:59" << "" << ""
                                     << "" << due << true << "" << 0;
        QTest::newRow("inactive") << QByteArray(R"({"active":false})") << false << false << true
                                  << "2027-01-09T10:00:00" << "" << "" << "" << due << false << "" << 0;
        // The engine would accept the run, yet started stays empty: the folder is tested before
        // the engine is asked. The failed occurrence is given up, so next_run moves to the
        // following day and the old pending count is cleared.
        QTest::newRow("folder gone")
            << QByteArray(R"({"pending_missed_count":2})") << true << false << true << "2027-01-06T09:00:10" << ""
            << "failed" << "Scheduled run failed because the library folder is unavailable: @GONE@"
            << "2027-01-07T09:00:00" << true << "Recurring run failed|critical" << 0;
        // When the run is both late and without its folder, the kind is missed rather than failed,
        // but the level rises to critical. The 09:00 of 8 January has already passed at 10:00, so
        // the next run is on 9 January.
        QTest::newRow("folder gone, runs missed")
            << QByteArray() << true << false << true << "2027-01-08T10:00:00" << "" << "missed"
            << "Missed the run scheduled for 06 Jan 2027 at 09:00 because the library folder is unavailable: @GONE@ "
               "2 additional overdue occurrences were also skipped."
            << "2027-01-09T09:00:00" << true << "Recurring run missed|critical" << 0;
        QTest::newRow("refused start")
            << QByteArray() << false << false << false << "2027-01-06T09:00:10" << "" << "failed"
            << "The recurring run scheduled for 06 Jan 2027 at 09:00 could not start." << "2027-01-07T09:00:00" << true
            << "Recurring run failed|critical" << 0;
        // Five minutes late, so the missed warning goes out before the engine is asked. The
        // refusal then sends a second note and replaces the recorded result, leaving the kind as
        // failed.
        QTest::newRow("refused catch-up")
            << QByteArray() << false << false << false << "2027-01-06T09:05:00" << "" << "failed"
            << "Catch-up for the missed run scheduled for 06 Jan 2027 at 09:00 could not start."
            << "2027-01-07T09:00:00" << true << "Recurring run missed|warning,Recurring run failed|critical" << 0;
        // The limit was already reached before this check, so the due run is not started; the
        // schedule is switched off and next_run emptied.
        QTest::newRow("end by count")
            << QByteArray(R"({"end_mode":"count","max_runs":10,"runs_completed":10})") << false << false << true
            << "2027-01-06T09:00:10" << "" << "ended"
            << "Completed the requested 10 recurring runs; no further runs are scheduled." << "" << false
            << "Recurrence finished|information" << 0;
        // A max_runs of 0 is treated as a limit of one, and a runs_completed stored as the text
        // "1" still counts as a number, so 1 of 1 is reached.
        QTest::newRow("end by count of one, limit unset")
            << QByteArray(R"({"end_mode":"count","max_runs":0,"runs_completed":"1"})") << false << false << true
            << "2027-01-06T09:00:10" << "" << "ended"
            << "Completed the requested 1 recurring run; no further runs are scheduled." << "" << false
            << "Recurrence finished|information" << 0;
        // The schedule ends at 08:00, without waiting for the 09:00 run to fall due.
        QTest::newRow("end date passed, next run ahead")
            << QByteArray(R"({"end_mode":"date","end_date":"2027-01-05"})") << false << false << true
            << "2027-01-06T08:00:00" << "" << "ended"
            << "The recurrence reached its end date; no further runs are scheduled." << "" << false
            << "Recurrence finished|information" << 0;
        // With a run overdue by an hour, the missed run takes precedence over the plain end
        // message: the kind is missed and a single warning is sent, although the schedule ends as
        // well.
        QTest::newRow("end date passed, run missed")
            << QByteArray(R"({"end_mode":"date","end_date":"2027-01-05"})") << false << false << true
            << "2027-01-06T10:00:00" << "" << "missed"
            << "Missed the run scheduled for 06 Jan 2027 at 09:00. The recurrence end date passed, so no catch-up "
               "run was started."
            << "" << false << "Recurring run missed|warning" << 0;
        // The end date is inclusive: an occurrence on that very day is still run.
        QTest::newRow("end date today still runs")
            << QByteArray(R"({"end_mode":"date","end_date":"2027-01-06"})") << false << false << true
            << "2027-01-06T09:00:10" << due << "" << "" << due << true << "" << 0;
        // 30 February has the right shape but is no real date. The schedule is switched off as
        // failed instead of running on without an end.
        QTest::newRow("invalid end date")
            << QByteArray(R"({"end_mode":"date","end_date":"2027-02-30"})") << false << false << true
            << "2027-01-06T08:00:00" << "" << "failed" << "The recurrence stopped because its end date is invalid."
            << "" << false << "Recurring schedule failed|critical" << 0;
        // At 10:00 today's 09:00 has passed, so the new next run is tomorrow. An absent next run
        // is not taken as a missed one.
        QTest::newRow("missing next run gets one, nothing starts")
            << QByteArray(R"({"next_run":""})") << false << false << true << "2027-01-06T10:00:00" << "" << "" << ""
            << "2027-01-07T09:00:00" << true << "" << 0;
        // At 08:00 today's 09:00 is still ahead, so the replacement falls on the same day.
        QTest::newRow("unreadable next run is replaced")
            << QByteArray(R"({"next_run":"soon"})") << false << false << true << "2027-01-06T08:00:00" << "" << ""
            << "" << "2027-01-06T09:00:00" << true << "" << 0;
        // The empty next_run forces a new one to be worked out from the interval, which is where
        // the unreadable text comes to light. Switching the schedule off keeps later checks from
        // reporting it again.
        QTest::newRow("unreadable interval ends the schedule once")
            << QByteArray(R"({"next_run":"","interval":"every other"})") << false << false << true
            << "2027-01-06T10:00:00" << "" << "failed"
            << "The recurrence stopped because its stored schedule holds an unreadable value (not a whole number: "
               "every other)."
            << "" << false << "Recurring schedule failed|critical" << 0;
    }

    void check()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, folder_gone);
        QFETCH(bool, busy);
        QFETCH(bool, engine_starts);
        QFETCH(QString, now);
        QFETCH(QString, started);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, next_run);
        QFETCH(bool, active);
        QFETCH(QString, note);
        QFETCH(int, pending);

        // A new harness for each row keeps notes, saves and run state from leaking into the next
        // one.
        Harness h;
        h.schedule() = schedule_with(patch, folder_gone ? gone() : m_dir.path());
        h.now = at(now);
        h.busy = busy;
        h.engine_starts = engine_starts;
        h.scheduler._check_recurring_operation();

        // An empty list joins to an empty string, so this one comparison covers whether a run
        // started, how many did and with which due time.
        QCOMPARE(h.started.join(QLatin1Char(',')), started);
        QCOMPARE(h.scheduler._recurring_run_in_progress, !started.isEmpty());
        QCOMPARE(h.text("last_result_kind"), kind);
        QCOMPARE(h.text("last_result"), expand(message, gone()));
        QCOMPARE(h.text("next_run"), next_run);
        QCOMPARE(!recurring_unset(h.schedule()["active"]), active);
        QCOMPARE(h.notes.join(QLatin1Char(',')), note);
        // Falls back to 0, so a removed count and a stored zero are both accepted.
        QCOMPARE(int(recurring_integer_or(recurring_field(h.schedule(), "pending_missed_count"), 0)), pending);
        // A recorded result has to be saved, at least once. Rows without a kind leave the save
        // count open.
        if (!kind.isEmpty())
            QVERIFY(h.saves > 0);
    }

    // A check that starts nothing writes nothing; a second check while the run
    // is in progress does nothing at all.
    void quiet_checks_write_nothing()
    {
        Harness h;
        h.schedule() = schedule_with({}, m_dir.path());
        h.now = at(QStringLiteral("2027-01-06T08:00:00"));
        h.scheduler._check_recurring_operation();
        QCOMPARE(h.saves, 0);
        h.now = at(QStringLiteral("2027-01-06T09:00:00"));
        h.scheduler._check_recurring_operation();
        // The clock and next_run are unchanged and the run is still due, so the in-progress flag
        // is what holds this second check back.
        h.scheduler._check_recurring_operation();
        QCOMPARE(h.started.size(), 1);
        // Clearing the flag by hand, without booking a result, leaves the schedule due. The open
        // editor is then the one thing left to block the check.
        h.scheduler._recurring_run_in_progress = false;
        h.scheduler._recurring_editor_open = true;
        h.scheduler._check_recurring_operation();
        QCOMPARE(h.started.size(), 1);
    }

    // The bookkeeping of one result, after a check started the run.
    void bookkeeping_data()
    {
        // patch changes the schedule before the check, result is what the engine reports,
        // check_now is the time of the check and now the time the result is booked.
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("check_now");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("next_run");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("note");

        const QString next = QStringLiteral("2027-01-07T09:00:00");
        // A clean run that was on time is recorded and counted without a notification.
        QTest::newRow("clean on time") << QByteArray() << QByteArray("{}") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00" << "completed"
                                       << ON_TIME_DONE << 1 << next << true << "";
        // At the check the occurrences of 4, 5 and 6 January are due: one is caught up and two are
        // skipped. The run count rises by 1, not 3, and the first note comes from the check rather
        // than from the bookkeeping.
        QTest::newRow("clean catch-up")
            << QByteArray(R"({"next_run":"2027-01-04T09:00:00"})") << QByteArray("{}") << "2027-01-06T09:00:10" << "2027-01-06T10:00:00"
            << "completed"
            << "Catch-up completed for the missed run scheduled for 04 Jan 2027 at 09:00. 2 additional overdue "
               "occurrences were skipped."
            << 1 << next << true << "Recurring run missed|warning,Recurring catch-up completed|information";
        // Cancellation outranks the reported errors, and the run is not counted, but the schedule
        // still moves to the next day.
        QTest::newRow("stopped") << QByteArray() << QByteArray(R"({"cancelled":true,"errors":2})") << "2027-01-06T09:00:10"
                                 << "2027-01-06T09:20:00" << "stopped"
                                 << "The recurring run scheduled for 06 Jan 2027 at 09:00 was stopped before completion."
                                 << 0 << next << true << "Recurring run stopped|warning";
        // An error text of blanks counts as no text and becomes "Unknown error". A failed worker
        // outranks the error count and, like a stopped run, leaves the run count alone.
        QTest::newRow("failed without text")
            << QByteArray() << QByteArray(R"({"worker_failed":true,"errors":1,"first_error":"  "})") << "2027-01-06T09:00:10"
            << "2027-01-06T09:20:00" << "failed"
            << "The recurring run scheduled for 06 Jan 2027 at 09:00 failed: Unknown error" << 0 << next << true
            << "Recurring run failed|critical";
        // The cut text is 237 characters plus three dots, 240 in all.
        QTest::newRow("long first error is cut")
            << QByteArray() << QByteArray(R"({"errors":1,"first_error":"@X300@"})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00"
            << "completed_with_errors" << QString(ON_TIME_DONE) + " Errors: 1. First error: @X237@..." << 1 << next
            << true << "Recurring run completed with errors|warning";
        // The boundary of that limit: exactly 240 characters pass without being cut.
        QTest::newRow("240-character error stays whole")
            << QByteArray() << QByteArray(R"({"errors":1,"first_error":"@X240@"})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00"
            << "completed_with_errors" << QString(ON_TIME_DONE) + " Errors: 1. First error: @X240@" << 1 << next
            << true << "Recurring run completed with errors|warning";
        // Errors outrank skips, so the 4 protected files are left out of the message. A run that
        // finished with errors still counts as completed.
        QTest::newRow("errors without text, skips not named")
            << QByteArray() << QByteArray(R"({"errors":3,"protected_skipped":4})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00"
            << "completed_with_errors" << QString(ON_TIME_DONE) + " Errors: 3." << 1 << next << true
            << "Recurring run completed with errors|warning";
        QTest::newRow("skips") << QByteArray() << QByteArray(R"({"protected_skipped":5})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00"
                               << "completed_with_skips"
                               << QString(ON_TIME_DONE) + " Protected files left untouched: 5." << 1 << next << true
                               << "Recurring run skipped protected files|warning";
        // The finished run raises the count from 2 to 3 and meets the limit, so the schedule ends
        // here instead of at the next check. The closing note replaces a separate one for the run.
        QTest::newRow("run count reached")
            << QByteArray(R"({"end_mode":"count","max_runs":3,"runs_completed":2})") << QByteArray("{}") << "2027-01-06T09:00:10"
            << "2027-01-06T09:20:00" << "completed"
            << QString(ON_TIME_DONE) + " The requested 3 recurring runs are complete; no further runs are scheduled."
            << 3 << "" << false << "Recurrence finished|information";
        // The kind still describes the run, while the note announces the end of the recurrence and
        // takes its warning level from the skips.
        QTest::newRow("run count of one reached with skips")
            << QByteArray(R"({"end_mode":"count","max_runs":1})") << QByteArray(R"({"protected_skipped":1})") << "2027-01-06T09:00:10"
            << "2027-01-06T09:20:00" << "completed_with_skips"
            << QString(ON_TIME_DONE) + " Protected files left untouched: 1. The requested 1 recurring run is "
                                       "complete; no further runs are scheduled."
            << 1 << "" << false << "Recurrence finished|warning";
        // The count stays at 2 of 3, so the schedule remains active and gets another occurrence.
        QTest::newRow("stopped run does not count towards the limit")
            << QByteArray(R"({"end_mode":"count","max_runs":3,"runs_completed":2})")
            << QByteArray(R"({"cancelled":true})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00" << "stopped"
            << "The recurring run scheduled for 06 Jan 2027 at 09:00 was stopped before completion." << 2 << next
            << true << "Recurring run stopped|warning";
        // The run on the end date itself is booked normally; the following one, 7 January, would
        // lie past it, so the schedule ends.
        QTest::newRow("next occurrence after the end date")
            << QByteArray(R"({"end_mode":"date","end_date":"2027-01-06"})") << QByteArray("{}") << "2027-01-06T09:00:10"
            << "2027-01-06T09:20:00" << "completed"
            << QString(ON_TIME_DONE) + " The recurrence reached its end date; no further runs are scheduled." << 1
            << "" << false << "Recurrence finished|information";
        // The occurrences of 7 and 8 January pass while the run is going. The next run is worked
        // out from the finishing time, and those two are not reported as missed.
        QTest::newRow("run outlasting later occurrences")
            << QByteArray() << QByteArray("{}") << "2027-01-06T09:00:10" << "2027-01-08T12:00:00" << "completed" << ON_TIME_DONE << 1
            << "2027-01-09T09:00:00" << true << "";
        // The row brings its own due time, one day off the run that was started. The result is not
        // recorded, yet the run state is still released.
        QTest::newRow("stale due time records nothing")
            << QByteArray() << QByteArray(R"({"recurring_due":"2027-01-05T09:00:00"})") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00"
            << "" << "" << 0 << "2027-01-06T09:00:00" << true << "";
        // The body applies active after the check, as though the user switched the schedule off
        // during the run.
        QTest::newRow("disabled meanwhile records nothing")
            << QByteArray(R"({"active":false})") << QByteArray("{}") << "2027-01-06T09:00:10" << "2027-01-06T09:20:00" << "" << "" << 0
            << "2027-01-06T09:00:00" << false << "";
    }

    void bookkeeping()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, result);
        QFETCH(QString, check_now);
        QFETCH(QString, now);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, runs);
        QFETCH(QString, next_run);
        QFETCH(bool, active);
        QFETCH(QString, note);

        Harness h;
        // The check starts the run (a catch-up when the stored next run is long past).
        h.schedule() = schedule_with(QByteArray(), m_dir.path());
        // active is taken out of the patch because an inactive schedule would not start the run
        // this test needs. It is set to false after the check instead.
        RecurringJson stored_patch = patch.isEmpty() ? RecurringJson::object() : RecurringJson::parse(patch.toStdString());
        const bool disable_meanwhile = stored_patch.contains("active");
        stored_patch.erase("active");
        h.schedule().merge_patch(stored_patch);
        h.now = at(check_now);
        h.scheduler._check_recurring_operation();
        QCOMPARE(h.started.size(), 1);
        h.now = at(now);
        if (disable_meanwhile)
            h.schedule()["active"] = false;

        RecurringJson record = RecurringJson::parse(expand(QString::fromUtf8(result), {}).toStdString());
        record["recurring_run"] = true;
        // Uses the due time the engine was given, unless the row supplies another one to provoke a
        // mismatch.
        if (!record.contains("recurring_due"))
            record["recurring_due"] = h.started.first().toStdString();
        h.scheduler._finish_recurring_operation(record);

        // Checked for rows that record nothing too: a rejected result must not leave the scheduler
        // stuck in a run.
        QVERIFY(!h.scheduler._recurring_run_in_progress);
        QVERIFY(h.scheduler._recurring_run_due_iso.isEmpty());
        QCOMPARE(h.text("last_result_kind"), kind);
        QCOMPARE(kind.isEmpty() ? QString() : h.text("last_result"), expand(message, {}));
        QCOMPARE(int(recurring_integer_or(h.schedule()["runs_completed"], 0)), runs);
        QCOMPARE(h.text("next_run"), next_run);
        QCOMPARE(!recurring_unset(h.schedule()["active"]), active);
        QCOMPARE(h.notes.join(QLatin1Char(',')), note);
        if (!kind.isEmpty()) {
            // A catch-up stores these fields during the check; they must be removed once it is
            // booked, or a later run could inherit the old count.
            QVERIFY(!h.schedule().contains("pending_missed_count"));
            QVERIFY(!h.schedule().contains("pending_missed_for"));
            // last_run holds the time the result was booked, not the due or start time, and is
            // written for stopped and failed runs as well.
            QCOMPARE(h.text("last_run"), local_datetime_text(at(now)));
        }
    }

    // A scheduled run whose result never reaches the bookkeeping (dropped, or
    // handled as a manual run) is booked as failed once its operation is gone,
    // so the window never stays locked.
    void run_without_result_is_released()
    {
        Harness h;
        h.schedule() = schedule_with({}, m_dir.path());
        h.now = at(QStringLiteral("2027-01-06T09:00:05"));
        h.scheduler._release_run_without_result(false);  // nothing started yet
        h.scheduler._check_recurring_operation();
        QVERIFY(h.scheduler._recurring_run_in_progress);
        // While the operation is still registered a result may yet arrive, so the run has to stay
        // in progress.
        h.scheduler._release_run_without_result(true);  // still registered
        QVERIFY(h.scheduler._recurring_run_in_progress);

        h.now = at(QStringLiteral("2027-01-06T09:30:00"));
        h.scheduler._release_run_without_result(false);
        QVERIFY(!h.scheduler._recurring_run_in_progress);
        QCOMPARE(h.text("last_result_kind"), QStringLiteral("failed"));
        QCOMPARE(h.text("last_result"), QStringLiteral("The recurring run scheduled for 06 Jan 2027 at 09:00 failed: "
                                                       "The run ended without reporting its result."));
        // The released run is booked like any other failure: the schedule moves on to the next day
        // and stays active.
        QCOMPARE(h.text("next_run"), QStringLiteral("2027-01-07T09:00:00"));
        QCOMPARE(h.notes, QStringList{QStringLiteral("Recurring run failed|critical")});

        // A result that did arrive leaves nothing for the release to do.
        h.now = at(QStringLiteral("2027-01-07T09:00:05"));
        h.scheduler._check_recurring_operation();
        // This record has no due time and is still accepted for the current run; only a differing
        // one is rejected.
        h.scheduler._finish_recurring_operation(RecurringJson{{"recurring_run", true}});
        // If the release acted here, it would overwrite the completed result with a failure.
        h.scheduler._release_run_without_result(false);
        QCOMPARE(h.text("last_result_kind"), QStringLiteral("completed"));
    }
};

TIDYFOLD_TEST_CLASS(RecurringSchedulerTest);
#include "test_recurring_scheduler.moc"
