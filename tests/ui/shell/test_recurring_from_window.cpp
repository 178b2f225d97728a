// A schedule that comes due while the window sits hidden in the notification
// area: the window's first check starts the stored Sort on the schedule's own
// folder, the run is booked and the header shows the next occurrence.
#include "shell_fixtures.h"
#include "support/media_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include "app/settings.h"
#include "ui/ops/operations.h"
#include "recurring/recurring_record.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

class RecurringFromWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void due_schedule_runs_from_the_tray()
    {
        TempHome home;
        QTemporaryDir lib, other;
        const QString root = lib.path();
        const QString photo = root + "/inbox/a.jpg";
        QVERIFY(write_image(photo, 24, 16, ExifFields{"Cam", "X", "", "2019:04:02 09:00:00", ""}));
        {
            // Settled an hour ago, so the safety filter lets it through.
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const LocalDateTime now = local_now();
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

        ShellRig rig;
        ModalResponder modal;
        TidyfoldWindow w(rig.options());
        w.hide();
        QCOMPARE(w.root_edit->text(), other.path());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root + "/2019/April/a.jpg"), 31000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.recurring->recurring_run_in_progress() && !w.ops->any_operation(), 20000);
        const RecurringJson &record = w.settings->settings()[RECURRING_OPERATION_KEY];
        QCOMPARE(recurring_text(record["last_result_kind"]), QStringLiteral("completed"));
        QCOMPARE(record["runs_completed"].get<int>(), 1);
        const auto next = _parse_local_datetime(record["next_run"]);
        QVERIFY(next && *next > now);
        QCOMPARE(w.root_edit->text(), root);
        QVERIFY(w.recurring_operation_status->text().contains(QStringLiteral("Next run: ") + recurring_due_text(*next)));
        // The loading presentation after the run ends once the browser has the sorted files.
        QTRY_VERIFY_WITH_TIMEOUT(w.loaded_page->isEnabled(), 5000);
        QVERIFY(modal.titles.isEmpty());
        // A clean on-time run sends no notification.
        QVERIFY(rig.tray->icon && rig.tray->icon->messages.isEmpty());
    }
};

TIDYFOLD_TEST_CLASS(RecurringFromWindowTest);
#include "test_recurring_from_window.moc"
