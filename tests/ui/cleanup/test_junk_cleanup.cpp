/*
 * Covers the junk file search from its options dialog to the delivered hits. Most tests build the
 * dialog directly and check which custom patterns it refuses, when it notes that a pattern can
 * only name photos or videos, and how its size follows that notice. Callbacks count the saves and
 * collect the messages, so a refusal shows as a message with no save. The last test joins
 * settings, operations and JunkCleanup, answers the modal dialog from a timer, and follows one
 * scan to its signal, log line and stored choice.
 */
#include "app/settings.h"
#include "cleanup/junk_scan.h"
#include "support/junk_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/cleanup/junk_cleanup.h"
#include "ui/cleanup/junk_options_dialog.h"
#include "ui/ops/operations.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Runs `act` on the junk options dialog as soon as it is shown modally.
void when_dialog_opens(std::function<void(JunkOptionsDialog *)> act)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<JunkOptionsDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before act runs, because act closes the dialog and a second tick must not act on
        // it again. The timer has no parent, so it deletes itself.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start(10);
}

}  // namespace

class JunkCleanupTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    QString m_lib;

    void make_library() { QVERIFY(write_junk_library(m_lib)); }
    QStringList lib(const QStringList &names) const { return paths_under(m_lib, names); }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        // Only the path is set here; the files are written by make_library(), which the scanning
        // test alone calls.
        m_lib = m_home->filePath(QStringLiteral("Lib"));
    }
    void cleanup() { m_home.reset(); }

    void dialog_refuses_an_empty_rule_set()
    {
        int saves = 0;
        QStringList infos;
        JunkOptionsDialog dialog(_default_junk_scan_options(),
                                 {[&](const JunkScanOptions &) { ++saves; },
                                  [&](const QString &title, const QString &text) { infos << title << text; }});
        for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES())
            dialog.rule_checkbox(row.key)->setChecked(false);
        // Commas and blanks hold no item, so this has to count as an empty entry, not as three
        // patterns.
        dialog.custom_edit()->setText(QStringLiteral(" , ,  "));
        dialog.find_button()->click();
        // Exactly one title and one text: the message came up once.
        QCOMPARE(infos, (QStringList{"Find Junk Files",
                                     "Select at least one junk rule or enter a custom extension or wildcard."}));
        QCOMPARE(saves, 0);
        QVERIFY(!dialog.accepted_options());

        // A plain word is enough: it becomes an extension.
        dialog.custom_edit()->setText(QStringLiteral("tmp"));
        dialog.find_button()->click();
        QCOMPARE(saves, 1);
        QVERIFY(dialog.accepted_options());
        const JunkRules rules = _junk_scan_rules_from_options(dialog.confirmed_options());
        // The word gained its dot and went to the extensions, not the wildcards. The set holds
        // nothing else because the default rules are still unticked from the first part.
        QCOMPARE(rules.extensions, QSet<QString>{".tmp"});
        QVERIFY(rules.wildcards.isEmpty());
    }

    void dialog_refuses_a_pattern_that_matches_everything_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("refused");  // empty: accepted
        QTest::newRow("star") << "*" << "*";
        QTest::newRow("star dot star") << "*.*" << "*.*";
        // One pattern that is too wide refuses the whole entry, even between two good ones. The
        // message names it without the blanks around it: ?* fits each name of at least one
        // character.
        QTest::newRow("among others") << ".log, ?* , thumbs.db" << "?*";
        // In a.txt the first star takes a, the three question marks take txt and the last star
        // takes nothing. A name such as a.gz does not fit, yet the pattern is still refused as too
        // wide.
        QTest::newRow("every extension of three letters or more") << "*.???*" << "*.???*";
        QTest::newRow("the dialog's own example") << ".log, *.bak, temp*" << "";
    }
    void dialog_refuses_a_pattern_that_matches_everything()
    {
        QFETCH(QString, custom);
        QFETCH(QString, refused);
        int saves = 0;
        QStringList infos;
        JunkOptionsDialog dialog(_default_junk_scan_options(),
                                 {[&](const JunkScanOptions &) { ++saves; },
                                  [&](const QString &title, const QString &text) { infos << title << text; }});
        dialog.custom_edit()->setText(custom);
        dialog.find_button()->click();
        if (refused.isEmpty()) {
            QVERIFY(infos.isEmpty());
            QCOMPARE(saves, 1);
            QVERIFY(dialog.accepted_options());
            return;
        }
        QCOMPARE(infos, (QStringList{"Find Junk Files",
                                     "The pattern \"" + refused + "\" matches every file, so every file other than "
                                     "photos and videos would count as junk. Enter a narrower pattern, for example "
                                     "temp* or *.bak."}));
        QCOMPARE(saves, 0);
        QVERIFY(!dialog.accepted_options());
        // After a refusal the typed text stays in place, ready to be corrected.
        QCOMPARE(dialog.custom_edit()->text(), custom);
    }

    void dialog_says_when_a_typed_name_can_only_name_photos_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("named");  // the items the notice names; empty: no notice
        QTest::newRow("none typed") << "" << "";
        QTest::newRow("the dialog's own example") << ".log, *.bak, temp*" << "";
        QTest::newRow("photo wildcard, as typed") << "*.JPG" << "*.JPG";
        QTest::newRow("prefix also fits other files") << "IMG*" << "";
        // Items are judged one by one: .log can name other files, so the notice leaves it out and
        // lists the first two as typed.
        QTest::newRow("extensions, plain and dotted") << "mov, .mp4, .log" << "mov, .mp4";
        QTest::newRow("exact photo name") << "Holiday.jpeg" << "Holiday.jpeg";
        QTest::newRow("camera wildcard, as typed") << " IMG_*.jpeg ,x.log" << "IMG_*.jpeg";
        // A set in brackets is looked into: [4] leaves .mp4 as the one possible ending, so the
        // item is named. In the next row [34] also allows .mp3, so there is no notice.
        QTest::newRow("numbered camera names") << "img_[0-9]*.png, *.mp[4]" << "img_[0-9]*.png, *.mp[4]";
        QTest::newRow("a set that also fits .mp3") << "*.mp[34]" << "";
        QTest::newRow("a.jp.g fits *.jp?g") << "*.jp?g" << "";
        QTest::newRow("a.jpgx fits *.jpg*") << "*.jpg*" << "";
        QTest::newRow("repeated") << "*.webp, *.webp" << "*.webp";
        // Repeats are found without regard to case, and the first spelling is the one shown.
        QTest::newRow("repeated in another case") << "*.MP4, *.mp4" << "*.MP4";
        QTest::newRow("formats beyond the catalogue's") << "*.HEIC, cr3, .m2ts, IMG_1.dng, *.[th]if"
                                                        << "*.HEIC, cr3, .m2ts, IMG_1.dng, *.[th]if";
        QTest::newRow("ts also names other files") << "*.ts, ts" << "";
    }
    void dialog_says_when_a_typed_name_can_only_name_photos()
    {
        QFETCH(QString, custom);
        QFETCH(QString, named);
        JunkScanOptions loaded = _default_junk_scan_options();
        // A stored pattern that brings up the notice in the constructor, so the rows with no
        // notice also prove that new text takes an old notice away.
        loaded.custom = QStringLiteral("*.png");
        JunkOptionsDialog dialog(loaded, {});
        QVERIFY(!dialog.media_notice()->isHidden());  // for the loaded text already
        dialog.custom_edit()->setText(custom);
        QCOMPARE(dialog.media_notice()->isHidden(), named.isEmpty());
        if (!named.isEmpty())
            QCOMPARE(dialog.media_notice()->text(),
                     "Photos and videos are never treated as junk by extra extensions or wildcard names, so " + named +
                         " will find nothing.");
    }

    void dialog_fits_its_notice_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("loaded");  // the stored text already shows the notice at opening
        const QString many =
            QStringLiteral("*.jpg, *.jpeg, *.png, *.heic, *.webp, *.gif, *.mov, *.mp4, *.avi, *.mkv, holiday.jpeg");
        QTest::newRow("one item, narrowest") << "*.jpg" << 520 << false;
        QTest::newRow("many items, narrowest") << many << 520 << false;
        QTest::newRow("many items, wide") << many << 900 << false;
        QTest::newRow("many items, loaded") << many << 520 << true;
    }
    // The open dialog grows to show the notice whole, above the buttons, and
    // shrinks to its contents again when the notice goes.
    void dialog_fits_its_notice()
    {
        QFETCH(QString, custom);
        QFETCH(int, width);
        QFETCH(bool, loaded);
        JunkScanOptions stored = _default_junk_scan_options();
        if (loaded)
            stored.custom = custom;
        JunkOptionsDialog dialog(stored, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The loaded row is not resized. Its notice is there from the start, and the dialog has to
        // open at the expected width of 520 by itself.
        if (!loaded) {
            dialog.resize(width, dialog.height());
            QTRY_COMPARE(dialog.width(), width);
        }

        // Three things must hold: the label is at least as high as its wrapped text needs at the
        // present width, it ends above the Find button, and that button ends inside the dialog.
        const auto fits = [&dialog] {
            QLabel *notice = dialog.media_notice();
            const QRect buttons = dialog.find_button()->geometry();
            return notice->height() >= notice->heightForWidth(notice->width()) &&
                   notice->geometry().bottom() < buttons.top() && buttons.bottom() < dialog.height();
        };
        if (!loaded)
            dialog.custom_edit()->setText(custom);
        QVERIFY(!dialog.media_notice()->isHidden());
        // The new height arrives with a later layout pass, so the check is repeated while events
        // are handled.
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("notice %1 high, needs %2")
                                            .arg(dialog.media_notice()->height())
                                            .arg(dialog.media_notice()->heightForWidth(dialog.media_notice()->width()))));
        QCOMPARE(dialog.width(), width);
        QTest::qWait(50);  // a later layout pass must not clip it again
        QVERIFY(fits());
        const int with_notice = dialog.height();

        dialog.custom_edit()->setText(QStringLiteral(".log"));
        QVERIFY(dialog.media_notice()->isHidden());
        // The dialog returns to the height its contents need at this width, but never below its
        // minimum hint. Keeping the grown height would fail here.
        QTRY_COMPARE(dialog.height(), qMax(dialog.heightForWidth(width), dialog.minimumSizeHint().height()));
        QVERIFY(dialog.height() < with_notice);
    }

    void dialog_caps_its_notice_and_fits_the_screen_data()
    {
        QTest::addColumn<int>("count");    // typed photo and video patterns
        QTest::addColumn<int>("stretch");  // characters added to the first one
        QTest::newRow("five, all named") << 5 << 0;
        QTest::newRow("six, one more") << 6 << 0;
        QTest::newRow("92 typed") << 92 << 0;
        QTest::newRow("a name longer than the dialog") << 3 << 400;
    }
    // Typed into the open dialog, any number of photo and video patterns
    // leave it inside the screen with its buttons: the notice names the first
    // five as typed, each cut to a part of the dialog's width, and counts the
    // rest.
    void dialog_caps_its_notice_and_fits_the_screen()
    {
        QFETCH(int, count);
        QFETCH(int, stretch);
        QStringList typed;
        const char *extensions[] = {"jpeg", "JPG", "png", "mp4", "MOV", "webp", "gif", "mkv"};
        for (int i = 0; i < count; ++i)
            typed << QStringLiteral("IMG_%1*.%2").arg(i, 3, 10, QLatin1Char('0')).arg(QLatin1String(extensions[i % 8]));
        // Inserted after IMG_, so a stretch of 400 turns the 13 characters of IMG_000*.jpeg into
        // 413. With a stretch of 0 the text stays as it is.
        typed[0].insert(4, QString(stretch, u'x'));
        JunkOptionsDialog dialog(_default_junk_scan_options(), {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect room = dialog.screen()->availableGeometry();
        // Typed key by key, unlike setText(), so the notice and the size are worked out again for
        // each unfinished text on the way, as with a real user.
        QTest::keyClicks(dialog.custom_edit(), typed.join(QStringLiteral(", ")));
        QTest::qWait(50);

        const QString text = dialog.media_notice()->text();
        const QString lead = QStringLiteral("Photos and videos are never treated as junk by extra extensions or "
                                            "wildcard names, so ");
        QVERIFY(text.startsWith(lead));
        const QString more = count > 5 ? QStringLiteral(" and %1 more").arg(count - 5) : QString();
        QVERIFY2(text.endsWith(more + QStringLiteral(" will find nothing.")), qPrintable(text));
        // Cuts the list of names out of the sentence: 19 is the length of " will find nothing."
        // with its leading blank. For six patterns, more is " and 1 more" with 11 characters, so
        // 30 are cut from the end and five names remain.
        const QStringList named = text.mid(lead.size()).chopped(more.size() + 19).split(QStringLiteral(", "));
        QCOMPARE(named.size(), qMin(count, 5));
        for (int i = stretch ? 1 : 0; i < named.size(); ++i)
            QCOMPARE(named[i], typed[i]);
        if (stretch) {
            // The long name is shortened in its middle: its beginning and its last six characters,
            // *.jpeg, are still there.
            QVERIFY(named[0].startsWith(QStringLiteral("IMG_x")) && named[0].endsWith(typed[0].right(6)));
            QVERIFY(named[0].size() < typed[0].size());
        }
        // frameGeometry() includes the window's title bar and border, which must fit in the usable
        // screen area too.
        QTRY_VERIFY(room.contains(dialog.frameGeometry()));
        const QRect buttons = dialog.find_button()->geometry();
        QVERIFY(dialog.media_notice()->geometry().bottom() < buttons.top() && buttons.bottom() < dialog.height());
    }

    void dialog_shows_the_loaded_choice_and_keeps_typed_case()
    {
        JunkScanOptions loaded;  // ".part" on, ".tmp" missing (takes its default), the rest off
        loaded.set_checked(QStringLiteral("ext:.part"), true);
        loaded.set_checked(QStringLiteral("ext:.temp"), false);
        loaded.custom = QStringLiteral(".Log");
        std::optional<JunkScanOptions> saved;
        JunkOptionsDialog dialog(loaded, {[&](const JunkScanOptions &o) { saved = o; }, {}});
        QVERIFY(dialog.rule_checkbox(QStringLiteral("ext:.tmp"))->isChecked());
        QVERIFY(!dialog.rule_checkbox(QStringLiteral("ext:.temp"))->isChecked());
        QVERIFY(dialog.rule_checkbox(QStringLiteral("ext:.part"))->isChecked());
        QCOMPARE(dialog.custom_edit()->text(), QStringLiteral(".Log"));
        QCOMPARE(dialog.find_button()->property("buttonTier").toString(), QStringLiteral("highlight"));
        dialog.custom_edit()->setText(QStringLiteral("  *.BAK,  Thumbs.db  "));
        dialog.find_button()->click();
        QVERIFY(saved);
        // Blanks at both ends are gone, while the capitals and the two blanks after the comma are
        // kept as typed.
        QCOMPARE(saved->custom, QStringLiteral("*.BAK,  Thumbs.db"));
        // The saved choice has an entry for each default rule, also for those that the loaded one
        // lacked, such as .tmp.
        QCOMPARE(saved->checked.size(), JUNK_SCAN_DEFAULT_RULES().size());
        QCOMPARE(saved->checked_value(QStringLiteral("ext:.part")), std::optional<bool>(true));
    }

    void dialog_cancel_changes_nothing()
    {
        int saves = 0;
        // Set up before the call below, which does not return until the dialog closes. Unticking a
        // rule first gives the cancel a changed choice to throw away.
        when_dialog_opens([](JunkOptionsDialog *dialog) {
            dialog->rule_checkbox(QStringLiteral("ext:.tmp"))->setChecked(false);
            dialog->cancel_button()->click();
        });
        const auto result = _show_junk_scan_options_dialog(nullptr, _default_junk_scan_options(),
                                                           {[&](const JunkScanOptions &) { ++saves; }, {}});
        QVERIFY(!result);
        QCOMPARE(saves, 0);
    }

    void scan_command_end_to_end()
    {
        make_library();
        SettingsStore store;
        Operations ops;
        QTextEdit log_box;
        ops.set_status_widgets(&log_box, nullptr, nullptr, nullptr);
        QString root = m_lib;
        // The blanks around the root are deliberate: the expected paths and the error text further
        // down have none, so the command has to trim the folder before using it.
        WindowContext context{nullptr, &store, ops.signals(), &ops, [&] { return "  " + root + " "; }};
        JunkCleanup junk(context, folder_walk_source());
        // The scan reports through the shared signals object, and JunkCleanup gets its result by
        // this connection, which the test has to make itself.
        connect(ops.signals(), &UISignals::junk_done, &junk, &JunkCleanup::_on_junk_done);
        QSignalSpy results(&junk, &JunkCleanup::junk_results_ready);

        when_dialog_opens([](JunkOptionsDialog *dialog) {
            dialog->rule_checkbox(QStringLiteral("wild:.trash*"))->setChecked(false);
            dialog->find_button()->click();
        });
        junk.scan_junk_files();
        QTRY_COMPARE(results.size(), 1);
        // The .TEMP file matches the .temp rule in spite of its capitals. No .trash name may
        // appear, since that rule was unticked in the dialog.
        const QStringList expected = lib({".recycled.txt", "a.tmp", "sub/d.TEMP"});
        QCOMPARE(junk.junk_hits(), expected);
        QCOMPARE(results.at(0).at(0).toStringList(), expected);
        QVERIFY(log_box.toPlainText().contains(QStringLiteral("Junk finder: 3 probable junk files.")));
        // The choice was saved before the scan ran, and the next run's rules follow it.
        QVERIFY(store.settings()["junk_scan_options"]["checked"]["wild:.trash*"] == false);
        QCOMPARE(junk.current_junk_rules().wildcards, QStringList{".recycled*"});
        // The result signal can come before the operation is closed, so the test waits here to
        // give the next command an idle runner.
        QTRY_VERIFY(!ops.any_operation());

        // A folder that does not exist: the error box, and no dialog.
        root = m_home->filePath(QStringLiteral("gone"));
        // Answers and records the error box, which would otherwise block the call below.
        ModalResponder responder;
        junk.scan_junk_files();
        QCOMPARE(responder.titles, QStringList{"Invalid folder"});
        QCOMPARE(responder.texts, QStringList{"The library folder no longer exists:\n" + root
                                              + "\n\nChoose a valid scan root first."});
        QVERIFY(!ops.any_operation());
    }
};

TIDYFOLD_TEST_CLASS(JunkCleanupTest);
#include "test_junk_cleanup.moc"
