// A schedule that comes due while the window sits hidden in the notification
// area: the window's first check starts the stored Sort on the schedule's own
// folder, the run is booked and the header shows the next occurrence.
#include "shell_fixtures.h"
#include "support/media_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include "app/settings.h"
#include "ui/browser/media_browser.h"
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"
#include "recurring/recurring_record.h"
#include "recurring/recurring_time.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Counts the events of one type a widget receives.
class EventCounter : public QObject {
public:
    // Keeps a reference to the caller's counter, so that int must outlive this object. Qt drops
    // the filter from the widget by itself when this object is destroyed.
    EventCounter(QWidget *widget, QEvent::Type type, int &count) : m_type(type), m_count(count)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++m_count;
        // Returning false passes the event on to the widget, so counting does not change how the
        // widget behaves.
        return false;
    }

private:
    QEvent::Type m_type;
    int &m_count;
};

}  // namespace

// Each test writes a schedule through its own SettingsStore and saves it before the window is
// built, because the window works on settings of its own. Results are then read from the window's
// settings, not from the store that was used for the setup.
class RecurringFromWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void due_schedule_runs_from_the_tray()
    {
        TempHome home;
        // Two folders tell the two roots apart: the window opens on "other", the schedule names
        // "lib". The root field must end up on "lib", which shows that the run used the schedule's
        // folder and not the last one opened.
        QTemporaryDir lib, other;
        const QString root = lib.path();
        const QString photo = root + "/inbox/a.jpg";
        // The capture date decides the target folder: 2019:04:02 must end up under 2019/April.
        QVERIFY(write_image(photo, 24, 16, ExifFields{"Cam", "X", "", "2019:04:02 09:00:00", ""}));
        {
            // Settled an hour ago, so the safety filter lets it through.
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const LocalDateTime now = local_now();
        // Five seconds in the past makes the schedule due at the first check. With now at
        // 14:30:20, due is 14:30:15 and run_time is 14:30, so the next daily occurrence after now
        // is 14:30 tomorrow.
        const LocalDateTime due{now.date, now.time.addSecs(-5)};
        const QString run_time = now.time.toString(QStringLiteral("HH:mm"));

        SettingsStore store;
        store.settings()["last_scan_root"] = other.path().toStdString();
        store.settings()[RECURRING_OPERATION_KEY] = {
            {"version", 1},
            {"active", true},
            {"operation", {{"operation", "sort"}, {"root", root.toStdString()}}},
            {"frequency", "daily"},
            {"interval", 1},
            {"run_time", run_time.toStdString()},
            {"end_mode", "never"},
            {"runs_completed", 0},
            {"next_run", local_datetime_text(due).toStdString()},
        };
        QVERIFY(store._save_settings());

        // A loading window that leaves a mark when it is started.
        QTemporaryDir tools;
        const QString helper = tools.filePath(QStringLiteral("loading_helper"));
        // The script creates "<helper>.started" next to itself, which the test later looks for. It
        // then stays alive as a loading window would; exec lets sleep take over the shell's
        // process, so ending that process leaves no child behind.
        QVERIFY(write_file(helper, "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 30\n"));
        // The program can only be started with the execute bit; without it the missing mark at the
        // end would prove nothing.
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ShellRig rig;
        ModalResponder modal;
        ShellOptions options = rig.options();
        options.loading_helper_program = helper;
        TidyfoldWindow w(std::move(options));
        w.hide();
        QCOMPARE(w.root_edit->text(), other.path());
        int overlay_shows = 0;
        // Declared after both the count and the window, so it is destroyed before them. Shows are
        // counted from here on, not those during construction.
        EventCounter overlay_events(w.global_loading_overlay, QEvent::Show, overlay_shows);

        // Nothing here calls the check by hand, so the wait has to cover the window's own delay
        // before its first check as well as the sort.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root + "/2019/April/a.jpg"), 31000);
        // The photo can be in place before the run is booked, so the record is read only once the
        // run and its operation have both ended.
        QTRY_VERIFY_WITH_TIMEOUT(!w.recurring->recurring_run_in_progress() && !w.ops->any_operation(), 20000);
        const RecurringJson &record = w.settings->settings()[RECURRING_OPERATION_KEY];
        QCOMPARE(recurring_text(record["last_result_kind"]), QStringLiteral("completed"));
        QCOMPARE(record["runs_completed"].get<int>(), 1);
        const auto next = _parse_local_datetime(record["next_run"]);
        // The test on next comes first because the stored text may not parse. A failed QVERIFY
        // leaves the function, so the dereference below is not reached with an empty value.
        QVERIFY(next && *next > now);
        QCOMPARE(w.root_edit->text(), root);
        QVERIFY(w.recurring_operation_status->text().contains(QStringLiteral("Next run: ") + recurring_due_text(*next)));
        // No loading phase for a window hidden in the notification area: no
        // loading window on the desktop, no overlay, nothing left locked.
        QTRY_VERIFY_WITH_TIMEOUT(w.loaded_page->isEnabled(), 5000);
        // The checks below are for things that must not happen, so a late loading window or
        // overlay gets a moment to appear first.
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(helper + QStringLiteral(".started")));
        QCOMPARE(overlay_shows, 0);
        QVERIFY(!w.post_sort_loading->has_open_reasons());
        QVERIFY(modal.titles.isEmpty());
        // A clean on-time run sends no notification.
        QVERIFY(rig.tray->icon && rig.tray->icon->messages.isEmpty());
    }

    // A scheduled run that starts while another tab is on screen brings its
    // own tab forward: the tab bar is locked for the run, and the status
    // bar's Stop, which follows the tab on screen, stops it.
    void scheduled_run_can_be_stopped_whatever_tab_was_shown_data()
    {
        // The values are browser keys, matched against _browser_key_for_tab to find the tab; the
        // row names serve only the test output.
        QTest::addColumn<QString>("shown");
        QTest::newRow("Duplicate Finder") << "duplicates";
        QTest::newRow("Organizer") << "organizer";
        QTest::newRow("Sort") << "sorting";
    }
    void scheduled_run_can_be_stopped_whatever_tab_was_shown()
    {
        QFETCH(QString, shown);
        TempHome home;
        QTemporaryDir lib;
        // The content need not be a real picture: this test looks at the state of the run and
        // never at sorted files.
        QVERIFY(write_file(lib.filePath(QStringLiteral("a.jpg")), "x"));
        const LocalDateTime now = local_now();
        SettingsStore store;
        store.settings()["last_scan_root"] = lib.path().toStdString();
        store.settings()[RECURRING_OPERATION_KEY] = {
            {"version", 1},
            {"active", true},
            {"operation", {{"operation", "sort"}, {"root", lib.path().toStdString()}}},
            {"frequency", "daily"},
            {"interval", 1},
            {"run_time", now.time.toString(QStringLiteral("HH:mm")).toStdString()},
            {"end_mode", "never"},
            {"runs_completed", 0},
            {"next_run", local_datetime_text(LocalDateTime{now.date, now.time.addSecs(-5)}).toStdString()},
        };
        QVERIFY(store._save_settings());
        ShellRig rig;
        ModalResponder modal;
        TidyfoldWindow w(rig.options());
        w.hide();
        // The tab is found by its key, so the order of the tabs does not matter. If no tab has the
        // key, the comparison after the loop fails.
        for (int i = 0; i < w.tabs->count(); ++i)
            if (w.media_browser->_browser_key_for_tab(w.tabs->widget(i)) == shown)
                w.tabs->setCurrentIndex(i);
        QCOMPARE(w.media_browser->_browser_key_for_tab(w.tabs->currentWidget()), shown);

        // Called directly instead of waiting for the window's own check. There is no wait from
        // here to the click on Stop, so the operation, the tab change and the lock must all be in
        // place when this call returns.
        w.recurring->_check_recurring_operation();
        // The schedule stores the operation as "sort", while the running operation is registered
        // as "sorting".
        QVERIFY(w.ops->has_operation(QStringLiteral("sorting")));
        QCOMPARE(w.tabs->currentWidget(), w.tab_library);
        QVERIFY(!w.tabs->tabBar()->isEnabled());
        QVERIFY(w.status_stop_btn->isEnabled());
        w.status_stop_btn->click();
        // The button and the header must change within the click itself, before the run has ended.
        QCOMPARE(w.status_stop_btn->text(), QStringLiteral("Stopping..."));
        QVERIFY2(w.recurring_operation_status->text().startsWith(QStringLiteral("Recurrence stopping")),
                 qPrintable(w.recurring_operation_status->text()));

        // Stopping is not immediate. The run still has to wind down and be booked, with "stopped"
        // as its result, before the tabs are released.
        QTRY_VERIFY_WITH_TIMEOUT(!w.recurring->recurring_run_in_progress() && !w.ops->any_operation(), 20000);
        QCOMPARE(recurring_text(w.settings->settings()[RECURRING_OPERATION_KEY]["last_result_kind"]),
                 QStringLiteral("stopped"));
        QVERIFY(w.tabs->tabBar()->isEnabled());
    }

    // A next run that a wrong clock put further ahead than one period is
    // planned again from now when the window checks the schedule, and the
    // header says so; one within a period is left where it is.
    void next_run_set_by_a_wrong_clock_is_planned_again_data()
    {
        // days_ahead is added to the correct next occurrence. The period is one day, so 4 and 366
        // lie beyond it and must be planned again, while 0 leaves the correct time in place.
        QTest::addColumn<int>("days_ahead");
        QTest::addColumn<bool>("replanned");
        QTest::newRow("clock was set back by a year") << 366 << true;
        QTest::newRow("clock was days ahead, then corrected") << 4 << true;
        QTest::newRow("next run within one period") << 0 << false;
    }
    void next_run_set_by_a_wrong_clock_is_planned_again()
    {
        QFETCH(int, days_ahead);
        QFETCH(bool, replanned);
        TempHome home;
        QTemporaryDir lib;
        const LocalDateTime now = local_now();
        // A run time three hours ahead keeps the schedule from coming due during the test. Only
        // the time of day is stored, so passing midnight does no harm: 22:30 gives 01:30.
        RecurringJson schedule = {
            {"version", 1},
            {"active", true},
            {"operation", {{"operation", "sort"}, {"root", lib.path().toStdString()}}},
            {"frequency", "daily"},
            {"interval", 1},
            {"run_time", now.time.addSecs(3 * 3600).toString(QStringLiteral("HH:mm")).toStdString()},
            {"end_mode", "never"},
            {"runs_completed", 3},
        };
        // The planner itself supplies the expected time, from a schedule that has no next_run yet.
        // With now at 10:20, run_time is 13:20, and the row with 4 stores 13:20 four days after
        // the planned date.
        const LocalDateTime on_time = _initial_recurring_occurrence(schedule, now);
        const LocalDateTime stored{on_time.date.addDays(days_ahead), on_time.time};
        schedule["next_run"] = local_datetime_text(stored).toStdString();
        SettingsStore store;
        store.settings()["last_scan_root"] = lib.path().toStdString();
        store.settings()[RECURRING_OPERATION_KEY] = schedule;
        QVERIFY(store._save_settings());

        ShellRig rig;
        TidyfoldWindow w(rig.options());
        w.hide();
        const LocalDateTime expected = replanned ? on_time : stored;
        // Reads the setting anew at each call, which the polling below relies on.
        const auto next_run = [&w] {
            return _parse_local_datetime(w.settings->settings()[RECURRING_OPERATION_KEY]["next_run"]);
        };
        // A change can be polled for, but the absence of one cannot, so the unchanged row waits a
        // fixed time in which a check could have altered the value.
        if (replanned)
            QTRY_VERIFY_WITH_TIMEOUT(next_run() != std::optional<LocalDateTime>(stored), 5000);
        else
            QTest::qWait(2500);
        // An empty value also differs from the stored one and would end the polling above, so it
        // is ruled out before the dereference.
        QVERIFY(next_run().has_value());
        QCOMPARE(local_datetime_text(*next_run()), local_datetime_text(expected));
        const QString header = w.recurring_operation_status->text();
        QVERIFY2(header.contains(QStringLiteral("Next run: ") + recurring_due_text(expected)), qPrintable(header));
        QCOMPARE(header.contains(QStringLiteral("The clock changed")), replanned);
        QVERIFY(!w.recurring->recurring_run_in_progress());
        // What the header says is what is stored.
        SettingsStore reread;
        // A fresh store loads the saved settings, so a new plan held only in the window's memory
        // would fail here.
        QCOMPARE(recurring_text(reread._load_settings()[RECURRING_OPERATION_KEY]["next_run"]),
                 local_datetime_text(expected));
    }
};

TIDYFOLD_TEST_CLASS(RecurringFromWindowTest);
#include "test_recurring_from_window.moc"
