/*
 * Drives the additional-features install flow of RuntimeFeature with its outside calls replaced by
 * hooks, so no real installer or modal prompt runs. Harness wires those hooks to its own fields: a
 * test sets fields such as ready, helper_exit or prompt_choice, calls the feature, then reads back
 * the recorded launches, warnings and statuses. Progress and completion reach the feature as
 * files, which the tests write before calling the poll method directly rather than waiting for its
 * timer. An install has to be started before polling, because the start creates the dialog and
 * timer that the poll updates and later removes.
 */
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/runtime/runtime_feature.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

using tidyfold::RuntimeFeature;
using tidyfold::RuntimeFeatureHooks;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;
namespace rt = tidyfold::runtime;

namespace {

// A helper process whose end the test decides.
class FakeHelper : public rt::InstallerProcess {
public:
    // The base gets a default-constructed PidFd because no real process stands behind this object;
    // the overridden exit_code() supplies the answer instead.
    explicit FakeHelper(std::optional<int> *exit) : rt::InstallerProcess(tidyfold::platform::PidFd()), m_exit(exit) {}
    std::optional<int> exit_code() override { return *m_exit; }

private:
    // Not owned. It points at a value that must outlive this object, so a test can change the exit
    // state after the helper has been handed to the feature. An empty optional means the helper
    // still runs.
    std::optional<int> *m_exit;
};

// The feature over a main window, with every outside call recorded.
struct Harness {
    TempHome home;
    QMainWindow window;
    std::optional<int> helper_exit;
    bool ready = false;
    int launches = 0;
    int activations = 0;
    QStringList warnings;
    QStringList statuses;
    QString prompt_choice;  // the text of the button the prompt closes with
    QStringList prompt_texts;
    // Declared last so that it is destroyed first, while the window, helper_exit and the fields
    // its hooks refer to still exist. The hooks capture this, so a Harness must also stay at one
    // address.
    std::unique_ptr<RuntimeFeature> feature;

    Harness()
    {
        tidyfold::FeatureContext context;
        context.window = &window;
        RuntimeFeatureHooks hooks;
        // The path need not exist, because launch_installer below ignores both of its arguments.
        hooks.find_install_script = [] { return std::optional<QString>("/app/scripts/install_additional_features.sh"); };
        hooks.launch_installer = [this](const QString &, const rt::InstallExchangeFiles &) {
            ++launches;
            return std::make_unique<FakeHelper>(&helper_exit);
        };
        hooks.readiness = [this] { return rt::RuntimeReadiness{ready, ready ? QString() : QString("opencv_core")}; };
        hooks.status_text = [this] { return ready ? QString("Installed (v1)") : QString("Not installed"); };
        // Activation flips ready, so later readiness and status queries answer as they would after
        // a successful install.
        hooks.activate_runtime = [this] {
            ++activations;
            ready = true;
        };
        hooks.show_warning = [this](const QString &title, const QString &text) { warnings << title + ": " + text; };
        // The duration is folded into the recorded text, so one string comparison checks both:
        // "All set" shown for 6000 ms becomes "All set (6000)".
        hooks.show_status = [this](const QString &text, int ms) { statuses << QString("%1 (%2)").arg(text).arg(ms); };
        // The fixed clock makes the exchange file names predictable: exchange() builds its paths
        // with the same 1234.
        hooks.now_ms = [] { return qint64(1234); };
        // Stands in for running the modal box. Each prompt appends its text, its informative text
        // and then its button labels to prompt_texts, so index 0 is the first prompt's main
        // message and index 1 its informative text. The list is not cleared between prompts.
        hooks.exec_prompt = [this](QMessageBox *box) -> QAbstractButton * {
            prompt_texts << box->text() << box->informativeText();
            for (QAbstractButton *button : box->buttons())
                prompt_texts << button->text();
            // A second loop, because returning from the first one would leave the labels after the
            // chosen button unrecorded.
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == prompt_choice)
                    return button;
            }
            // No label matched, which the feature sees as a prompt closed without a choice.
            return nullptr;
        };
        feature = std::make_unique<RuntimeFeature>(context, std::move(hooks));
    }
    QString exchange(const QString &suffix) const
    {
        return home.filePath("cache/Tidyfold/Tidyfold_AdditionalFeatures_1234" + suffix);
    }
};

}  // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data appended. Tests that
// need a feature build their own Harness, so launches, warnings and files do not carry over
// between rows.
class RuntimeFeatureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void install_message_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("first_line");
        QTest::newRow("one feature") << "People Finder" << "People Finder requires the Additional Features pack.";
        QTest::newRow("these") << "These features" << "These features require the Additional Features pack.";
        // This label does not end in s, yet takes the plural verb, so the words "additional
        // features" are matched anywhere in it and without regard to case.
        QTest::newRow("additional features") << "ADDITIONAL FEATURES x" << "ADDITIONAL FEATURES x require the Additional Features pack.";
        // A final s alone selects "require", even for a singular word.
        QTest::newRow("ends in s") << "Process" << "Process require the Additional Features pack.";
        // A label of spaces counts as no label and falls back to "This feature", which takes
        // "requires".
        QTest::newRow("blank") << "  " << "This feature requires the Additional Features pack.";
    }
    void install_message()
    {
        QFETCH(QString, label);
        QFETCH(QString, first_line);
        QCOMPARE(tidyfold::_additional_features_install_message(label),
                 first_line + "\n\nClick Install to download People Finder.");
        // Here the label lands in mid-sentence and is lower-cased, while the fixed name at the end
        // keeps its capitals.
        QCOMPARE(tidyfold::_additional_features_options_message("People Finder"),
                 QString("To use people finder, install Additional Features from People Finder."));
        QCOMPARE(tidyfold::_additional_features_options_message(""),
                 QString("To use this feature, install Additional Features from People Finder."));
    }

    void refresh_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("row_shown");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("button_shown");
        QTest::addColumn<bool>("button_enabled");
        QTest::newRow("missing") << false << false << true << "Not installed" << true << true;
        // Readiness hides both the row and the button, but the button stays enabled: only a
        // running install disables it.
        QTest::newRow("ready") << false << true << false << "Installed (v1)" << false << true;
        QTest::newRow("installing") << true << false << true << "Installing..." << true << false;
        // A running install keeps the row on show even when the runtime is ready, so its status
        // stays readable, while the button follows readiness and is hidden.
        QTest::newRow("installing, ready") << true << true << true << "Installing..." << false << false;
    }
    void refresh()
    {
        QFETCH(bool, running);
        QFETCH(bool, ready);
        QFETCH(bool, row_shown);
        QFETCH(QString, status);
        QFETCH(bool, button_shown);
        QFETCH(bool, button_enabled);
        Harness h;
        h.ready = ready;
        // Placing a helper in the field directly makes the feature count as installing without
        // going through a launch. helper_exit is empty here, so the helper reports that it still
        // runs.
        if (running)
            h.feature->_additional_features_install_proc = std::make_unique<FakeHelper>(&h.helper_exit);
        auto *row = new QWidget(&h.window);
        auto *label = new QLabel(row);
        auto *gone = new QLabel(row);
        auto *button = new QPushButton(row);
        h.feature->add_install_widgets(row, gone, button);
        // Widgets may be registered in part: null entries have to be accepted, and the label given
        // here must be updated along with the row and button from the first call.
        h.feature->add_install_widgets(nullptr, label, nullptr);
        // Deleted after registration and before the refresh, so the refresh has to cope with a
        // registered widget that no longer exists.
        delete gone;
        QStringList calls;
        // The hooks cover three rules. An exception from one hook must not stop the next, a second
        // registration under a taken key leaves the first in place, and an empty function is not
        // registered. The recorded calls are therefore "a" and "b".
        h.feature->_register_additional_features_refresh_hook("a", [&] { calls << "a"; throw std::runtime_error("x"); });
        h.feature->_register_additional_features_refresh_hook("a", [&] { calls << "a again"; });
        h.feature->_register_additional_features_refresh_hook("b", [&] { calls << "b"; });
        h.feature->_register_additional_features_refresh_hook("c", {});

        h.feature->_refresh_additional_features_ui();
        // The window is never shown, so isVisible() would be false throughout; isVisibleTo() tells
        // whether the widget itself was hidden relative to the given ancestor.
        QCOMPARE(row->isVisibleTo(&h.window), row_shown);
        QCOMPARE(label->text(), status);
        QCOMPARE(button->isVisibleTo(row), button_shown);
        QCOMPARE(button->isEnabled(), button_enabled);
        QCOMPARE(calls, (QStringList{"a", "b"}));
        h.feature->_unregister_additional_features_refresh_hook("a");
        h.feature->_unregister_additional_features_refresh_hook("not there");
        // Of the four registrations only "a" and "b" were kept; removing "a" leaves one, and
        // removing an unknown key changes nothing.
        QCOMPARE(h.feature->_additional_features_refresh_hooks.size(), size_t(1));
    }

    void poll_to_the_end_data()
    {
        QTest::addColumn<QByteArray>("done");  // "-": no done file
        QTest::addColumn<int>("exit");         // -1: the helper still runs
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        // The record is a code and a message split by a bar. With nothing after the bar, the
        // default success text is used.
        QTest::newRow("done record 0") << QByteArray("0|") << 0 << true << "Additional Features installation completed.";
        // A readable done record ends the install by itself, without waiting for the helper to
        // exit.
        QTest::newRow("done while still running") << QByteArray("0|All set") << -1 << true << "All set";
        QTest::newRow("done record 3") << QByteArray("3|Broken pack") << 3 << false << "Broken pack";
        // The record outranks the process: its -1 makes this a failure although the helper exited
        // with 0.
        QTest::newRow("done record -1 is no success") << QByteArray("-1|Nope") << 0 << false << "Nope";
        QTest::newRow("exit 0 without a done file") << QByteArray("-") << 0 << true
                                                   << "Additional Features installation completed.";
        // A record that cannot be parsed is passed over, and the exit code decides.
        QTest::newRow("unreadable done file, exit 0") << QByteArray("garbage") << 0 << true
                                                     << "Additional Features installation completed.";
        QTest::newRow("exit 2 without a done file")
            << QByteArray("-") << 2 << false
            << "Additional Features installation failed. Ensure you are connected to the internet and try again.";
    }
    void poll_to_the_end()
    {
        QFETCH(QByteArray, done);
        QFETCH(int, exit);
        QFETCH(bool, success);
        QFETCH(QString, message);
        Harness h;
        h.feature->_on_additional_features_install_link();
        QCOMPARE(h.launches, 1);
        QVERIFY(h.feature->_additional_features_install_ui_timer->isActive());
        QVERIFY(h.feature->_additional_features_install_dialog);
        QCOMPARE(h.statuses, QStringList{"Installing Additional Features... (5000)"});

        // While it runs, the dialog mirrors the progress record.
        write_file(h.exchange("_progress.txt"), "42.9|Downloading");
        write_file(h.exchange(".log"), "log text");
        h.feature->_poll_additional_features_install_progress();
        QCOMPARE(h.feature->_additional_features_install_progress_bar->value(), 42);
        QCOMPARE(h.feature->_additional_features_install_status_label->text(), QString("42% - Downloading"));
        QVERIFY(h.feature->_additional_features_install_running());

        if (done != "-")
            write_file(h.exchange("_done.txt"), done);
        // The fake helper reads this field through its pointer, so the next poll sees the exit
        // code.
        if (exit >= 0)
            h.helper_exit = exit;
        h.feature->_poll_additional_features_install_progress();
        QVERIFY(!h.feature->_additional_features_install_ui_timer->isActive());
        QVERIFY(!h.feature->_additional_features_install_proc);
        QVERIFY(!h.feature->_additional_features_install_dialog);
        // The exchange files go after success and failure alike; a failed run's log survives only
        // as the kept copy checked below.
        QVERIFY(!QFileInfo::exists(h.exchange("_progress.txt")));
        QVERIFY(!QFileInfo::exists(h.exchange("_done.txt")));
        QVERIFY(!QFileInfo::exists(h.exchange(".log")));
        QCOMPARE(h.activations, success ? 1 : 0);
        if (success) {
            QCOMPARE(h.statuses.last(), message + " (6000)");
            QVERIFY(h.warnings.isEmpty());
        } else {
            // The log is kept where the warning says.
            const QString kept = h.home.filePath("data/Tidyfold/install-logs/Tidyfold_AdditionalFeatures_1234.log");
            QCOMPARE(h.warnings, QStringList{"Additional Features installer: " + message + "\n\nLog:\n" + kept});
            QVERIFY(QFileInfo::exists(kept));
            QCOMPARE(h.statuses.last(), QString("Additional Features installation failed. (6000)"));
        }
    }

    void malformed_done_file_waits_for_the_helper()
    {
        Harness h;
        h.feature->_on_additional_features_install_link();
        // The literal is split because a hex escape takes in every hex digit that follows, so
        // "\xBF0" would be read as one escape. The leading byte order mark makes the record
        // unreadable, and as the helper has not exited, the poll must keep waiting rather than
        // finish.
        write_file(h.exchange("_done.txt"), "\xEF\xBB\xBF" "0|x");
        h.feature->_poll_additional_features_install_progress();
        QVERIFY(h.feature->_additional_features_install_ui_timer->isActive());
        QCOMPARE(h.feature->_additional_features_install_status_label->text(), QString("0% - Starting installer..."));
    }

    void second_install_press_starts_no_second_helper()
    {
        Harness h;
        h.feature->_on_additional_features_install_link();
        QDialog *dialog = h.feature->_additional_features_install_dialog;
        h.feature->_on_additional_features_install_link();
        QCOMPARE(h.launches, 1);
        QCOMPARE(h.statuses.last(), QString("Additional Features installation is already in progress. (3000)"));
        QCOMPARE(h.feature->_additional_features_install_dialog.data(), dialog);

        // The prompt offers the running installation's progress.
        h.prompt_choice = "View progress";
        QVERIFY(h.feature->_prompt_install_additional_features("People Finder", "  "));
        // Skips the main message. The informative text holds nothing beyond the in-progress
        // sentence, so the blank reason adds no empty paragraph.
        QCOMPARE(h.prompt_texts.mid(1), (QStringList{"Additional Features installation is already in progress.",
                                                     "View progress", "Cancel"}));
        QCOMPARE(h.launches, 1);
    }

    void prompt_without_a_running_installation()
    {
        Harness h;
        h.prompt_choice = "Cancel";
        QVERIFY(!h.feature->_prompt_install_additional_features("People Finder", " engine failed "));
        QCOMPARE(h.prompt_texts.at(0), tidyfold::_additional_features_install_message("People Finder"));
        // The reason is trimmed and set off by an empty line.
        QCOMPARE(h.prompt_texts.at(1), QString("The download is installed locally under /opt/Tidyfold.\n\nengine failed"));
        QCOMPARE(h.launches, 0);
        h.prompt_choice.clear();  // Escape
        QVERIFY(!h.feature->_prompt_install_additional_features());
        h.prompt_choice = "Install";
        QVERIFY(h.feature->_prompt_install_additional_features());
        QCOMPARE(h.launches, 1);
    }

    void launch_failures_leave_it_idle()
    {
        Harness h;
        RuntimeFeatureHooks hooks;
        tidyfold::FeatureContext context;
        context.window = &h.window;
        QStringList warnings;
        hooks.show_warning = [&](const QString &title, const QString &text) { warnings << title + ": " + text; };
        hooks.find_install_script = [] { return std::optional<QString>(); };
        // The hooks are passed without a move, so the same object can be altered below and used
        // for the second feature.
        RuntimeFeature no_script(context, hooks);
        no_script._on_additional_features_install_link();
        hooks.find_install_script = [] { return std::optional<QString>("/s"); };
        // Throws in place of returning a helper; the exception's text must end up in the warning,
        // after the "Failed to launch installer" line.
        hooks.launch_installer = [](const QString &, const rt::InstallExchangeFiles &) -> std::unique_ptr<rt::InstallerProcess> {
            throw std::runtime_error("helper was not found. Reinstall Tidyfold to restore installer operations.");
        };
        RuntimeFeature no_helper(context, hooks);
        no_helper._on_additional_features_install_link();
        QCOMPARE(warnings,
                 (QStringList{"Additional Features installer not found: Could not find install_additional_features.sh. "
                              "Reinstall Tidyfold to restore installer files.",
                              "Additional Features installer: Failed to launch installer:\nhelper was not found. "
                              "Reinstall Tidyfold to restore installer operations."}));
        // A failed launch must leave neither a polling timer nor a progress dialog behind, since
        // no helper exists that could ever end them.
        QVERIFY(!no_helper._additional_features_install_ui_timer->isActive());
        QVERIFY(!no_helper._additional_features_install_dialog);
    }
};

TIDYFOLD_TEST_CLASS(RuntimeFeatureTest);
#include "test_runtime_feature.moc"
