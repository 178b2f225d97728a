// The window's side of updates, support and about, with the check, download,
// hand-over and support send replaced by fakes: which boxes each outcome
// shows, the automatic check and its deferred prompt, the download flow's end
// states, the Contact form and the About window.
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/shell/shell_fixtures.h"
#include "ui/ops/operations.h"
#include "ui/update/contact_window.h"
#include "ui/update/update_progress.h"
#include "update/update_download.h"
#include "update/update_manifest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <deque>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Compares the label with its mnemonic ampersand removed and skips buttons that are not visible.
// Returns false when nothing matched, which download_flow uses to try a second label.
bool click(QWidget *dialog, const QString &text)
{
    for (auto *button : dialog->findChildren<QAbstractButton *>())
        if (button->text().remove(u'&') == text && button->isVisible()) {
            // The click may open a modal box and run its event loop, so this call can return much
            // later. Returning straight after it means no button pointer collected before the
            // click is used again.
            button->click();
            return true;
        }
    return false;
}

// Handles the modal windows as they come: each goes to the next handler; a
// message box without one is answered "Close", "OK" or "No". The busy dialog
// of a download is left alone.
class Dialogs : public QObject {
public:
    // A repeating timer is used because modal dialogs block the code that opened them. Their
    // nested event loop still delivers timer events, so the poll keeps running while
    // show_contact() or show_about() waits.
    Dialogs()
    {
        connect(&m_timer, &QTimer::timeout, this, &Dialogs::poll);
        m_timer.start(10);
    }
    // Taken from the front, one for each newly seen modal window, whether or not it is a message
    // box. A test must therefore queue handlers in the order its windows open, including windows
    // that do not show up in seen.
    std::deque<std::function<void(QWidget *)>> handlers;
    // Filled when a box is first noticed, before its handler has answered it. A count reached here
    // does not mean that the box is already closed, hence the extra waits in the tests.
    QStringList seen;  // message boxes: "title|text"
    // Turns false at the first message box whose format is not Qt::PlainText and stays false.
    // Release notes and server answers can contain markup, which has to appear as typed.
    bool all_plain = true;

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || qobject_cast<QProgressDialog *>(w))
            return;
        // A dialog stays active over many 10 ms polls but must be answered once. The list holds
        // QPointers, which become null when a dialog is destroyed, so a later dialog at the same
        // address still counts as new.
        for (const auto &done : m_handled)
            if (done == w)
                return;
        m_handled << w;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen << box->windowTitle() + u'|' + box->text();
            all_plain = all_plain && box->textFormat() == Qt::PlainText;
        }
        // The fallback tries the labels in this order and stops at the first one found. A Yes/No
        // question is thus declined, so a test that wants Yes must queue its own handler.
        std::function<void(QWidget *)> handler = [](QWidget *d) {
            for (const char *text : {"Close", "OK", "No"})
                if (click(d, QString::fromLatin1(text)))
                    return;
        };
        if (!handlers.empty()) {
            handler = handlers.front();
            handlers.pop_front();
        }
        // Run after this poll returns: a handler that opens a box of its own
        // must find the poll ready again.
        QTimer::singleShot(0, this, [handler, target = QPointer<QWidget>(w)] {
            // The window may have been destroyed between the poll and this call; the QPointer is
            // then null and the handler is dropped.
            if (target)
                handler(target);
        });
    }
    QTimer m_timer;
    QList<QPointer<QWidget>> m_handled;
};

// Builds a manifest record whose name, address and hash fit together, so a test can spoil one
// field and know which one caused the refusal. The default hash is 64 hexadecimal digits, the
// length of a SHA-256; download_refused_before_it_starts passes 63.
Json entry(const QString &version, const QString &notes = {}, const QString &sha = QString(64, u'a'))
{
    const QString name = update_expected_asset_name(version);
    return Json{{"version", version.toStdString()},
                {"asset_url", ("https://" + update_vendor_host() + "/Tidyfold/" + name).toStdString()},
                {"asset_name", name.toStdString()},
                {"sha256", sha.toStdString()},
                {"notes", notes.toStdString()},
                {"update_available", true}};
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests that open the main window declare TempHome first, then the rig,
// then the window, so destruction runs the other way and the window goes before the folders it
// uses.
class UpdatesWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tests close windows and dialogs while later steps still need the event loop. With Qt's
    // default, closing the last visible window would ask the application to quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // The record column holds raw JSON text that the fake parses during the check, so one column
    // covers reported errors, malformed answers and normal entries.
    void check_outcomes_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QStringList>("boxes");
        const QString failed = "Updates|The update check could not be completed right now. Please try again later.";
        const QString none = "Updates|No updates found. Current version: " + APP_VERSION;
        // 1.10 must beat 1.2, which holds when the parts are compared as numbers and fails when
        // they are compared as text. Of the two 1.10 entries the second has notes, so an expected
        // box without notes shows that the first was chosen.
        const QByteArray two = Json{{"entries", Json::array({entry("1.2"), entry("1.10"), entry("1.10", "later")})}}
                                   .dump()
                                   .c_str();
        const QString x998(998, u'x');
        QTest::newRow("failure, manual") << QByteArray(R"({"error": "update_check_failed"})") << true
                                         << QStringList{failed};
        // The same failure as the row above, but a check the user did not ask for must stay
        // silent.
        QTest::newRow("failure, automatic") << QByteArray(R"({"error": "update_check_failed"})") << false
                                            << QStringList{};
        // Unreadable JSON makes the check itself throw.
        QTest::newRow("check that throws, manual") << QByteArray("{broken") << true << QStringList{failed};
        QTest::newRow("nothing newer, manual") << QByteArray(R"({"entries": []})") << true << QStringList{none};
        // Version 9 alone is not enough for an offer: the entry says update_available is false,
        // and that decides.
        QTest::newRow("nothing newer, automatic") << QByteArray(R"({"entries": [{"version": "9", "update_available": false}]})")
                                                  << false << QStringList{};
        QTest::newRow("newest of several, first of equals") << two << true
                                                            << QStringList{"Update available|Tidyfold 1.10 is available."};
        // The notes are 998 + 2 + 2 = 1002 characters, over the limit of 1000. Cutting at 1000
        // leaves the two blanks at the end, and the expected text shows that they are dropped
        // before the dots are added.
        QTest::newRow("long notes cut")
            << QByteArray(Json{{"entries", Json::array({entry("2.0", x998 + "  yy")})}}.dump().c_str()) << true
            << QStringList{"Update available|Tidyfold 2.0 is available.\n\nRelease notes:\n" + x998 + "..."};
        // 3 + 993 + 4 = 1000 characters, exactly the limit, so nothing is cut and no dots follow.
        // The tags count as ordinary characters and stay visible.
        QTest::newRow("notes of 1000 kept, markup as text")
            << QByteArray(Json{{"entries", Json::array({entry("2.0", "<b>" + x998.left(993) + "</b>")})}}.dump().c_str())
            << true
            << QStringList{"Update available|Tidyfold 2.0 is available.\n\nRelease notes:\n<b>" + x998.left(993) + "</b>"};
    }
    void check_outcomes()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, interactive);
        QFETCH(QStringList, boxes);
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        options.update_services.check_for_updates = [record](const QString &) { return Json::parse(record.toStdString()); };
        TidyfoldWindow w(std::move(options));
        w.updates->_startup_update_check_done = true;  // no automatic check here
        w.show();
        Dialogs dialogs;
        w.updates->_check_updates(interactive);
        // The button must be disabled by the time the call returns, for automatic checks too, so
        // that a second check cannot be started from it.
        QVERIFY(!w.btn_update->isEnabled());
        QTRY_VERIFY(!w.updates->_update_check_in_progress);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen.size(), boxes.size(), 3000);
        // For rows that expect no box the count above matches at once. This pause gives an
        // unwanted box time to appear before the lists are compared.
        QTest::qWait(100);
        QCOMPARE(dialogs.seen, boxes);
        QVERIFY(dialogs.all_plain);
        // Holds for each row, including the check that throws: no outcome may leave the button
        // disabled.
        QVERIFY(w.btn_update->isEnabled());
    }

    // A check that ends while a scheduled run holds the header: the button
    // stays disabled until the run ends, and is usable again after it.
    void check_ending_during_a_scheduled_run()
    {
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        // Written by the test and read by the check on another thread, hence atomic. It is
        // declared before the window because the fake keeps a reference to it.
        std::atomic<bool> release{false};
        options.update_services.check_for_updates = [&release](const QString &) {
            // Holds the check open until the test releases it, so the order of the two endings is
            // fixed and does not depend on timing.
            while (!release)
                QThread::msleep(5);
            return Json{{"entries", Json::array()}};
        };
        TidyfoldWindow w(std::move(options));
        w.updates->_startup_update_check_done = true;
        w.show();
        w.updates->_check_updates(false);
        QVERIFY(!w.btn_update->isEnabled());
        // Setting the flag alone does not touch the header; the sync call after it applies the
        // state to the buttons. This stands in for a real scheduled run.
        w.recurring->scheduler()._recurring_run_in_progress = true;
        w.recurring->_sync_recurring_operation_ui();
        // Released after the run has taken the header, so the end of the check meets a header that
        // is already held.
        release = true;
        QTRY_VERIFY(!w.updates->_update_check_in_progress);
        // The check is over here, so what keeps the button disabled is the run. Enabling it
        // unconditionally at the end of a check would fail on this line.
        QVERIFY(!w.btn_update->isEnabled());
        QVERIFY(!w.btn_about->isEnabled());

        w.recurring->scheduler()._recurring_run_in_progress = false;
        w.recurring->_sync_recurring_operation_ui();
        QVERIFY(w.btn_update->isEnabled());
        QVERIFY(w.btn_about->isEnabled());
    }

    void automatic_check_once_and_its_prompt_waits()
    {
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        // Shared ownership, because the callback is moved into the window with the options and
        // counts from the check's thread.
        auto checks = std::make_shared<std::atomic<int>>(0);
        options.update_services.check_for_updates = [checks](const QString &) {
            ++*checks;
            return Json{{"entries", Json::array({entry("3.0")})}};
        };
        TidyfoldWindow w(std::move(options));
        Dialogs dialogs;
        // Hidden window: the automatic prompt waits.
        QTRY_COMPARE(checks->load(), 1);
        // The check has already been made, so any prompt that ignored the hidden window would turn
        // up during this wait.
        QTest::qWait(1500);
        QCOMPARE(dialogs.seen, QStringList{});
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen, QStringList{"Update available|Tidyfold 3.0 is available."}, 3000);
        // The automatic check never runs twice.
        w.updates->_auto_check_updates();
        // Leaves time for a wrongly started second check to reach the counter before it is read.
        QTest::qWait(100);
        QCOMPARE(checks->load(), 1);

        // A manual check before the automatic one fires replaces it.
        TidyfoldWindow w2(rig.options());
        w2.updates->show_update_info();
        // The manual check marks the start-up prompt as superseded at once, before its own result
        // has arrived.
        QVERIFY(w2.updates->_startup_update_prompt_superseded);
        QTRY_VERIFY(!w2.updates->_update_check_in_progress);
        // The first window's prompt is still in the list, so two means that the second window
        // added one box.
        QTRY_COMPARE(dialogs.seen.size(), 2);
        QCOMPARE(dialogs.seen.last(), "Updates|No updates found. Current version: " + APP_VERSION);
    }

    // The settings record can turn the automatic check off; only a plain false does.
    void automatic_check_follows_the_setting_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("checks");
        // An empty record means that no settings file is written at all, and the check is then
        // made.
        QTest::newRow("no settings") << QByteArray() << 1;
        QTest::newRow("off") << QByteArray(R"({"check_updates_at_start": false})") << 0;
        QTest::newRow("on") << QByteArray(R"({"check_updates_at_start": true})") << 1;
        // The text "false" is not the JSON value false, so the check stays on. A damaged setting
        // must not silently stop update checks.
        QTest::newRow("not a yes or no") << QByteArray(R"({"check_updates_at_start": "false"})") << 1;
    }

    void automatic_check_follows_the_setting()
    {
        QFETCH(QByteArray, record);
        QFETCH(int, checks);
        TempHome home;
        // The file has to be in place before the window is built, since the automatic check is
        // decided without any further call from the test.
        if (!record.isEmpty())
            QVERIFY(write_file(home.filePath("config/Tidyfold/tidyfold_settings.json"), record));
        ShellRig rig;
        ShellOptions options = rig.options();
        auto made = std::make_shared<std::atomic<int>>(0);
        options.update_services.check_for_updates = [made](const QString &) {
            ++*made;
            return Json{{"entries", Json::array()}};
        };
        TidyfoldWindow w(std::move(options));
        // For the "off" row this wait is the whole test: the counter must still be 0 after it,
        // while in the other rows the check has had time to run.
        QTest::qWait(300);
        QCOMPARE(made->load(), checks);
        QTRY_VERIFY(w.btn_update->isEnabled());
    }

    void download_flow_data()
    {
        QTest::addColumn<bool>("download_ok");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("updater_ok");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("handed_over");
        const QString ask = "Install update|The verified update is ready. Install now?\n\nTidyfold will close during "
                            "installation and reopen when the update succeeds.";
        // The install column has no effect in this row, because a failed download ends the flow
        // before the question is asked.
        QTest::newRow("download or check failed")
            << false << true << true
            << QStringList{"Update|The update could not be downloaded or verified. No installer was started."} << false;
        QTest::newRow("declined") << true << false << true << QStringList{ask} << false;
        QTest::newRow("updater did not start")
            << true << true << false << QStringList{ask, "Update|The verified installer could not be started."}
            << false;
        QTest::newRow("handed over") << true << true << true << QStringList{ask} << true;
    }
    void download_flow()
    {
        QFETCH(bool, download_ok);
        QFETCH(bool, install);
        QFETCH(bool, updater_ok);
        QFETCH(QStringList, boxes);
        QFETCH(bool, handed_over);
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        options.update_services.download_update = [download_ok](const Json &, const QString &dest) {
            // Keeps the download running long enough for the test to look at the busy state right
            // after starting it.
            QThread::msleep(200);
            // The file is written even when the fake then reports failure. That leaves something
            // on disk for the window to remove, which the file check further down looks for.
            return _ensure_private_folder(QFileInfo(dest).absolutePath()) && write_file(dest, "pkg") && download_ok;
        };
        QStringList handed;
        options.update_services.run_updater = [&](const QString &path, const QString &sha, qint64 pid) {
            handed << path << sha << QString::number(pid);
            return updater_ok;
        };
        TidyfoldWindow w(std::move(options));
        w.updates->_startup_update_check_done = true;
        w.show();
        Dialogs dialogs;
        // One handler serves each row's first box. The failure message has neither Yes nor No, so
        // the first click finds nothing and OK is used. A second box, as when the updater does not
        // start, gets the default answer.
        dialogs.handlers.push_back([install](QWidget *box) {
            if (!click(box, install ? "Yes" : "No"))
                click(box, "OK");
        });
        w.updates->_download_and_install_update(entry("1.0.30"));
        QVERIFY(w.updates->_update_download_in_progress);
        QVERIFY(w.updates->_update_progress_dialog && w.updates->_update_progress_dialog->isVisible());
        QVERIFY(!w.btn_update->isEnabled());
        // Copied while the download is running, because the path is needed after the flow has
        // ended to see whether the file is still there.
        const QString dest = *w.updates->_update_download_path;
        QCOMPARE(dest, update_private_folder() + "/Tidyfold-1.0.30-tidyfold_1.0.30_amd64.deb");

        QTRY_VERIFY(!w.updates->_update_download_in_progress);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen.size(), boxes.size(), 3000);
        QTest::qWait(50);
        QCOMPARE(dialogs.seen, boxes);
        QVERIFY(!w.updates->_update_progress_dialog);
        QVERIFY(w.btn_update->isEnabled());
        // The package must survive when the updater has taken it over, since the updater still
        // needs it. After a failure, a refusal or an updater that did not start, it must be gone.
        QCOMPARE(QFileInfo::exists(dest), handed_over);
        // The entry carries 64 small "a" and the updater receives 64 capital "A", so the hash is
        // put in upper case before the hand-over. The process id is this program's own. A start
        // that fails has received the same three values.
        if (download_ok && install)
            QCOMPARE(handed, (QStringList{dest, QString(64, u'A'), QString::number(QCoreApplication::applicationPid())}));
        // Leaving the program is tied to a successful hand-over. In the other rows the window must
        // stay usable, with no exit requested, no shutdown prepared and no quit counted.
        QCOMPARE(w._exit_requested, handed_over);
        QCOMPARE(w.ops->_shutdown_prepared(), handed_over);
        QTRY_COMPARE(rig.quits, handed_over ? 1 : 0);
    }

    void download_refused_before_it_starts()
    {
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        int downloads = 0;
        options.update_services.download_update = [&](const Json &, const QString &) { return ++downloads > 0; };
        TidyfoldWindow w(std::move(options));
        Dialogs dialogs;
        // The hash is one digit short of 64, so the entry must be refused before anything is
        // fetched.
        w.updates->_download_and_install_update(entry("1.0.30", {}, QString(63, u'a')));
        // This entry is well formed, but its version is the running one and so not newer. It is
        // refused with the same message.
        w.updates->_download_and_install_update(entry(APP_VERSION));
        QTRY_COMPARE(dialogs.seen.size(), 2);
        QCOMPARE(dialogs.seen, QStringList(2, "Update|The update information could not be verified."));
        QCOMPARE(downloads, 0);
        QVERIFY(!w.updates->_update_download_in_progress);
    }

    void progress_dialog()
    {
        QWidget parent;
        parent.setWindowIcon(QIcon(QPixmap(16, 16)));
        // Closing without a dialog must be harmless.
        close_update_progress(nullptr);
        QPointer<QProgressDialog> dialog = show_update_progress(&parent, "Tidyfold");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Tidyfold update"));
        // Being application modal, this dialog is what activeModalWidget() returns during a
        // download, which is why the poll in Dialogs has to skip it.
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->labelText(), QStringLiteral("Downloading and verifying update..."));
        // With minimum and maximum both 0, Qt shows a moving busy bar with no percentage.
        QCOMPARE(dialog->maximum(), 0);
        // No button means that the user has no Cancel to press while the file is downloaded and
        // verified.
        QVERIFY(dialog->findChildren<QPushButton *>().isEmpty());
        close_update_progress(dialog);
        // The dialog is deleted through the event loop, not inside the close call, so the QPointer
        // has to be waited for.
        QTRY_VERIFY(!dialog);
    }

    void contact_fields_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("field");
        // With all three fields wrong, just the first problem is reported. The order is address,
        // subject, message.
        QTest::newRow("all empty") << "" << "" << "" << "Your email ID is required." << "email";
        QTest::newRow("bare host") << "me@localhost" << "s" << "m" << "Please enter a valid email ID." << "email";
        QTest::newRow("two at signs") << "me@x@y.org" << "s" << "m" << "Please enter a valid email ID." << "email";
        QTest::newRow("blank inside") << "m e@y.org" << "s" << "m" << "Please enter a valid email ID." << "email";
        // U+00A0 is the no-break space, which looks like a blank but is a different character, so
        // testing for the plain space alone would let it through.
        QTest::newRow("unicode blank inside") << QString("me\u00A0x@y.org") << "s" << "m"
                                              << "Please enter a valid email ID." << "email";
        // The address check looks at the rough shape and is not a full syntax check. An empty
        // problem means that the fields are accepted, and the field name is then empty as well.
        QTest::newRow("two dots pass") << "me@y..org" << "s" << "m" << "" << "";
        QTest::newRow("no subject") << "me@y.org" << "" << "m" << "Subject is required." << "subject";
        QTest::newRow("no message") << "me@y.org" << "s" << "" << "Message is required." << "message";
    }
    void contact_fields()
    {
        QFETCH(QString, email);
        QFETCH(QString, subject);
        QFETCH(QString, message);
        QFETCH(QString, problem);
        QFETCH(QString, field);
        QString got_field;
        QCOMPARE(_contact_field_problem(email, subject, message, &got_field), problem);
        QCOMPARE(got_field, field);
    }

    void contact_send()
    {
        TempHome home;
        ShellRig rig;
        ShellOptions options = rig.options();
        // One answer is used up by each send: the first fails with words from the server, the
        // second succeeds. A third send would find the queue empty.
        auto answers = std::make_shared<std::deque<std::pair<bool, QString>>>(
            std::deque<std::pair<bool, QString>>{{false, "Server <b>busy</b>"}, {true, "Thanks"}});
        auto sent = std::make_shared<QStringList>();
        auto lock = std::make_shared<QMutex>();
        options.update_services.send_support = [answers, sent, lock](const QString &e, const QString &s,
                                                                      const QString &m, const QString &d) {
            // Keeps the send in progress while the test reads the button text and the state of
            // Close.
            QThread::msleep(200);
            QMutexLocker locker(lock.get());
            *sent << e << s << m << d;
            auto a = answers->front();
            answers->pop_front();
            return a;
        };
        TidyfoldWindow w(std::move(options));
        Dialogs dialogs;
        QPointer<QPushButton> send_button;
        QString sending_text;
        bool close_locked = false;
        QStringList sent_dialog_text;
        dialogs.handlers.push_back([&](QWidget *contact) {
            QCOMPARE(contact->windowTitle(), QStringLiteral("Contact"));
            // Kept for later because the same button changes its text during sending.
            send_button = contact->findChild<QPushButton *>("btn_send");
            // The first Send is refused on the fields; the focus goes to the address.
            click(contact, "Send");
        });
        // The warning for the empty address, then the user fills the form.
        dialogs.handlers.push_back([&](QWidget *box) {
            click(box, "OK");
            // The click on OK has to unwind first: the warning was opened from inside the form's
            // Send click. The form is filled in once that has finished and the form is active
            // again.
            QTimer::singleShot(50, [&] {
                QDialog *contact = w.updates->last_contact_dialog;
                // The blanks around the address and the line breaks around the message are there
                // to be trimmed; the values received by the fake are compared without them. The
                // subject is left alone, so its preset text is what gets sent.
                contact->findChild<QLineEdit *>("email_input")->setText("  me@example.org ");
                contact->findChild<QPlainTextEdit *>("message_input")->setPlainText("\nIt crashed.\n");
                click(contact, "Send");
                // Read directly after the click, while the fake is still sleeping.
                sending_text = send_button->text();
                close_locked = !contact->findChild<QPushButton *>("btn_close")->isEnabled();
            });
        });
        // The failure shows the server's words; the user sends again.
        dialogs.handlers.push_back([&](QWidget *box) {
            click(box, "OK");
            QTimer::singleShot(50, [&] { click(w.updates->last_contact_dialog, "Send"); });
        });
        // The confirmation is not a QMessageBox, so it does not appear in seen and its text is
        // collected from its labels.
        dialogs.handlers.push_back([&](QWidget *confirmation) {
            for (auto *label : confirmation->findChildren<QLabel *>())
                sent_dialog_text << label->text();
            click(confirmation, "OK");
        });
        w.updates->show_contact();  // returns once the form was accepted
        QCOMPARE(dialogs.seen, (QStringList{"Contact|Your email ID is required.", "Contact|Server <b>busy</b>"}));
        QVERIFY(dialogs.all_plain);
        QCOMPARE(sending_text, QStringLiteral("Sending..."));
        QVERIFY(close_locked);
        QCOMPARE(sent_dialog_text, (QStringList{"Contact", "Message sent."}));
        // Two sends with four values each. The refused first click contributes nothing.
        QCOMPARE(sent->size(), 8);
        QCOMPARE(sent->mid(0, 3), (QStringList{"me@example.org", "Regarding Tidyfold v" + APP_VERSION, "It crashed."}));
        QVERIFY(!QUuid::fromString(sent->at(3)).isNull());
        // Index 3 is the id of the first send and index 7 that of the second. A retry of the same
        // message keeps its id, so the two sends can be recognised as one request.
        QCOMPARE(sent->at(7), sent->at(3));
        QTRY_VERIFY(!w.updates->last_contact_dialog);  // disposed of once closed
    }

    void subtitle_wraps_at_the_dialog_width_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("subtitle");  // object name
        QTest::newRow("About") << "About" << "aboutSubtitle";
        QTest::newRow("Contact") << "Contact" << "contactSubtitle";
    }
    // The subtitle under the title takes the whole width of the dialog's
    // contents, so it breaks its lines there and not at half of it.
    void subtitle_wraps_at_the_dialog_width()
    {
        QFETCH(QString, window);
        QFETCH(QString, subtitle);
        TempHome home;
        ShellRig rig;
        TidyfoldWindow w(rig.options());
        Dialogs dialogs;
        int label_width = 0, room = 0, lines = 0, sentence = 0;
        dialogs.handlers.push_back([&](QWidget *dialog) {
            // Gives the layout time to settle; sizes read as soon as the dialog appears may not be
            // final.
            QTest::qWait(50);
            auto *label = dialog->findChild<QLabel *>(subtitle);
            label_width = label->width();
            // The layout's area without its margins, which is the most width a label in it can
            // get.
            room = dialog->layout()->contentsRect().width();
            const QFontMetrics metrics(label->font());
            // Whole-number division turns the height into a count of text lines. With a line
            // spacing of 16, a height of 17 gives 1 and a height of 32 gives 2.
            lines = label->height() / metrics.lineSpacing();
            sentence = metrics.horizontalAdvance(label->text());
            click(dialog, "Close");
        });
        if (window == QLatin1String("About"))
            w.updates->show_about();
        else
            w.updates->show_contact();
        QVERIFY(room > 0);
        // One pixel of difference is allowed for rounding.
        QVERIFY2(label_width >= room - 1, qPrintable(QStringLiteral("%1 of %2").arg(label_width).arg(room)));
        // Wide enough for the whole sentence, it takes one line.
        if (sentence < room)
            QCOMPARE(lines, 1);
    }

    void document_lookup_data()
    {
        QTest::addColumn<QStringList>("present");  // relative paths made as files; a trailing "/" makes a folder
        QTest::addColumn<QString>("chosen");
        QTest::newRow("beside the program wins") << QStringList{"EULA.txt", "Tidyfold/EULA.txt"} << "EULA.txt";
        QTest::newRow("only in the subfolder") << QStringList{"Tidyfold/EULA.txt"} << "Tidyfold/EULA.txt";
        // The trailing slash creates a folder named EULA.txt, which is not accepted as the
        // document. The result is then the same path as for a missing file.
        QTest::newRow("a folder does not count") << QStringList{"EULA.txt/"} << "EULA.txt";
        // When nothing is found the path beside the program is still returned, so the caller has a
        // name to show in its "File not found" message.
        QTest::newRow("missing") << QStringList{} << "EULA.txt";
    }
    void document_lookup()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        for (const QString &p : present)
            QVERIFY(p.endsWith(u'/') ? QDir().mkpath(dir.filePath(p)) : write_file(dir.filePath(p), "text"));
        QCOMPARE(_app_document_path(dir.path(), "EULA.txt"), dir.filePath(chosen));
    }

    void about_and_help()
    {
        TempHome home;
        QTemporaryDir program_folder;
        ShellRig rig;
        ShellOptions options = rig.options();
        // An empty folder, so pressing EULA must lead to the "File not found" box that names this
        // path.
        options.update_services.program_folder = program_folder.path();
        // The details label shows rich text, so a status containing markup characters has to be
        // escaped before it is inserted.
        options.update_services.additional_features_status_text = [] { return QStringLiteral("<b>ready</b> & set"); };
        TidyfoldWindow w(std::move(options));
        Dialogs dialogs;
        QString title, details;
        dialogs.handlers.push_back([&](QWidget *about) {
            title = about->findChild<QLabel *>("aboutTitle")->text();
            details = about->findChild<QLabel *>("aboutDetails")->text();
            // This click does not return until the box it opens has been closed, which the next
            // handler does.
            click(about, "EULA");
        });
        dialogs.handlers.push_back([&](QWidget *box) {
            click(box, "OK");
            // After the delay the box is gone and About is the active modal window again. Closing
            // it lets show_about() return.
            QTimer::singleShot(20, [&] { click(QApplication::activeModalWidget(), "Close"); });
        });
        w.updates->show_about();
        QCOMPARE(title, "Tidyfold  (Version " + APP_VERSION + ")");
        QVERIFY(details.contains("- Additional Features: &lt;b&gt;ready&lt;/b&gt; &amp; set<br>"));
        QVERIFY(details.endsWith("- Support: " + SUPPORT_EMAIL));
        QCOMPARE(details.count("<br><br><b>"), 4);
        QCOMPARE(dialogs.seen, QStringList{"EULA|File not found:\n" + program_folder.filePath("EULA.txt")});

        w.updates->show_how_to_use();
        QCOMPARE(dialogs.seen.size(), 2);
        const QString help = dialogs.seen.last();
        QVERIFY(help.startsWith("How to Use|1) Drag and drop a folder"));
        // Nine line breaks separate ten numbered lines, with none after the last.
        QCOMPARE(help.count(u'\n'), 9);
        QVERIFY(help.endsWith("10) About includes EULA, Privacy, Open Source Licenses, and Third-Party Notices"));
    }

    void shipped_documents_beside_the_program()
    {
        // The documents can be checked only where the built program lies, so without this variable
        // the test is skipped and does not fail.
        const QString bin = qEnvironmentVariable("TIDYFOLD_BIN_DIR");
        if (bin.isEmpty())
            QSKIP("TIDYFOLD_BIN_DIR is not set");
        // QFileInfo reports size 0 for a file that does not exist, so this one comparison catches
        // both a missing document and a nearly empty one.
        for (const char *name : {"EULA.txt", "PRIVACY.txt", "OPEN_SOURCE_LICENSES.txt", "THIRD_PARTY_NOTICES.txt"})
            QVERIFY2(QFileInfo(QDir(bin).filePath(name)).size() > 200, name);
    }
};

TIDYFOLD_TEST_CLASS(UpdatesWindowTest);
#include "test_updates_window.moc"
