/*
 * Exercises the recurring-operation feature from stored settings to visible widgets, with Qt Test
 * driving real dialogs under a fixed clock. Some tests build the schedule editor directly from a
 * JSON record and read its fields; the others go through a feature object wired to plain buttons,
 * a status label and recorders for log and tray messages. Settings are the shared state: a test
 * seeds the last operation or a schedule record, triggers the feature, then compares record,
 * labels and recorded messages. The editor is modal, so whatever acts on it must be armed before
 * the call that opens it.
 */
#include "app/settings.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "sorting/sort_operation_spec.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/common/wheel_events.h"
#include "ui/recurring/recurring_feature.h"
#include "ui/recurring/recurring_schedule_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Dereferences the parse result unchecked, so it suits only literals known to parse.
LocalDateTime at(const char *iso) { return *_parse_local_datetime(RecurringJson(iso)); }

// A window around the feature: settings in a temporary home, the header
// buttons, the library page, the status line, a notification area that
// records, and a fixed clock (Wednesday 6 January 2027, 23:57).
struct Window {
    // Member order matters: the home is built before the settings store and destroyed after it.
    TempHome home;
    SettingsStore settings;
    Operations ops;
    // Parent of the widgets below, which it deletes with itself; the raw pointers need no cleanup
    // of their own.
    QWidget window;
    QPushButton *btn_recurring = new QPushButton(&window);
    QPushButton *btn_update = new QPushButton(&window);
    QPushButton *btn_help = new QPushButton(&window);
    QPushButton *btn_about = new QPushButton(&window);
    QPushButton *btn_contact = new QPushButton(&window);
    QWidget *loaded_page = new QWidget(&window);
    QPushButton *sort_button = new QPushButton(loaded_page);
    QLabel *status = new QLabel(&window);
    QStringList logs, tray;
    // Three minutes before midnight, so a proposal five minutes ahead lands on the next day: 23:57
    // becomes 00:02 on 7 January.
    LocalDateTime now = at("2027-01-06T23:57:00");
    // Declared last and therefore destroyed first, while the widgets, clock and lists that its
    // hooks point to still exist.
    std::unique_ptr<RecurringOperations> feature;

    // Without a tray the hook stays an empty function, which is how the feature learns that it
    // can't notify.
    explicit Window(bool with_tray = true)
    {
        QObject::connect(ops.signals(), &UISignals::log, &window, [this](const QString &text, const QString &) {
            logs << text;
        });
        FeatureContext context;
        context.window = &window;
        context.settings = &settings;
        context.signals = ops.signals();
        context.ops = &ops;
        // An empty path stands for no folder being shown.
        context.library_root = [] { return QString(); };
        RecurringHooks hooks;
        hooks.btn_recurring = btn_recurring;
        hooks.btn_help = btn_help;
        hooks.btn_about = btn_about;
        hooks.btn_contact = btn_contact;
        hooks.loaded_page = loaded_page;
        hooks.recurring_operation_status = status;
        // Unlike the other widgets, this button is handed over as a callable, so the feature asks
        // for it when it needs it.
        hooks.recurring_operation_btn = [this] { return sort_button; };
        if (with_tray)
            hooks.show_tray_message = [this](const QString &title, const QString &, QSystemTrayIcon::MessageIcon icon,
                                             int ms) {
                // Keeps title, icon number and duration but not the message body. Qt numbers the
                // icons 1 for information, 2 for warning and 3 for critical.
                tray << QStringLiteral("%1|%2|%3").arg(title).arg(int(icon)).arg(ms);
                return true;
            };
        // Reads the member on each call, so a test could move the clock after construction.
        hooks.now = [this] { return now; };
        feature = std::make_unique<RecurringOperations>(context, hooks);
        // The update button is not among the hooks; it follows the lock through this signal, as an
        // outside listener would. Tests that expect it to change therefore depend on the signal
        // being emitted on both lock and unlock.
        QObject::connect(feature.get(), &RecurringOperations::executionLockApplied,
                         [this] { btn_update->setEnabled(!feature->_recurring_execution_is_busy()); });
    }
    // Returns a reference into the live settings, so assigning to it replaces the stored schedule
    // directly, without going through the editor.
    RecurringJson &record() { return settings.settings()[RECURRING_OPERATION_KEY]; }
    // Supplies what a new schedule repeats. Without it, and without a schedule, asking for the
    // editor gives a message box instead. The root is the temporary home, a folder that exists.
    void remember_last_operation()
    {
        _remember_last_sort_operation(settings.settings(),
                                      RecurringJson{{"operation", "sort"}, {"root", home.path().toStdString()}});
    }
};

// Runs `act` on the schedule editor once it is shown, for as long as the
// returned watcher lives: a row where the editor never opens must not leave
// it polling into the next row with references into this one.
std::unique_ptr<QTimer> when_editor_opens(std::function<void(RecurringScheduleDialog *)> act)
{
    // Polling is needed because the call that opens the editor doesn't return until the editor
    // closes; only its nested event loop can run the action.
    auto timer = std::make_unique<QTimer>();
    QTimer *polling = timer.get();
    QObject::connect(polling, &QTimer::timeout, polling, [polling, act] {
        // The cast gives null while no modal widget is active or when it is another kind, such as
        // a message box, and the timer simply tries again.
        if (auto *dialog = qobject_cast<RecurringScheduleDialog *>(QApplication::activeModalWidget())) {
            // Stopped before acting: a click may open a box with its own event loop, where a
            // running timer could fire again and repeat the action.
            polling->stop();
            act(dialog);
        }
    });
    polling->start(10);
    return timer;
}

// Selects by the item's data, not its visible label. Data that no item carries gives index -1,
// which clears the selection.
void choose(QComboBox *combo, const QVariant &data) { combo->setCurrentIndex(combo->findData(data)); }

}  // namespace

// Each slot is a test; one ending in _data fills the table for the slot of the same name, which
// then runs once per row. Tests build their own window or dialog, so no state passes between rows.
class RecurringFeatureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editor_opens_with_stored_values_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<int>("month_day");
        QTest::addColumn<QString>("run_time");
        QTest::addColumn<QString>("end_mode");
        QTest::addColumn<QDate>("end_date");
        QTest::addColumn<int>("limit_min");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("disable");
        const QString edit = QStringLiteral("Edit Recurring Operation");
        // An empty record takes its defaults from the clock: Wednesday is 2 with Monday as 0, the
        // month day is 6, and the end date is one year on.
        QTest::newRow("new proposes five minutes ahead")
            << QByteArray("{}") << "Make the Last Operation Recurring" << "daily" << 1 << 2 << 6 << "00:02" << "never"
            << QDate(2028, 1, 6) << 1 << 10 << false;
        // The limit must exceed the runs already done: with 12 completed the minimum is 13, and
        // the stored limit of 5 is raised to it. The time "7:5" is padded to 07:05.
        QTest::newRow("active, 12 runs done")
            << QByteArray(R"({"active":true,"frequency":"weekly","interval":2,"weekday":4,"month_day":31,
                "run_time":"7:5","end_mode":"count","end_date":"2027-03-01","max_runs":5,"runs_completed":12})")
            << edit << "weekly" << 2 << 4 << 31 << "07:05" << "count" << QDate(2027, 3, 1) << 13 << 13 << true;
        // Each bad value has its own fallback. An empty weekday gives 0 and a month day of 0 gives
        // 1, not today's values, while a past end date is moved up to today, 6 January 2027.
        QTest::newRow("odd stored values fall back")
            << QByteArray(R"({"active":false,"frequency":"hourly","interval":0,"weekday":"","month_day":0,
                "run_time":"25:00","end_mode":"forever","end_date":"2020-01-01","max_runs":0})")
            << edit << "daily" << 1 << 0 << 1 << "09:00" << "never" << QDate(2027, 1, 6) << 1 << 10 << false;
        // An interval of 500 is capped at 365. Missing weekday and month day come from the clock,
        // but a missing time gives 09:00 here, since the five-minute proposal applies to an empty
        // record only.
        QTest::newRow("large interval, unreadable end date")
            << QByteArray(R"({"active":true,"interval":500,"end_date":"soon"})") << edit << "daily" << 365 << 2 << 6
            << "09:00" << "never" << QDate(2028, 1, 6) << 1 << 10 << true;
    }
    void editor_opens_with_stored_values()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, title);
        QFETCH(QString, frequency);
        QFETCH(int, interval);
        QFETCH(int, weekday);
        QFETCH(int, month_day);
        QFETCH(QString, run_time);
        QFETCH(QString, end_mode);
        QFETCH(QDate, end_date);
        QFETCH(int, limit_min);
        QFETCH(int, limit);
        QFETCH(bool, disable);
        const RecurringJson current = RecurringJson::parse(stored.toStdString());
        RecurringScheduleDialog dialog(nullptr, current, RecurringJson{{"operation", "sort"}, {"root", "/p"}},
                                       at("2027-01-06T23:57:00"));
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(dialog.frequency_combo->currentData().toString(), frequency);
        QCOMPARE(dialog.interval_spin->value(), interval);
        QCOMPARE(dialog.weekday_combo->currentData().toInt(), weekday);
        QCOMPARE(dialog.month_day_spin->value(), month_day);
        // Joining the two combo texts checks the zero padding as well as the numbers.
        QCOMPARE(dialog.run_hour_combo->currentText() + QLatin1Char(':') + dialog.run_minute_combo->currentText(),
                 run_time);
        QCOMPARE(dialog.end_combo->currentData().toString(), end_mode);
        QCOMPARE(dialog.end_date_edit->date(), end_date);
        QCOMPARE(dialog.run_count_spin->minimum(), limit_min);
        QCOMPARE(dialog.run_count_spin->value(), limit);
        // The button is absent, a null pointer, rather than hidden when the schedule isn't active,
        // so code using it must check first.
        QCOMPARE(dialog.disable_button != nullptr, disable);
        // The label depends on whether a record exists, not on whether it is active: the inactive
        // row still offers to save changes.
        QCOMPARE(dialog.save_button->text(),
                 current.empty() ? QStringLiteral("Create Schedule") : QStringLiteral("Save Changes"));
    }

    void rows_follow_the_choices()
    {
        RecurringScheduleDialog dialog(nullptr, RecurringJson::object(), RecurringJson::object(),
                                       at("2027-01-06T10:00:00"));
        QCOMPARE(dialog.interval_unit->text(), QStringLiteral("day(s)"));
        // The dialog is not shown here, so isVisible would be false for every field; isHidden
        // tells whether a row was hidden explicitly.
        QVERIFY(dialog.weekday_combo->isHidden() && dialog.month_day_spin->isHidden());
        QVERIFY(dialog.end_date_edit->isHidden() && dialog.run_count_spin->isHidden());
        choose(dialog.frequency_combo, QStringLiteral("weekly"));
        QCOMPARE(dialog.interval_unit->text(), QStringLiteral("week(s)"));
        QVERIFY(!dialog.weekday_combo->isHidden() && !dialog.weekday_label->isHidden());
        QVERIFY(dialog.month_day_spin->isHidden());
        choose(dialog.frequency_combo, QStringLiteral("monthly"));
        QCOMPARE(dialog.interval_unit->text(), QStringLiteral("month(s)"));
        QVERIFY(dialog.weekday_combo->isHidden() && !dialog.month_day_spin->isHidden());
        // The end choice works independently of the frequency, which stays monthly from here until
        // it is set back to daily.
        choose(dialog.end_combo, QStringLiteral("date"));
        QVERIFY(!dialog.end_date_edit->isHidden() && dialog.run_count_spin->isHidden());
        choose(dialog.end_combo, QStringLiteral("count"));
        QVERIFY(dialog.end_date_edit->isHidden() && !dialog.run_count_label->isHidden());
        // Hidden rows keep their values and are all written.
        dialog.month_day_spin->setValue(17);
        choose(dialog.frequency_combo, QStringLiteral("daily"));
        QCOMPARE(dialog.values().month_day, 17);
        QCOMPARE(dialog.values().end_mode, QStringLiteral("count"));
    }

    void end_date_takes_no_unfocused_wheel_data()
    {
        QTest::addColumn<bool>("on_arrow");  // the pointer on the drop-down arrow, else on the date
        QTest::addColumn<bool>("clicked");   // the user clicked into the date first
        QTest::newRow("on the date") << false << false;
        QTest::newRow("on the arrow") << true << false;
        QTest::newRow("clicked into") << false << true;
    }

    // Three notches over the "End date" field on the way to another control
    // leave 27 Dec 2027 as it was and reach the editor around it; once the
    // user clicked into the date, the wheel steps it as usual.
    void end_date_takes_no_unfocused_wheel()
    {
        QFETCH(bool, on_arrow);
        QFETCH(bool, clicked);
        const RecurringJson current = RecurringJson::parse(R"({"end_mode":"date","end_date":"2027-12-27"})");
        RecurringScheduleDialog dialog(nullptr, current, RecurringJson{{"operation", "sort"}, {"root", "/p"}},
                                       at("2027-01-06T10:00:00"));
        dialog.show();
        // Keyboard focus needs an active window, and the focus checks below would mean nothing
        // without it.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QDateEdit *end = dialog.end_date_edit;
        QCOMPARE(end->date(), QDate(2027, 12, 27));
        // The inner line edit is the widget under the pointer over the date text, so clicks and
        // wheel turns there must go to it, not to the date field.
        QLineEdit *text = end->findChild<QLineEdit *>();
        QVERIFY(text);
        if (clicked) {
            QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(8, text->height() / 2));
            QTRY_VERIFY(end->hasFocus());
        }
        WheelCounter around;
        // Counts wheel events that reach the dialog itself. A child that accepts the event ends
        // its journey, so the count shows whether the field passed it on.
        dialog.installEventFilter(&around);
        QWidget *under = on_arrow ? static_cast<QWidget *>(end) : text;
        const QPoint at = on_arrow ? QPoint(end->width() - 6, end->height() / 2) : QPoint(8, text->height() / 2);
        for (int i = 0; i < 3; ++i)
            turn_wheel(under, at, -1);
        if (clicked) {
            // Only the direction is checked, because the size of a step depends on which part of
            // the date is current.
            QVERIFY(end->date() < QDate(2027, 12, 27));
            QCOMPARE(around.turns, 0);
        } else {
            QCOMPARE(end->date(), QDate(2027, 12, 27));
            // Qt's spin boxes take focus from the wheel by default. If this one did, the first
            // notch would make the following ones count as focused and change the date.
            QVERIFY(!end->hasFocus());
            QCOMPARE(around.turns, 3);
        }
    }

    // A row shown on an open editor (the weekday, the run limit) makes the
    // window taller instead of squeezing the rows and clipping their letters.
    void shown_rows_keep_their_height()
    {
        RecurringScheduleDialog dialog(nullptr, RecurringJson::object(), RecurringJson::object(),
                                       at("2027-01-06T10:00:00"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        choose(dialog.frequency_combo, QStringLiteral("weekly"));
        choose(dialog.end_combo, QStringLiteral("count"));
        // Gives the event loop time to process the layout requests that showing the rows has
        // posted; heights read at once could be the old ones.
        QTest::qWait(50);
        for (QWidget *field : std::initializer_list<QWidget *>{
                 dialog.frequency_combo, dialog.interval_spin, dialog.weekday_combo, dialog.run_hour_combo,
                 dialog.end_combo, dialog.run_count_spin, dialog.save_button})
            QVERIFY2(field->height() >= field->sizeHint().height(),
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(field->metaObject()->className())
                                    .arg(field->height())
                                    .arg(field->sizeHint().height())));
    }

    // Opening, cancelling, saving, refusing and disabling through the editor.
    void editor_flow_data()
    {
        // Box, log and tray hold the expected messages joined by commas. An empty kind means that
        // the settings must come out unchanged.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("next_run");
        QTest::addColumn<QString>("tray");
        QTest::newRow("nothing to schedule") << "none" << "No recurring operation yet" << "" << "" << "" << "";
        QTest::newRow("cancel keeps nothing") << "cancel" << "" << "" << "" << "" << "";
        QTest::newRow("create") << "create" << "" << "Recurring operation scheduled. Next run: 07 Jan 2027 at 00:02."
                                << "scheduled" << "2027-01-07T00:02:00" << "";
        // The first run would be 7 January at 00:02, one day after the chosen end date of 6
        // January, so the schedule is refused.
        QTest::newRow("first run after the end date")
            << "past end" << "Schedule has no run date" << "" << "" << "" << "";
        // With an interval of 3 the next run is three days after the clock's 6 January, not three
        // days after the stored next run on the 7th. The record has no time, hence 09:00.
        QTest::newRow("enter saves, never disables")
            << "enter" << "" << "Recurring operation scheduled. Next run: 09 Jan 2027 at 09:00." << "scheduled"
            << "2027-01-09T09:00:00" << "";
        QTest::newRow("disable") << "disable" << "" << "Recurring Tidyfold operation stopped." << "stopped" << ""
                                 << "Recurring operation stopped|2|10000";
    }
    void editor_flow()
    {
        QFETCH(QString, action);
        QFETCH(QString, box);
        QFETCH(QString, log);
        QFETCH(QString, kind);
        QFETCH(QString, next_run);
        QFETCH(QString, tray);
        Window w;
        if (action != QLatin1String("none"))
            w.remember_last_operation();
        // These rows need an active record, since the disable button exists only for one.
        if (action == QLatin1String("disable") || action == QLatin1String("enter"))
            w.record() = RecurringJson{{"active", true},
                                       {"operation", {{"operation", "sort"}, {"root", w.home.path().toStdString()}}},
                                       {"runs_completed", 4},
                                       {"next_run", "2027-01-07T09:00:00"}};
        // A full copy taken after seeding, so the later comparison covers the whole settings and
        // not just the schedule.
        const RecurringJson before = w.settings.settings();
        ModalResponder boxes;
        bool flag_while_open = false;
        // The result must be kept in a variable; dropped, it would destroy the timer before it
        // could fire.
        const auto editor_watch = when_editor_opens([&](RecurringScheduleDialog *dialog) {
            // Read while the editor is open, because the flag is cleared again by the time the
            // blocking call returns.
            flag_while_open = w.feature->scheduler()._recurring_editor_open;
            // Makes a change in every row that opens the editor, so cancelling has something to
            // discard.
            dialog->interval_spin->setValue(3);
            if (action == QLatin1String("cancel"))
                dialog->cancel_button->click();
            else if (action == QLatin1String("disable"))
                dialog->disable_button->click();
            else if (action == QLatin1String("enter"))
                QTest::keyClick(dialog->frequency_combo, Qt::Key_Return);
            else {
                // Back to one day, which puts the new schedule's first run on 7 January.
                dialog->interval_spin->setValue(1);
                if (action == QLatin1String("past end")) {
                    choose(dialog->end_combo, QStringLiteral("date"));
                    dialog->end_date_edit->setDate(QDate(2027, 1, 6));
                }
                dialog->save_button->click();
            }
        });
        w.feature->show_recurring_operation_dialog();

        // Joining the lists also catches surplus messages: a second box would add a comma and a
        // title to the text.
        QCOMPARE(boxes.titles.join(QLatin1Char(',')), box);
        QCOMPARE(w.logs.join(QLatin1Char(',')), log);
        QCOMPARE(w.tray.join(QLatin1Char(',')), tray);
        QVERIFY(!w.feature->scheduler()._recurring_editor_open);
        if (action != QLatin1String("none"))
            QVERIFY(flag_while_open);
        if (kind.isEmpty()) {
            QVERIFY(w.settings.settings() == before);
            return;
        }
        QCOMPARE(recurring_text(w.record()["last_result_kind"]), kind);
        QCOMPARE(recurring_text(w.record()["next_run"]), next_run);
        QCOMPARE(w.record()["active"].get<bool>(), action != QLatin1String("disable"));
        QVERIFY(!w.status->isHidden());
        if (action == QLatin1String("disable")) {
            // Stopping a schedule keeps its run count, which the status line goes on showing.
            QCOMPARE(w.record()["runs_completed"].get<int>(), 4);
            QVERIFY(w.status->text().startsWith(QLatin1String("Recurrence inactive: Sort. Completed runs: 4.")));
        } else {
            QVERIFY(w.status->text().startsWith(QLatin1String("Recurring Sort: Every ")));
            // The expected text is built from the stored date with the shared formatter, so label
            // and record are checked against each other.
            QVERIFY(w.status->text().contains(QStringLiteral("Next run: ") +
                                              recurring_due_text(*_parse_local_datetime(w.record()["next_run"]))));
            QCOMPARE(w.sort_button->text(), QStringLiteral("Edit recurring operation..."));
        }
    }

    // The lock takes the library page and the four header buttons while a
    // scheduled run executes and gives back exactly what it took.
    void execution_lock_gives_back_what_it_took()
    {
        Window w;
        w.remember_last_operation();
        w.record() = RecurringJson{{"active", true},
                                   {"operation", {{"operation", "compress_only"}, {"root", "/lib"}}},
                                   {"last_result", "Done."}};
        // Disabled before the lock, so the unlock can be seen restoring the earlier state instead
        // of enabling everything.
        w.btn_help->setEnabled(false);
        w.feature->_sync_recurring_operation_ui();
        QVERIFY(w.btn_recurring->isEnabled() && w.loaded_page->isEnabled());
        QVERIFY(w.status->text().contains(QLatin1String("\nLast recurrence result: Done.")));

        // Sets the flag by hand to imitate a run; each sync call then applies or releases the lock
        // according to it. Remembering the state again on the second locked call would store false
        // for buttons that had been enabled and leave them disabled afterwards.
        w.feature->scheduler()._recurring_run_in_progress = true;
        w.feature->_sync_recurring_operation_ui();
        w.feature->_sync_recurring_operation_ui();  // a second lock keeps the first state
        QVERIFY(!w.btn_recurring->isEnabled() && !w.loaded_page->isEnabled() && !w.btn_update->isEnabled());
        QCOMPARE(w.status->text(), QStringLiteral("Recurrence in progress: Compress Only. Folder: /lib"));

        w.feature->scheduler()._recurring_run_in_progress = false;
        w.feature->_sync_recurring_operation_ui();
        QVERIFY(w.btn_update->isEnabled() && w.btn_about->isEnabled() && w.loaded_page->isEnabled());
        QVERIFY(!w.btn_help->isEnabled());
        // The earlier state is kept as a dynamic property on the button. It has to be gone after
        // the unlock, or a later sync could put the old value back over a newer one, as the next
        // lines check.
        QVERIFY(!w.btn_help->property("_recurring_original_enabled").isValid());
        w.btn_help->setEnabled(true);
        w.feature->_sync_recurring_operation_ui();  // unlocked with nothing remembered: left alone
        QVERIFY(w.btn_help->isEnabled());

        // No schedule: the status line goes and the header button invites one.
        w.settings.settings().erase(RECURRING_OPERATION_KEY);
        w.feature->_sync_recurring_operation_ui();
        QVERIFY(w.status->isHidden());
        QVERIFY(w.status->text().isEmpty());
        QVERIFY(w.btn_recurring->toolTip().startsWith(QLatin1String("View recurring operations, or create one")));
    }

    // Before a run the schedule's folder becomes the one shown; the folder is
    // switched (caches dropped) only when another one is shown.
    void present_root_data()
    {
        QTest::addColumn<QString>("shown");  // @ = the schedule's folder
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("presented");
        QTest::addColumn<bool>("switched");
        // Folders are compared by the place they name, not as text: a trailing slash or "sub/.."
        // still means the same folder, so it is revealed without a switch.
        QTest::newRow("same folder, trailing slash") << "@/" << "@" << true << false;
        QTest::newRow("same folder, dotted") << "@/sub/.." << "@" << true << false;
        QTest::newRow("nothing shown") << "" << "@" << true << true;
        QTest::newRow("other folder") << "/" << "@" << true << true;
        // Paths that differ only in case count as different folders.
        QTest::newRow("other letter case") << "@/SUB" << "@/sub" << true << true;
        // A schedule whose folder no longer exists is reported as false and emits neither signal.
        QTest::newRow("folder gone") << "@" << "@/gone" << false << false;
    }
    void present_root()
    {
        QFETCH(QString, shown);
        QFETCH(QString, root);
        QFETCH(bool, presented);
        QFETCH(bool, switched);
        Window w;
        // The dotted and letter-case rows need these folders to exist; on a file system that
        // ignores case both calls name the same one.
        QVERIFY(QDir(w.home.path()).mkpath(QStringLiteral("sub")));
        QVERIFY(QDir(w.home.path()).mkpath(QStringLiteral("SUB")));
        shown.replace(QLatin1Char('@'), w.home.path());
        root.replace(QLatin1Char('@'), w.home.path());
        QStringList calls;
        // A second feature with only settings and a folder lookup: presenting a folder has to work
        // with no window, buttons or other hooks.
        FeatureContext context;
        context.settings = &w.settings;
        // Captured by value after the @ has been replaced, so the lookup returns the real path.
        context.library_root = [shown] { return shown; };
        RecurringHooks hooks;
        RecurringOperations feature(context, hooks);
        QObject::connect(&feature, &RecurringOperations::scheduledFolderChosen,
                         [&](const QString &folder) { calls << "switch " + folder; });
        QObject::connect(&feature, &RecurringOperations::scheduledFolderPresented,
                         [&](const QString &folder) { calls << "reveal " + folder; });
        const RecurringJson schedule{{"operation", {{"operation", "sort"}, {"root", root.toStdString()}}}};
        QCOMPARE(feature._present_recurring_operation_root(schedule), presented);
        QStringList expected;
        if (switched)
            expected << "switch " + root;
        if (presented)
            expected << "reveal " + root;
        // Comparing the whole list fixes the order too: the switch must come before the reveal,
        // and both carry the schedule's path as stored.
        QCOMPARE(calls, expected);
    }

    void notifications()
    {
        Window without(false);
        QVERIFY(!without.feature->_notify_recurring_operation(QStringLiteral("T"), QStringLiteral("M")));
        Window w;
        // An empty title falls back to the application's name, and the level is matched without
        // regard to case or surrounding spaces, giving icon 3. The unknown level below falls back
        // to information, icon 1.
        QVERIFY(w.feature->_notify_recurring_operation(QString(), QStringLiteral("M"), QStringLiteral("Critical ")));
        QVERIFY(w.feature->_notify_recurring_operation(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("odd")));
        QCOMPARE(w.tray, (QStringList{QStringLiteral("Tidyfold|3|10000"), QStringLiteral("T|1|10000")}));
    }
};

// The .moc include after this is required because a class with Q_OBJECT is defined in a source
// file instead of a header.
TIDYFOLD_TEST_CLASS(RecurringFeatureTest);
#include "test_recurring_feature.moc"
