/*
 * Checks the decisions made before and after an Organizer run, without running the worker: which
 * paths and names are acceptable, which dates a filter takes, how the user's rows become a plan or
 * a refusal, and how a result is put into words. Most checks are tables: a slot ending in _data
 * fills the rows, and QTest calls the slot of the same name once for each. Where the disk matters,
 * each call builds its own OrganizerFixture, so no case sees another's files.
 */
#include "organizer_fixture.h"
#include "organizer/organizer_done_texts.h"
#include "organizer/organizer_paths.h"
#include "organizer/unique_copy_path.h"
#include "support/test_main.h"

#include <QTest>

using namespace tidyfold;
using tidyfold::testing::OrganizerFixture;

// QTest keeps column values as QVariant, so the list type has to be known to the meta-type system
// before refusals_data() can use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(QList<tidyfold::OrganizerRowInput>)

namespace {

// A dated row gets the single day 2024-03-14 and an undated one the Any filter, so the flag and
// the filter cannot disagree unless a test changes one of them afterwards.
OrganizerRowInput row(const QString &name, bool dated, const QString &browsed = {})
{
    OrganizerRowInput r;
    r.folder_text = name;
    r.selected_folder_path = browsed;
    r.has_selected_date = dated;
    r.filter_spec = dated ? DateFilterSpec::single(QDate(2024, 3, 14)) : DateFilterSpec::any();
    return r;
}

// A row with no name, no date and no browsed folder. The plan passes over it, but it still takes
// up a row number.
const OrganizerRowInput untouched = row({}, false);

}  // namespace

class OrganizerPathsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Containment goes by whole path components: /Library/x begins with the letters of /Lib but is
    // not below it. Dot-dot is resolved first, so /Lib/../Other/x is judged as /Other/x. A folder
    // counts as inside itself, which is why the plan needs a separate refusal for the library
    // folder as a target.
    void path_is_inside_data()
    {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("inside");
        QTest::newRow("file below") << "/Lib/Sub/a.jpg" << "/Lib" << true;
        QTest::newRow("itself") << "/Lib" << "/Lib" << true;
        QTest::newRow("trailing separator") << "/Lib/" << "/Lib" << true;
        QTest::newRow("longer sibling") << "/Library/x" << "/Lib" << false;
        QTest::newRow("dot-dot inside") << "/Lib/sub/../x" << "/Lib" << true;
        QTest::newRow("dot-dot out") << "/Lib/../Other/x" << "/Lib" << false;
        QTest::newRow("letter case") << "/Lib/trips" << "/Lib/Trips" << false;
        QTest::newRow("parent in child") << "/Lib" << "/Lib/Sub" << false;
        QTest::newRow("empty") << "" << "/Lib" << false;
    }
    void path_is_inside()
    {
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QFETCH(bool, inside);
        QCOMPARE(_path_is_inside(child, parent), inside);
    }

    // Forbidden characters become spaces and runs of whitespace shrink to one: "Trip: Rome/2024"
    // has two spaces after "Trip" once the colon is replaced, and ends as "Trip Rome 2024". Dots
    // and spaces go from both ends only, in any mixture. A name with nothing left comes out empty,
    // which the plan treats as no name.
    void sanitize_folder_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("forbidden") << "Trip: Rome/2024" << "Trip Rome 2024";
        QTest::newRow("dots around") << "..Holiday.." << "Holiday";
        QTest::newRow("only junk") << " . ?*:. " << "";
        QTest::newRow("whitespace runs") << "a\t\n  b\u2003c" << "a b c";
        QTest::newRow("dots and spaces mixed") << ". .a b. . " << "a b";
        QTest::newRow("inner dots kept") << "v1.2 final" << "v1.2 final";
    }
    void sanitize_folder_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(_sanitize_folder_name(name), clean);
    }

    // Numbering starts at 2 and goes in front of the last dot, so a.tar.gz becomes "a.tar (2).gz".
    // A leading dot does not start an extension. In the "existing" column a trailing slash asks
    // for a folder instead of a file, since a folder takes up a name just as well.
    void unique_copy_path_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << "a.jpg" << "a.jpg";
        QTest::newRow("taken twice") << QStringList{"a.jpg", "a (2).jpg"} << "a.jpg" << "a (3).jpg";
        QTest::newRow("no extension") << QStringList{"notes"} << "notes" << "notes (2)";
        QTest::newRow("last dot") << QStringList{"a.tar.gz"} << "a.tar.gz" << "a.tar (2).gz";
        QTest::newRow("leading dot") << QStringList{".profile"} << ".profile" << ".profile (2)";
        QTest::newRow("folder takes the name") << QStringList{"clip.mp4/"} << "clip.mp4" << "clip (2).mp4";
    }
    void unique_copy_path()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        OrganizerFixture fx;
        const QString target = fx.folder("T");
        for (const QString &e : existing) {
            if (e.endsWith(QLatin1Char('/')))
                fx.folder("T/" + e.chopped(1));
            else
                fx.add("T/" + e);
        }
        // The source path does not have to exist: only its file name is used, and the search for a
        // free name looks in the target folder.
        QCOMPARE(_resolve_unique_copy_path(target, "/elsewhere/" + name), target + "/" + expected);
    }

    // An existence test that follows links reports a dangling link as missing. The name would then
    // seem free although the directory entry is there, so the link itself has to count.
    void dangling_link_is_a_taken_name()
    {
        OrganizerFixture fx;
        const QString target = fx.folder("T");
        QVERIFY(QFile::link(fx.dir.path() + "/gone", target + "/a.jpg"));
        QCOMPARE(_resolve_unique_copy_path(target, "/x/a.jpg"), target + "/a (2).jpg");
    }

    // The expected values fit 10 + 85 * scanned / total, with halves rounded to the even number
    // and the result held at 95. One of two gives 52.5 and so 52; one of 100 gives 10.85 and so
    // 11; three of two would give 138. A zero total must yield 10 and not divide.
    void progress_percent_data()
    {
        QTest::addColumn<qint64>("scanned");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("half to even down") << qint64(1) << qint64(2) << 52;
        QTest::newRow("first of 100") << qint64(1) << qint64(100) << 11;
        QTest::newRow("50 of 100") << qint64(50) << qint64(100) << 52;
        QTest::newRow("all") << qint64(100) << qint64(100) << 95;
        QTest::newRow("none") << qint64(0) << qint64(100) << 10;
        QTest::newRow("half to even up") << qint64(3) << qint64(2) << 95;  // held at 95
        QTest::newRow("zero total") << qint64(0) << qint64(0) << 10;
    }
    void progress_percent()
    {
        QFETCH(qint64, scanned);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(_organizer_progress_percent(scanned, total), percent);
    }
};

// The filter and the memo get their dates through a callable, so these tests can count the reads
// or withhold a date without preparing photos.
class DateFilterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both ends of a range belong to it, and ends given in the wrong order still work. With both
    // ends set, the days between them match even under the mode "single". A filter with no ends
    // takes the file, while a file without a date fails a filter that has one.
    void matches_data()
    {
        QTest::addColumn<DateFilterSpec>("spec");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("matches");
        const QDate d(2024, 3, 14);
        QTest::newRow("single same") << DateFilterSpec::single(d) << d << true;
        QTest::newRow("single next day") << DateFilterSpec::single(d) << d.addDays(1) << false;
        QTest::newRow("range first day") << DateFilterSpec::range(d, d.addDays(3)) << d << true;
        QTest::newRow("range last day") << DateFilterSpec::range(d, d.addDays(3)) << d.addDays(3) << true;
        QTest::newRow("range after") << DateFilterSpec::range(d, d.addDays(3)) << d.addDays(4) << false;
        QTest::newRow("range given backwards") << DateFilterSpec::range(d.addDays(3), d) << d.addDays(1) << true;
        QTest::newRow("no date") << DateFilterSpec::single(d) << QDate() << false;
        QTest::newRow("start only")
            << DateFilterSpec{QStringLiteral("range"), d, std::nullopt} << d << true;
        QTest::newRow("both ends whatever the mode")
            << DateFilterSpec{QStringLiteral("single"), d, d.addDays(5)} << d.addDays(2) << true;
        QTest::newRow("no ends") << DateFilterSpec{QStringLiteral("single"), std::nullopt, std::nullopt} << d << true;
    }
    void matches()
    {
        QFETCH(DateFilterSpec, spec);
        QFETCH(QDate, day);
        QFETCH(bool, matches);
        // The table marks a missing date with an invalid QDate; the lookup has to turn it into
        // nullopt, the form in which the filter expects to hear that there is no date.
        auto lookup = [day](const QString &) -> std::optional<QDate> {
            return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
        };
        QCOMPARE(_path_matches_date_filter("/x/a.jpg", spec, lookup), matches);
    }

    // The mode is recognised whatever its letter case, and the answer comes before the lookup is
    // called. Otherwise a row for any date would cost a date read per file.
    void any_never_reads_the_date()
    {
        int reads = 0;
        auto lookup = [&](const QString &) -> std::optional<QDate> { ++reads; return QDate(2020, 1, 1); };
        QVERIFY(_path_matches_date_filter("/x", DateFilterSpec{QStringLiteral("ANY"), std::nullopt, std::nullopt}, lookup));
        QCOMPARE(reads, 0);
    }

    // The range starts 27 days after 4 March, on 31 March, and ends on the 4th, so the summary has
    // to put the two days in order. A range lacking its end and a mode it does not know are both
    // summed up as "Any".
    void summary_data()
    {
        QTest::addColumn<DateFilterSpec>("spec");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("summary");
        const QDate d(2024, 3, 4);
        QTest::newRow("single") << DateFilterSpec::single(d) << FILE_DATE_SUMMARY_PREFIX << "File date: 2024-03-04";
        QTest::newRow("range") << DateFilterSpec::range(d.addDays(27), d) << PHOTO_DATE_SUMMARY_PREFIX
                               << "Photo date: 2024-03-04 to 2024-03-31";
        QTest::newRow("any") << DateFilterSpec::any() << FILE_DATE_SUMMARY_PREFIX << "File date: Any";
        QTest::newRow("range without end") << DateFilterSpec{QStringLiteral("range"), d, std::nullopt}
                                           << FILE_DATE_SUMMARY_PREFIX << "File date: Any";
        QTest::newRow("other mode") << DateFilterSpec{QStringLiteral("week"), d, d} << FILE_DATE_SUMMARY_PREFIX
                                    << "File date: Any";
    }
    void summary()
    {
        QFETCH(DateFilterSpec, spec);
        QFETCH(QString, prefix);
        QFETCH(QString, summary);
        QCOMPARE(_date_filter_summary_from_spec(spec, prefix), summary);
    }

    // 29 February exists in 2024 but not in 2023, so the second QDate is invalid and must come
    // back as nullopt instead of being passed on.
    void qdate_to_date()
    {
        QCOMPARE(_qdate_to_date(QDate(2024, 2, 29)), std::optional<QDate>(QDate(2024, 2, 29)));
        QCOMPARE(_qdate_to_date(QDate(2023, 2, 29)), std::nullopt);
    }

    // Twenty calls for an unchanged file may cost one read. The append alters the file's size as
    // well as its time, which matters because two writes close together can carry the same time
    // stamp.
    void memo_reads_each_unchanged_file_once()
    {
        OrganizerFixture fx;
        const QString a = fx.add("a.jpg", QDate(2024, 1, 2));
        int reads = 0;
        FileDayMemo memo([&](const QString &) -> std::optional<QDate> { ++reads; return QDate(2024, 1, 2); });
        for (int i = 0; i < 20; ++i)
            QCOMPARE(memo(a), std::optional<QDate>(QDate(2024, 1, 2)));
        QCOMPARE(reads, 1);
        // A changed file is read again.
        QFile f(a);
        f.open(QIODevice::Append);
        f.write("more");
        f.close();
        memo(a);
        QCOMPARE(reads, 2);
    }
};

// Planning gives either an OrganizerRefusal or an OrganizerRunPlan and must leave the disk alone
// in both cases. The tests therefore end by checking that the folder Trip was not created.
class OrganizerRunPlanTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The temporary paths are new for each case, so the table writes {lib} and {out}, and
    // refusals() fills them in. Row numbers in the messages count from 1 and include the rows
    // passed over.
    void refusals_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QList<OrganizerRowInput>>("rows");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString lib = "{lib}";
        QTest::newRow("all untouched") << lib << "" << QList{untouched, untouched} << "Organizer rows required"
                                       << "Complete at least one Organizer row before moving files.";
        // Row 1 is untouched and skipped, row 3 is complete, so the message has to name row 2.
        // Numbering only the rows in use would call it row 1.
        QTest::newRow("first failing row named")
            << lib << "" << QList{untouched, row({}, true), row("Trip", true)} << "Folder name required"
            << "Enter an existing or new target folder name for row 2.";
        QTest::newRow("junk name with a date") << lib << "" << QList{row(" .:?. ", true)} << "Folder name required"
                                               << "Enter an existing or new target folder name for row 1.";
        // The name is cleaned before the row is judged: " .:?. " leaves nothing, and with no date
        // either the row counts as untouched. With a date, as in the case above, the same name is
        // an error.
        QTest::newRow("junk name without a date passed over")
            << lib << "" << QList{row(" .:?. ", false)} << "Organizer rows required"
            << "Complete at least one Organizer row before moving files.";
        QTest::newRow("name without date") << lib << "" << QList{row("Trip", true), row("Rome", false)}
                                           << "File date required" << "Select a file date or date range for row 2.";
        QTest::newRow("browsed folder gone") << lib << "" << QList{row("Gone", true, "{lib}/Gone")}
                                             << "Target folder unavailable"
                                             << "The existing target folder selected in row 1 is no longer available.";
        // {lib}/Existing/.. is the library folder under another spelling. Comparing the raw text
        // would miss that.
        QTest::newRow("browsed library itself")
            << lib << "" << QList{row("library", true, "{lib}/Existing/..")} << "Invalid destination"
            << "The target folder in row 1 cannot be the library folder itself.";
        QTest::newRow("browsed outside") << lib << "" << QList{row("outside", true, "{out}")} << "Invalid destination"
                                         << "The target folder in row 1 must stay inside the current library folder.";
        // Joined to the parent as it stands, ".." would lead from Existing back up to the library.
        // Cleaning strips the dots first, so the row is refused for having no name.
        QTest::newRow("name of dots") << lib << "{lib}/Existing" << QList{row("..", true)}
                                                            << "Folder name required"
                                                            << "Enter an existing or new target folder name for row 1.";
        QTest::newRow("parent gone") << lib << "{lib}/Gone" << QList{row("Trip", true)} << "Invalid destination"
                                     << "Choose where to create target folders inside the library folder.";
        QTest::newRow("parent outside") << lib << "{out}" << QList{row("Trip", true)} << "Invalid destination"
                                        << "Choose where to create target folders inside the library folder.";
        // The parent is wrong here as well, but the library is checked first, and its message is
        // the one expected.
        QTest::newRow("library gone") << "{lib}/Gone" << "{out}" << QList{row("Trip", true)} << "Invalid folder"
                                      << "Choose a valid library folder first.";
        // By its path the link lies inside the library, yet it leads to the folder outside. The
        // containment rule alone would accept it, so the plan has to look at what is on the disk.
        QTest::newRow("browsed link")
            << lib << "" << QList{row("Link", true, "{lib}/Link")} << "Invalid destination"
            << "The target folder in row 1 must be a real folder inside the library, not a symbolic link or a file: "
               "{lib}/Link";
        QTest::newRow("parent is a link") << lib << "{lib}/Link" << QList{row("Trip", true)} << "Invalid destination"
                                          << "The target folder in row 1 must be a real folder inside the library, "
                                             "not a symbolic link or a file: {lib}/Link";
    }
    void refusals()
    {
        QFETCH(QString, library);
        QFETCH(QString, parent);
        QFETCH(QList<OrganizerRowInput>, rows);
        QFETCH(QString, title);
        QFETCH(QString, text);
        OrganizerFixture fx;
        fx.folder("Existing");
        QVERIFY(QFile::link(fx.outside, fx.at("Link")));
        // Takes its string by value because replace() changes it in place; the table's text stays
        // as fetched.
        auto fill = [&](QString s) { return s.replace("{lib}", fx.root).replace("{out}", fx.outside); };
        for (OrganizerRowInput &r : rows)
            r.selected_folder_path = fill(r.selected_folder_path);
        const auto plan = _organizer_run_plan(fill(library), fill(parent), rows);
        QVERIFY(std::holds_alternative<OrganizerRefusal>(plan));
        const auto &refusal = std::get<OrganizerRefusal>(plan);
        QCOMPARE(refusal.title, title);
        QCOMPARE(refusal.text, fill(text));
        QVERIFY(!QFileInfo::exists(fx.at("Trip")));  // nothing on disk changed
    }

    // Spaces around the library path are trimmed, and an empty parent means the library itself.
    // The untouched first row yields no rule but keeps its number, so the three rules belong to
    // rows 2, 3 and 4.
    void rules_in_row_order()
    {
        OrganizerFixture fx;
        const QString existing = fx.folder("Deep/Existing");
        OrganizerRowInput range = row("Trip", true);
        range.filter_spec = DateFilterSpec::range(QDate(2024, 3, 1), QDate(2024, 3, 31));
        const auto plan = _organizer_run_plan("  " + fx.root + "  ", "",
                                              {untouched, range, row("Trip", true), row("typed name", true, existing)});
        QVERIFY(std::holds_alternative<OrganizerRunPlan>(plan));
        const auto &p = std::get<OrganizerRunPlan>(plan);
        QCOMPARE(p.library, fx.root);
        QCOMPARE(p.rules.size(), 3);
        QCOMPARE(p.rules[0].index, 2);
        QCOMPARE(p.rules[0].target, fx.at("Trip"));
        QCOMPARE(p.rules[0].filter_summary, "File date: 2024-03-01 to 2024-03-31");
        QCOMPARE(p.rules[1].target, fx.at("Trip"));  // the same target twice is fine
        QCOMPARE(p.rules[1].filter_summary, "File date: 2024-03-14");
        QCOMPARE(p.rules[2].index, 4);
        QCOMPARE(p.rules[2].target, existing);  // a browsed folder wins over the typed name
        // One entry per rule in the same order, with repeated targets kept.
        QCOMPARE(p.excluded, (QStringList{fx.at("Trip"), fx.at("Trip"), existing}));
        QVERIFY(!QFileInfo::exists(fx.at("Trip")));
    }
};

// Covers the title, the one-line result, the longer message and the log colour, all made from one
// OrganizerRunResult.
class OrganizerDoneTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts()
    {
        OrganizerRunResult r;
        r.scanned = 30;
        r.matched = 12;
        r.moved = 12;
        r.filter_summary = "10 Organizer row(s)";
        for (int i = 1; i <= 10; ++i)
            r.rule_results.push_back({i, "/lib/T" + QString::number(i), "File date: 2024-03-14", 3, 1, i == 1 ? 12 : 0,
                                      0, 0});
        OrganizerDoneTexts t = _organizer_done_texts(r);
        QCOMPARE(t.title, "Organizer Complete");
        QCOMPARE(t.result_line,
                 "Results: organized | 10 Organizer row(s) | scanned: 30 | matched: 12 | moved: 12 | skipped: 0 | errors: 0");
        QStringList lines = t.message.split('\n');
        // One line for the filter summary, eight for the first rows, one for the rows left out,
        // and five totals from Scanned to Errors: 15 in all.
        QCOMPARE(lines.size(), 1 + 8 + 1 + 5);
        QCOMPARE(lines[1], "Row 1: moved 12 -> /lib/T1 (File date: 2024-03-14)");
        QCOMPARE(lines[8], "Row 8: moved 0 -> /lib/T8 (File date: 2024-03-14)");
        QCOMPARE(lines[9], "...and 2 more row(s).");
        QCOMPARE(lines.last(), "Errors: 0");
        QCOMPARE(t.log_color, "#2E7D32");

        // Eight rows are just what the message lists in full, so the line about further rows must
        // vanish at this size.
        r.rule_results.resize(8);
        QVERIFY(!_organizer_done_texts(r).message.contains("more row(s)"));
        QVERIFY(!_organizer_done_texts(r).message.contains("same content"));  // none of them

        // The line about files sent to the Trash appears only for a count above zero and follows
        // the error total. The count is reset below so that the error note can be checked as the
        // end of the message.
        r.same_content_trashed = 3;
        lines = _organizer_done_texts(r).message.split('\n');
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"Errors: 0", "Already in the target with the same content, sent to the Trash: 3"}));
        r.same_content_trashed = 0;

        // The title follows the cancelled flag and the colour follows the errors: this stopped run
        // with two errors is red, while the stopped run without errors in bare_stop_record() is
        // green.
        r.cancelled = true;
        r.errors = 2;
        r.first_error = "Destination already exists: /lib/T1/a.jpg";
        t = _organizer_done_texts(r);
        QCOMPARE(t.title, "Organizer Stopped");
        QVERIFY(t.result_line.startsWith("Results: stopped | "));
        QVERIFY(t.message.endsWith("Errors: 2\n\nError note: Some files could not be processed. First error: "
                                   "Destination already exists: /lib/T1/a.jpg"));
        QCOMPARE(t.log_color, "#B00020");
    }

    void bare_stop_record()
    {
        // What the runner delivers when a run fails while it is being stopped.
        const OrganizerRunResult r = _organizer_result_from_variant(QVariantMap{{"cancelled", true}});
        const OrganizerDoneTexts t = _organizer_done_texts(r);
        QCOMPARE(t.title, "Organizer Stopped");
        // Keys absent from the map read as zero counts, and an absent summary reads as "File date:
        // Any".
        QCOMPARE(t.message, "File date: Any\nScanned: 0\nMatched: 0\nMoved: 0\nSkipped: 0\nErrors: 0");
        QCOMPARE(t.log_color, "#2E7D32");
        // A null variant carries no cancelled flag, so it counts as a finished run.
        QCOMPARE(_organizer_done_texts(_organizer_result_from_variant(QVariant())).title, "Organizer Complete");
    }
};

// The classes with Q_OBJECT are defined in this source file, so the moc output has to be included
// after them, at the very end.
TIDYFOLD_TEST_CLASS(OrganizerPathsTest);
TIDYFOLD_TEST_CLASS(DateFilterTest);
TIDYFOLD_TEST_CLASS(OrganizerRunPlanTest);
TIDYFOLD_TEST_CLASS(OrganizerDoneTextsTest);
#include "test_organizer_rules.moc"
