/*
 * Drives a built Organizer tab through its own widgets and checks what the user would see, what is
 * stored in the rule rows and what ends up on disk. Each test makes its own Tab, which wires a
 * DateOrganizer to an operations object, a date picker helper and a folder dialog that answers
 * from a queue. Dates are chosen through the picker helper, whose signal brings the Move button up
 * to date, while a registered run reaches the controls through the contextual sync. The last test
 * performs a real move in a temporary library and follows it through the done signal, the message
 * box, the dashboard line and the log.
 */
#include "catalog/scan_catalog.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "support/modal_responder.h"
#include "support/test_main.h"
#include "ui/common/date_picker_popups.h"
#include "ui/organizer/organizer_tab.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tidyfold;
using tidyfold::testing::ModalResponder;

namespace {

// Base day of the tests; other days are counted from it, so addDays(3) is 17 March.
const QDate MARCH_14(2024, 3, 14);

// A built Organizer tab over a library in a temporary folder.
struct Tab {
    // Members are initialised from top to bottom: library needs dir, and root_text needs library.
    // They are destroyed in reverse, so the organizer goes before the page, operations and pickers
    // it was given.
    QTemporaryDir dir;
    QString library = dir.path() + "/library";
    QString root_text = library;
    QWidget window;
    QWidget page;
    Operations ops;
    DatePickerPopups pickers;
    std::shared_ptr<ScanCatalog> catalog = std::make_shared<ScanCatalog>();
    // An empty queue, or an empty string in it, stands for a cancelled dialog. Queue the answers
    // before the click that uses them.
    QStringList chosen;        // answers of the folder dialog, in turn
    QStringList dialog_starts;
    QString dashboard_line;
    int usage_refreshes = 0;
    std::unique_ptr<DateOrganizer> organizer;

    Tab()
    {
        // Creates the library as well as the two nested folders, since mkpath makes missing
        // parents.
        QDir().mkpath(library + "/Existing/Deeper");
        FeatureContext ctx;
        ctx.window = &window;
        ctx.signals = ops.signals();
        ctx.ops = &ops;
        // A callback rather than a copied path, so a test can change root_text after the tab is
        // built and the next check sees the new library.
        ctx.library_root = [this] { return root_text; };
        ctx.catalog = catalog;
        ctx.date_pickers = &pickers;
        ctx.set_dashboard_result_line = [this](const QString &line) { dashboard_line = line; };
        DateOrganizerHooks hooks;
        // Replaces the real folder dialog, which would block the test, and notes the start folder
        // so tests can check where browsing would have opened.
        hooks.choose_folder = [this](QWidget *, const QString &, const QString &start) {
            dialog_starts << start;
            return chosen.isEmpty() ? QString() : chosen.takeFirst();
        };
        organizer = std::make_unique<DateOrganizer>(ctx, hooks);
        QObject::connect(organizer.get(), &DateOrganizer::filesOrganized, [this] { ++usage_refreshes; });
        // This link lets a picked date change the Move button at once. Clearing a date does not
        // pass through it, so a test that clears one calls the sync itself.
        QObject::connect(&pickers, &DatePickerPopups::datePicked,
                         [this] { organizer->_sync_organizer_move_button(); });
        // Registers the tab with the operations object: _sync_contextual_action_states() then
        // reaches sync_enabled_states(), which switches the controls off during a run.
        ops.add_contextual_sync([this] { organizer->sync_enabled_states(); });
        organizer->build_tab(&page);
        organizer->connect_signals();
    }

    // Looks the row up by its position at the time of the call, so the same index can mean another
    // row after an add or remove. Keep the returned pointer to follow one row. A bad index throws
    // through at().
    OrganizerRuleRowPtr row(int i) const { return organizer->organizer_rule_rows.at(size_t(i)); }
    // Takes the popup's path instead of setDate(), because a date counts for a rule only when the
    // field is also marked as picked.
    void pick(QDateEdit *edit, const QDate &date) { pickers._select_date_from_popup(edit, edit->calendarWidget(), date); }
    // Index 1 is the range mode and index 0 the single day.
    void set_range(const OrganizerRuleRowPtr &r) { r->mode_combo->setCurrentIndex(1); }
    bool move_enabled() const { return organizer->organizer_move_btn->isEnabled(); }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name. No Tab is shared, so tests do not depend on their order.
class OrganizerTabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fresh_tab()
    {
        Tab t;
        QCOMPARE(t.organizer->organizer_rule_rows.size(), size_t(ORGANIZER_INITIAL_ROWS));
        QCOMPARE(t.organizer->organizer_rules_layout->count(), ORGANIZER_INITIAL_ROWS);
        QVERIFY(!t.move_enabled());
        // A new tab has rows but no complete rule, so there is nothing to move and no media
        // browser to show.
        QVERIFY(!t.organizer->shows_media_browser());
        QCOMPARE(t.organizer->tab_key(), "organizer");
        const auto r = t.row(0);
        QCOMPARE(DateOrganizer::_organizer_rule_date_mode(r.get()), "single");
        // The page is never shown, so isVisible() would be false for both wrappers. isHidden()
        // tells which one the mode has switched off.
        QVERIFY(!r->single_wrap->isHidden());
        QVERIFY(r->range_wrap->isHidden());
        QCOMPARE(r->single_edit->text().trimmed(), "");
        QVERIFY(!DateOrganizer::_organizer_date_is_selected(r->single_edit));
        QVERIFY(r->remove_btn->isEnabled());
    }

    void rows_are_added_after_their_own_and_the_last_stays()
    {
        Tab t;
        const auto third = t.row(2);
        // The start is five rows, so this makes six, and the new row lands at index 3, right after
        // the one whose button was clicked. List and layout must agree on that place.
        third->add_btn->click();
        QCOMPARE(t.organizer->organizer_rule_rows.size(), size_t(6));
        const auto fourth = t.row(3);
        QVERIFY(fourth != third);
        QCOMPARE(t.organizer->organizer_rules_layout->indexOf(fourth->widget), 3);
        t.row(5)->add_btn->click();
        QCOMPARE(t.organizer->organizer_rules_layout->indexOf(t.row(6)->widget), 6);
        // Seven rows are left here, so six clicks on the first one bring the list down to a single
        // row.
        while (t.organizer->organizer_rule_rows.size() > 1)
            t.row(0)->remove_btn->click();
        const auto last = t.row(0);
        QVERIFY(!last->remove_btn->isEnabled());
        QVERIFY(last->remove_btn->styleSheet().contains("transparent"));
        // Calls the removal directly, past the disabled button: the method itself must also refuse
        // to drop the last row.
        t.organizer->_remove_organizer_rule_row(last);
        QCOMPARE(t.organizer->organizer_rule_rows.size(), size_t(1));
        // With a second row present the first can be removed again, so its button is enabled and
        // loses the transparent style.
        last->add_btn->click();
        QVERIFY(last->remove_btn->isEnabled());
        QCOMPARE(last->remove_btn->styleSheet(), "");
    }

    void empty_capable_pickers()
    {
        Tab t;
        QDateEdit *edit = t.row(0)->single_edit;
        QSignalSpy changes(edit, &QDateEdit::dateChanged);
        t.pick(edit, MARCH_14);
        QCOMPARE(edit->text(), "14 Mar 2024");
        QVERIFY(DateOrganizer::_organizer_date_is_selected(edit));
        // 1 January 1900 is the date that stands for empty. Picking it takes the picked mark away
        // and blanks the text, just as if nothing had been chosen.
        t.pick(edit, QDate(1900, 1, 1));
        QCOMPARE(edit->text().trimmed(), "");
        QVERIFY(!DateOrganizer::_organizer_date_is_selected(edit));
        t.pick(edit, MARCH_14);
        // The picks above raised dateChanged themselves, so the spy is emptied to count only what
        // the clearing raises.
        changes.clear();
        // Clearing resets the date and the mark without raising dateChanged, so code that listens
        // for that signal is not told and has to be synced by the caller.
        DateOrganizer::_clear_organizer_date_picker(edit);
        QCOMPARE(changes.size(), 0);
        QVERIFY(!DateOrganizer::_organizer_date_is_selected(edit));
        QCOMPARE(edit->date(), QDate(1900, 1, 1));
        edit->setDate(QDate(1800, 1, 1));
        QCOMPARE(edit->date(), QDate(1900, 1, 1));  // never below the empty date

        // A plain field with the picked mark counts whatever its date, and clearing leaves it.
        QDateEdit plain(QDate(2001, 2, 3));
        // The mark decides, not the date. This field is not one of the tab's empty-capable
        // pickers, so the clearing below leaves its mark in place.
        plain.setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, true);
        QVERIFY(DateOrganizer::_organizer_date_is_selected(&plain));
        DateOrganizer::_clear_organizer_date_picker(&plain);
        QVERIFY(DateOrganizer::_organizer_date_is_selected(&plain));
        // A null field is accepted and counts as not picked.
        QVERIFY(!DateOrganizer::_organizer_date_is_selected(nullptr));
    }

    void range_ends_stay_ordered()
    {
        Tab t;
        const auto r = t.row(0);
        t.set_range(r);
        QVERIFY(r->single_wrap->isHidden());
        QVERIFY(!r->range_wrap->isHidden());
        // Only the start picked: the end follows on screen but is not picked.
        t.pick(r->start_edit, MARCH_14);
        // The end still held the empty date of 1900, which lies before the new start, so it was
        // moved along. A range needs both ends picked, so the rule has no date yet.
        QCOMPARE(r->end_edit->date(), MARCH_14);
        QVERIFY(!DateOrganizer::_organizer_date_is_selected(r->end_edit));
        QVERIFY(!t.organizer->_organizer_rule_has_selected_date(r.get()));
        // The end is now 19 March. The next pick puts the start on 23 March and drags the end
        // there, and the end keeps its picked mark.
        t.pick(r->end_edit, MARCH_14.addDays(5));
        t.pick(r->start_edit, MARCH_14.addDays(9));  // later than the end: the end moves
        QCOMPARE(r->end_edit->date(), MARCH_14.addDays(9));
        QVERIFY(DateOrganizer::_organizer_date_is_selected(r->end_edit));
        t.pick(r->end_edit, MARCH_14);  // earlier than the start: the start moves
        QCOMPARE(r->start_edit->date(), MARCH_14);
        // Both ends on 14 March is a valid range of one day and stays a range, not a single day.
        QCOMPARE(t.organizer->_organizer_rule_date_filter_spec(r.get()), DateFilterSpec::range(MARCH_14, MARCH_14));
        // Back to one day and to a range again: every date is kept.
        t.pick(r->single_edit, MARCH_14.addDays(1));
        // The single day was picked while its field was hidden. Switching the mode only chooses
        // which fields are read, so 15 March applies now and the range returns afterwards.
        r->mode_combo->setCurrentIndex(0);
        QCOMPARE(t.organizer->_organizer_rule_date_filter_spec(r.get()), DateFilterSpec::single(MARCH_14.addDays(1)));
        t.set_range(r);
        QCOMPARE(r->start_edit->date(), MARCH_14);
    }

    void filter_of_a_range_given_backwards()
    {
        Tab t;
        const auto r = t.row(0);
        t.set_range(r);
        {
            // Set without the ordering slots, as a picker moved elsewhere would hold them.
            const QSignalBlocker a(r->start_edit), b(r->end_edit);
            // Start 17 March, end 14 March: an order that the slots would have corrected at once,
            // so the signals are blocked while it is set.
            r->start_edit->setDate(MARCH_14.addDays(3));
            r->end_edit->setDate(MARCH_14);
        }
        // Setting dates directly bypasses the popup, so the marks are added by hand; a range
        // without both marks does not count as dated.
        r->start_edit->setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, true);
        r->end_edit->setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, true);
        // The filter puts the ends in order itself, giving 14 to 17 March, and so does not rely on
        // the slots having run.
        QCOMPARE(t.organizer->_organizer_rule_date_filter_spec(r.get()),
                 DateFilterSpec::range(MARCH_14, MARCH_14.addDays(3)));
        QCOMPARE(_organizer_date_filter_summary_from_spec(t.organizer->_organizer_rule_date_filter_spec(r.get())),
                 "File date: 2024-03-14 to 2024-03-17");
        // A row with nothing picked gives the filter that lets any date through.
        QCOMPARE(t.organizer->_organizer_rule_date_filter_spec(t.row(1).get()), DateFilterSpec::any());
    }

    void has_target_data()
    {
        // The temporary folder is not known while the table is filled, so {lib} marks its place
        // and has_target() puts the real path in.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("browsed");
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("target");
        QTest::newRow("typed name") << "Trip" << "" << "{lib}" << true;
        // Nothing usable as a folder name is left in this text, so it does not count as a target
        // although the field is not empty.
        QTest::newRow("typed junk") << " ..:? " << "" << "{lib}" << false;
        // A typed name counts without a library, whereas a browsed folder, as in the last entry,
        // has to be checked against one.
        QTest::newRow("typed without a library") << "Trip" << "" << "" << true;
        QTest::newRow("browsed") << "Existing" << "{lib}/Existing" << "{lib}" << true;
        QTest::newRow("browsed gone") << "Gone" << "{lib}/Gone" << "{lib}" << false;
        // Existing/.. is the library itself once the path is resolved, so comparing the plain text
        // would miss it.
        QTest::newRow("browsed library itself") << "library" << "{lib}/Existing/.." << "{lib}" << false;
        QTest::newRow("browsed outside the new library") << "Deeper" << "{lib}/Existing/Deeper" << "{lib}/Other"
                                                         << false;
        QTest::newRow("browsed without a library") << "Existing" << "{lib}/Existing" << "" << false;
    }
    void has_target()
    {
        QFETCH(QString, typed);
        QFETCH(QString, browsed);
        QFETCH(QString, library);
        QFETCH(bool, target);
        Tab t;
        // Lets the "outside the new library" entry point at a library that exists, so the target
        // is refused for its place and not for a missing root.
        QDir().mkpath(t.library + "/Other");
        const auto r = t.row(0);
        r->folder_edit->setText(typed);
        if (!browsed.isEmpty())
            r->selected_folder_path = QString(browsed).replace("{lib}", t.library);
        // QString::replace() edits the string in place, hence the copy. An empty library column
        // stays empty and means that none is set.
        t.root_text = QString(library).replace("{lib}", t.library);
        QCOMPARE(t.organizer->_organizer_rule_has_target(r.get()), target);
    }

    void move_button_follows_complete_rows_and_the_run()
    {
        Tab t;
        const auto r = t.row(2);
        r->folder_edit->setText("Trip");
        QVERIFY(!t.move_enabled());
        t.pick(r->single_edit, MARCH_14);
        QVERIFY(t.move_enabled());  // with an empty "Create in:" box too
        // The clearing is silent, so the button changes only with the explicit sync on the next
        // step.
        DateOrganizer::_clear_organizer_date_picker(r->single_edit);
        t.organizer->_sync_organizer_move_button();
        QVERIFY(!t.move_enabled());
        t.pick(r->single_edit, MARCH_14);

        // While a run is registered, the button and the tab's controls are off.
        auto [cancel, id] = t.ops._start_operation("organizer", "Organizer", false);
        // The id is dereferenced when the operation is finished, so the test has to stop here if
        // none was given.
        QVERIFY(id);
        t.ops._sync_contextual_action_states();
        QVERIFY(!t.move_enabled());
        QVERIFY(!t.organizer->organizer_rules_scroll->isEnabled());
        QVERIFY(!t.organizer->organizer_reset_all_btn->isEnabled());
        QVERIFY(!t.organizer->organizer_browse_parent_btn->isEnabled());
        // Finishing takes the id from the start. The sync after it brings the controls back, and
        // the button is on again because row 3 is still complete.
        t.ops._finish_operation("organizer", *id);
        t.ops._sync_contextual_action_states();
        QVERIFY(t.move_enabled());
        QVERIFY(t.organizer->organizer_rules_scroll->isEnabled());
    }

    void browse_for_a_target()
    {
        Tab t;
        // Answers message boxes and keeps their titles and texts in order. It has to exist before
        // the first box opens, or that box would block the test.
        ModalResponder boxes;
        const auto r = t.row(0);
        const QString existing = t.library + "/Existing/Deeper";
        t.chosen << existing;
        r->browse_btn->click();
        // The field shows just the folder's name, while the tooltip and selected_folder_path hold
        // the full path.
        QCOMPARE(r->folder_edit->text(), "Deeper");
        QCOMPARE(r->folder_edit->toolTip(), existing);
        QCOMPARE(r->selected_folder_path, std::optional<QString>(existing));
        QCOMPARE(t.dialog_starts.last(), t.library);  // "Create in:" is empty: the library

        t.chosen << "";  // cancelled: starts in the last choice, changes nothing
        r->browse_btn->click();
        QCOMPARE(t.dialog_starts.last(), existing);
        QCOMPARE(r->selected_folder_path, std::optional<QString>(existing));

        // One answer for each click: the first is the parent of the library and lies outside it,
        // the second is the library itself, which a row cannot use as its target.
        t.chosen << t.dir.path() << t.library;
        r->browse_btn->click();
        r->browse_btn->click();
        QCOMPARE(boxes.titles, (QStringList{"Outside library", "Invalid target"}));
        QCOMPARE(r->selected_folder_path, std::optional<QString>(existing));

        // Unlike setText(), insert() also emits textEdited, as a key press would. The name becomes
        // "Deeperx" and no longer matches the browsed folder.
        r->folder_edit->insert("x");  // typing drops the browsed folder
        QVERIFY(!r->selected_folder_path);
        QCOMPARE(r->folder_edit->toolTip(), "Type a new folder name, or use Browse to select an existing folder.");

        // The library folder does not exist now, which browsing reports with a box.
        t.root_text = t.library + "/Gone";
        r->browse_btn->click();
        QCOMPARE(boxes.titles.last(), "Invalid folder");
    }

    void create_in_folder()
    {
        Tab t;
        ModalResponder boxes;
        t.chosen << t.library << t.dir.path();
        t.organizer->organizer_browse_parent_btn->click();
        QCOMPARE(t.organizer->organizer_parent_edit->text(), t.library);  // the library itself is fine
        t.organizer->organizer_parent_edit->setText(t.library + "/Existing");
        t.organizer->organizer_browse_parent_btn->click();
        // A refused folder leaves the text that was there. Both dialogs opened at the library,
        // although the box named Existing the second time.
        QCOMPARE(boxes.titles, QStringList{"Outside library"});
        QCOMPARE(t.organizer->organizer_parent_edit->text(), t.library + "/Existing");
        QCOMPARE(t.dialog_starts, (QStringList{t.library, t.library}));
        // A change of library overwrites the "Create in:" text with the new root.
        t.organizer->library_root_changed(t.library);
        QCOMPARE(t.organizer->organizer_parent_edit->text(), t.library);
    }

    void reset_all_clears_rows_and_keeps_their_modes()
    {
        Tab t;
        t.organizer->organizer_parent_edit->setText(t.library);
        for (int i = 0; i < ORGANIZER_INITIAL_ROWS; ++i) {
            const auto r = t.row(i);
            // Rows 2 and 4 become ranges. All three dates are picked in every row whatever its
            // mode, so the reset is also checked on hidden fields.
            if (i % 2)
                t.set_range(r);
            r->folder_edit->setText("T" + QString::number(i));
            t.pick(r->single_edit, MARCH_14);
            t.pick(r->end_edit, MARCH_14.addDays(2));
            t.pick(r->start_edit, MARCH_14.addDays(1));
        }
        // Set directly to stand for a browsed folder; the reset has to drop it together with the
        // text.
        t.row(0)->selected_folder_path = t.library + "/Existing";
        QVERIFY(t.move_enabled());
        t.organizer->organizer_reset_all_btn->click();
        QVERIFY(!t.move_enabled());
        QCOMPARE(t.organizer->organizer_parent_edit->text(), "");
        QCOMPARE(t.organizer->organizer_rule_rows.size(), size_t(ORGANIZER_INITIAL_ROWS));
        for (int i = 0; i < ORGANIZER_INITIAL_ROWS; ++i) {
            const auto r = t.row(i);
            QCOMPARE(DateOrganizer::_organizer_rule_date_mode(r.get()), i % 2 ? "range" : "single");
            QCOMPARE(r->folder_edit->text(), "");
            QVERIFY(!r->selected_folder_path);
            QVERIFY(!DateOrganizer::_organizer_date_is_selected(r->start_edit));
            QCOMPARE(r->start_edit->date(), QDate(1900, 1, 1));
            QCOMPARE(r->end_edit->date(), QDate(1900, 1, 1));
        }
    }

    void move_files_runs_the_rows()
    {
        Tab t;
        ModalResponder boxes;
        // Writes an empty file and sets its access and modification times to noon local time, well
        // away from the change of day. The folder has to exist already.
        auto add = [&](const QString &relative, const QDate &day) {
            const QString path = t.library + "/" + relative;
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.close();
            const qint64 secs = QDateTime(day, QTime(12, 0)).toSecsSinceEpoch();
            const struct timespec times[2] = {{secs, 0}, {secs, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        };
        add("a.txt", MARCH_14);
        add("Existing/b.txt", MARCH_14.addDays(3));
        add("c.txt", QDate(2020, 1, 1));

        // A row with a date and no folder refuses the run, naming its row.
        t.pick(t.row(1)->single_edit, MARCH_14);
        t.row(2)->folder_edit->setText("Day");
        t.pick(t.row(2)->single_edit, MARCH_14);
        t.organizer->organize_files_by_date();
        QCOMPARE(boxes.titles, QStringList{"Folder name required"});
        // The message counts rows from 1, so index 1 is row 2. Row 3 is complete, yet one
        // half-filled row stops the whole run.
        QCOMPARE(boxes.texts, QStringList{"Enter an existing or new target folder name for row 2."});

        // Without its date the row is blank again and is skipped, which is why the result speaks
        // of 2 rows, numbered 3 and 4.
        DateOrganizer::_clear_organizer_date_picker(t.row(1)->single_edit);
        const auto week = t.row(3);
        t.set_range(week);
        week->folder_edit->setText("Week");
        t.pick(week->start_edit, MARCH_14);
        t.pick(week->end_edit, MARCH_14.addDays(6));
        // Fills the catalog first, so that the empty stored root after the run shows that moving
        // files discards the old scan.
        QVERIFY(t.catalog->_ensure_scan_catalog(t.library));
        // Both spies are attached before the click, since a signal raised earlier than its spy
        // would be lost.
        QSignalSpy done(t.ops.signals(), &UISignals::organizer_done);
        QSignalSpy logs(t.ops.signals(), &UISignals::log);
        t.organizer->organizer_move_btn->click();
        QVERIFY(done.wait(10000));
        QTRY_COMPARE(boxes.titles.size(), 2);
        QCOMPARE(boxes.titles.last(), "Organizer Complete");
        // a.txt fits both rows, 14 March and 14 to 20 March. The earlier row takes it, so Week
        // receives only b.txt, and c.txt from 2020 stays where it was.
        QVERIFY(QFile::exists(t.library + "/Day/a.txt"));
        QVERIFY(QFile::exists(t.library + "/Week/b.txt"));
        QVERIFY(QFile::exists(t.library + "/c.txt"));
        QVERIFY(boxes.texts.last().startsWith("2 Organizer row(s)\nRow 3: moved 1 -> " + t.library + "/Day (File date: 2024-03-14)\n"
                                              "Row 4: moved 1 -> " + t.library + "/Week (File date: 2024-03-14 to 2024-03-20)\n"));
        // The library holds three files, so scanned: 5 is a sum over the rows and not a count of
        // different files.
        QVERIFY(t.dashboard_line.startsWith("Results: organized | 2 Organizer row(s) | scanned: 5 | matched: 2 | moved: 2"));
        QVERIFY(t.catalog->stored_root().isEmpty());
        QTRY_COMPARE(t.usage_refreshes, 1);
        bool logged = false;
        // The dashboard line also has to reach the log, with the colour as its second argument.
        for (const auto &args : logs)
            logged = logged || (args.at(0).toString() == t.dashboard_line && args.at(1).toString() == "#2E7D32");
        QVERIFY(logged);
        // The rows stay as they were, for another run.
        QCOMPARE(t.row(2)->folder_edit->text(), "Day");
        QTRY_VERIFY(t.move_enabled());
    }
};

TIDYFOLD_TEST_CLASS(OrganizerTabTest);
#include "test_organizer_tab.moc"
