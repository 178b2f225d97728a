// The People Finder tab over fake face engines: the built tab, its state with
// and without the runtime, the date filter controls, the scan's start checks, a
// whole scan with its results in the browser, an engine failure on the worker,
// adding reference photos, the results' upkeep and copying them out.
#include "catalog/scan_catalog.h"
#include "ops/ui_signals.h"
#include "people/fake_face_engines.h"
#include "platform/file_status.h"
#include "support/modal_responder.h"
#include "support/test_main.h"
#include "ui/browser/media_browser.h"
#include "ui/common/date_picker_popups.h"
#include "ui/ops/operations.h"
#include "ui/people/people_finder.h"
#include "ui/runtime/runtime_feature.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <atomic>

using namespace tidyfold;
using tidyfold::testing::FakeFaceEngines;
using tidyfold::testing::ModalResponder;

namespace {

constexpr int ANN = 7;       // face id of Ann's reference photo
constexpr int STRANGER = 9;  // a face nobody matches

// Makes the parent folders first and reports false when the file cannot be opened or not all bytes
// were taken.
bool write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A built tab over a library in a temporary folder, with fake engines whose
// only match is Ann's reference face with the library faces 8 (score 0.9) and
// 10 (score 0.8).
struct Tab {
    // Initialised from top to bottom, so the paths can build on dir. The finder is declared after
    // the widgets, operations and browser it receives and is destroyed before them.
    QTemporaryDir dir;
    QString library = dir.filePath("library");
    QString root_text = library;
    QWidget window;
    QWidget page;
    Operations ops;
    DatePickerPopups pickers;
    std::shared_ptr<ScanCatalog> catalog = std::make_shared<ScanCatalog>();
    // The status widgets, so the end of a run reaches the busy-state sync as in the window.
    QTextEdit log_box;
    QLabel status_text;
    QProgressBar progress;
    QPushButton stop_btn;
    std::unique_ptr<MediaBrowser> browser;
    std::unique_ptr<PeopleFinder> people;
    QString detector = dir.filePath("models/detector.onnx");
    QString recognizer = dir.filePath("models/recognizer.onnx");

    bool ready = true;
    // Atomic because engines can also be made on the worker thread, away from the test's own
    // thread.
    std::atomic<int> factory_calls{0};
    // -1 never fails. 0 makes the next creation throw, and 1 lets one succeed and breaks the
    // second, which separates the check at the start from the worker's own engines.
    int fail_engines_after = -1;  // engine creations that succeed before one throws
    std::atomic<int> engines_made{0};
    QStringList prompts;  // "label|detail"
    QStringList statuses;
    QStringList chosen_files;
    QString chosen_folder;
    QString dashboard;
    QStringList logs;

    Tab()
    {
        QDir().mkpath(library);
        ops.set_status_widgets(&log_box, &status_text, &progress, &stop_btn);
        // The contents do not matter, as the fake engines ignore both model paths; the files only
        // have to be there.
        write_file(detector, "d");
        write_file(recognizer, "r");
        FeatureContext ctx;
        ctx.window = &window;
        ctx.signals = ops.signals();
        ctx.ops = &ops;
        ctx.library_root = [this] { return root_text; };
        ctx.catalog = catalog;
        ctx.date_pickers = &pickers;
        ctx.set_dashboard_result_line = [this](const QString &line) { dashboard = line; };
        browser = std::make_unique<MediaBrowser>(ctx);
        // A plain pointer: the fixture keeps ownership, so the browser has to outlive the finder.
        ctx.media_browser = browser.get();
        // With window as the context object, a line logged on a worker thread is delivered on the
        // window's thread, so the list needs no lock.
        QObject::connect(ops.signals(), &UISignals::log, &window,
                         [this](const QString &text, const QString &) { logs << text; });

        PeopleFinderHooks hooks;
        hooks.runtime_ready = [this] { return ready; };
        hooks.test_seams.status_text = [] { return QStringLiteral("Installed"); };
        // Two steps: the hook hands out a factory, and the factory makes the engines. Only the
        // inner step can throw, like a model that fails to load.
        hooks.test_seams.engines_factory = [this]() -> PeopleFaceEnginesFactory {
            ++factory_calls;
            return [this](const QString &, const QString &) -> std::unique_ptr<PeopleFaceEngines> {
                // The counter moves only while a limit is set, because the first test
                // short-circuits. With a limit of 1, the first call reads 0 and passes and the
                // second reads 1 and throws.
                if (fail_engines_after >= 0 && engines_made.fetch_add(1) >= fail_engines_after)
                    throw std::runtime_error("model broke");
                auto e = std::make_unique<FakeFaceEngines>();
                // Scores are kept by pair, the reference face first and the library face second.
                e->scores = {{{ANN, 8}, 0.9}, {{ANN, 10}, 0.8}};
                return e;
            };
        };
        hooks.test_seams.detector_model = [this] { return detector; };
        hooks.test_seams.recognizer_model = [this] { return recognizer; };
        hooks.test_seams.ensure_runtime = [] {};
        // Returns the same list on every call and does not use it up, so adding photos again
        // offers the ones already added.
        hooks.test_seams.choose_files = [this](QWidget *, const QString &, const QString &, const QString &) {
            return chosen_files;
        };
        hooks.choose_folder = [this](QWidget *, const QString &, const QString &) { return chosen_folder; };
        // More than one thread, so that the scan's results have to come out in a fixed order
        // whichever thread finishes first.
        hooks.test_seams.scan_threads = 2;
        people = std::make_unique<PeopleFinder>(ctx, hooks);
        QObject::connect(people.get(), &PeopleFinder::runtimeMissing, &window,
                         [this](const QString &label, const QString &detail) { prompts << label + "|" + detail; });
        QObject::connect(people.get(), &PeopleFinder::statusPosted, &window,
                         [this](const QString &text, int ms) {
                             statuses << QStringLiteral("%1|%2").arg(text).arg(ms);
                         });
        // Lets the operations object refresh the tab's enabled states along with the rest of the
        // window.
        ops.add_contextual_sync([this] { people->sync_enabled_states(); });
        // The widgets are built before the signals are connected, so setting default values logs
        // nothing and leaves the dashboard alone.
        people->build_tab(&page);
        people->connect_signals();
    }

    QString photo(const QString &name, const QByteArray &faces)
    {
        // The faces are ids joined by commas, read back by the fake engine: "8" is a photo with
        // one face and "8,9" one with two.
        const QString path = QDir(library).filePath(name);
        write_file(path, "IMG 200 200 " + faces);
        return path;
    }

    // Ann with one reference photo outside the library.
    void add_ann()
    {
        // The person comes first, because photos go to the current person and a new one becomes
        // current. The program calls her "Person 1", and chosen_files keeps her photo afterwards.
        people->add_people_reference_person();
        const QString ref = dir.filePath("refs/ann.jpg");
        write_file(ref, "IMG 200 200 " + QByteArray::number(ANN));
        chosen_files = {ref};
        people->add_people_reference_faces();
    }

    // Runs a scan to its end.
    bool scan()
    {
        QSignalSpy done(ops.signals(), &UISignals::people_done);
        // A refused start registers no operation, which the next check turns into false. Otherwise
        // the wait keeps the event loop going for up to ten seconds.
        people->scan_people_matches();
        if (!ops.has_operation("people"))
            return false;
        // True means that the run has ended, not that it succeeded; a failed run gives true as
        // well.
        return QTest::qWaitFor([&] { return !ops.has_operation("people"); }, 10000);
    }

    // Keeps the order of the hits, so a comparison also checks how the results were sorted.
    QStringList hit_names(const QList<PeopleHit> &hits) const
    {
        QStringList out;
        for (const PeopleHit &h : hits)
            out << QFileInfo(h.path).fileName();
        return out;
    }
};

// A made-up result for tests of the upkeep and copying, which need hits in the lists but no scan.
PeopleHit hit_at(const QString &path)
{
    PeopleHit h;
    h.path = path;
    h.score = 0.9;
    h.face_count = 1;
    h.matched_people = 1;
    return h;
}

}  // namespace

// Each test builds its own tab and temporary library. Those with a _data slot run once for every
// entry of its table.
class PeopleFinderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_built_tab_starts_with_its_defaults()
    {
        // Without build_tab() there are no widgets, so the getters must answer with fallbacks: 90
        // percent, any date, and no kind of photo chosen. The built tab starts with Individual and
        // Group on.
        FeatureContext bare;
        PeopleFinder unbuilt(bare);
        QCOMPARE(unbuilt._people_similarity_percent(), 90);
        QVERIFY(!unbuilt._people_scan_individual_enabled());
        QCOMPARE(unbuilt._people_date_filter_mode(), "any");
        unbuilt._refresh_people_tab_state();  // nothing to refresh yet

        Tab t;
        PeopleFinder &p = *t.people;
        QCOMPARE(p._people_similarity_percent(), 90);
        QVERIFY(p._people_scan_individual_enabled() && p._people_scan_group_enabled());
        QVERIFY(!p._people_scan_exact_group_enabled());
        QCOMPARE(p._people_date_filter_mode(), "any");
        // The range starts 30 days back, though its fields stay hidden while the mode is "any".
        QCOMPARE(p.people_range_start_edit->date(), QDate::currentDate().addDays(-30));
        // The casts give the list one element type, as the fields and the label have different
        // classes.
        for (QWidget *w : {static_cast<QWidget *>(p.people_single_date_edit), static_cast<QWidget *>(p.people_range_end_edit),
                           static_cast<QWidget *>(p.people_range_start_label)})
            QVERIFY(w->isHidden());
        QCOMPARE(p.people_results_tabbar->count(), 2);
        QCOMPARE(p.people_results_tabbar->tabText(1), "Group Photos");
        QVERIFY(p.people_results_tabbar->isHidden());
        // The counters are already shown at zero before any person or scan exists.
        QCOMPARE(p.people_stats->text(), "Similarity: 90% | Photo date: Any | Reference photos: 0 | Reference people: 0 "
                                         "| Individual photos: 0 | Group photos: 0");
        // Building ran no slot: nothing logged, the dashboard untouched.
        QVERIFY(t.logs.isEmpty());
        QVERIFY(t.dashboard.isEmpty());
    }

    void tab_state_follows_the_runtime_and_the_people_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("setup");  // "", "person", "ann", "ann-no-targets"
        QTest::addColumn<QString>("enabled_buttons");
        QTest::addColumn<QString>("scan_tip");
        // The scan tip is left empty here because it is not compared without the runtime; a shared
        // install message is checked instead.
        QTest::newRow("runtime missing") << false << "" << "" << "";
        QTest::newRow("no people") << true << "" << "Add Person"
                                   << "Add one or more reference people and assign photos before scanning.";
        QTest::newRow("a person without photos")
            << true << "person" << "Add Person,Remove Person,Add Reference Photos,Clear All People"
            << "Every reference person needs at least one usable face photo before scanning.";
        QTest::newRow("a ready person")
            << true << "ann" << "Scan People,Add Person,Remove Person,Add Reference Photos,Clear All People"
            << "Scan the library for matching faces using 90% similarity. Photo date: Any. People Finder uses a more "
               "tolerant matching profile by default for glasses and expression changes.";
        // Exact Group is off from the start, so switching off the other two leaves no kind to scan
        // for and Scan People is disabled.
        QTest::newRow("no target kind")
            << true << "ann-no-targets" << "Add Person,Remove Person,Add Reference Photos,Clear All People"
            << "Select Individual, Group, and/or Exact Group before scanning.";
    }
    void tab_state_follows_the_runtime_and_the_people()
    {
        QFETCH(bool, ready);
        QFETCH(QString, setup);
        QFETCH(QString, enabled_buttons);
        QFETCH(QString, scan_tip);
        Tab t;
        PeopleFinder &p = *t.people;
        if (setup == "person")
            p.add_people_reference_person();
        // Also true for "ann-no-targets", which gets Ann first and then loses its target kinds in
        // the next step.
        if (setup.startsWith("ann"))
            t.add_ann();
        if (setup == "ann-no-targets") {
            p.people_individual_check->setChecked(false);
            p.people_group_check->setChecked(false);
        }
        // The hook reads this flag whenever it is asked, so the refresh below is what brings the
        // change to the widgets.
        t.ready = ready;
        p._refresh_people_tab_state();

        QStringList enabled;
        // Collects the buttons from the page itself, so one that is enabled by mistake shows up in
        // the list even if no test names it. Install is left out.
        for (QPushButton *b : t.page.findChildren<QPushButton *>())
            if (b->isEnabled() && b->text() != "Install")
                enabled << b->text();
        // findChildren() follows the object tree and not this order, so the names are sorted by
        // their place in this list. An unknown name gets -1, comes first and fails the comparison.
        const QStringList order = {"Scan People",    "Add Person",      "Remove Person",   "Add Reference Photos",
                                   "Remove Selected Photos", "Copy All/Selected", "Clear All People"};
        std::sort(enabled.begin(), enabled.end(),
                  [&](const QString &a, const QString &b) { return order.indexOf(a) < order.indexOf(b); });
        QCOMPARE(enabled.join(','), enabled_buttons);
        // Holds in every entry, with or without the runtime, because none of them has results to
        // copy.
        QCOMPARE(p.people_copy_results_btn->toolTip(), "Run People Finder first so there are results to copy.");
        if (ready) {
            QCOMPARE(p.people_scan_btn->toolTip(), scan_tip);
            QVERIFY(p.people_similarity_spin->isEnabled());
            QCOMPARE(p.people_similarity_spin->toolTip(),
                     "Higher means stricter matching. Lower means more forgiving matching.");
        } else {
            const QString message = "To use people finder, install Additional Features from People Finder.";
            for (QWidget *w : {static_cast<QWidget *>(p.people_similarity_spin), static_cast<QWidget *>(p.people_scan_btn),
                               static_cast<QWidget *>(p.people_reference_list),
                               static_cast<QWidget *>(p.people_results_tabbar)}) {
                // Without the runtime the reason replaces each widget's own tooltip.
                QVERIFY(!w->isEnabled());
                QCOMPARE(w->toolTip(), message);
            }
        }
    }

    void the_person_list_and_its_photos()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        t.add_ann();
        // The new person becomes the current one, hence index 1 below. The number in brackets
        // counts photos, so "Person 1 (1)" has one.
        p.add_people_reference_person();
        QCOMPARE(p.people_profiles_combo->count(), 2);
        QCOMPARE(p.people_profiles_combo->itemText(0), "Person 1 (1)");
        QCOMPARE(p.people_profiles_combo->itemData(1, Qt::ToolTipRole).toString(),
                 "Person 2\nReference photos: 0\nStatus: needs photos");
        QCOMPARE(p.people_profiles_combo->currentIndex(), 1);
        // Choosing a person in the box swaps the heading and the photo list to that person.
        p.people_profiles_combo->setCurrentIndex(0);
        QCOMPARE(p.people_reference_label->text(), "Photos For Person 1");
        QCOMPARE(p.people_reference_list->count(), 1);
        QListWidgetItem *item = p.people_reference_list->item(0);
        QCOMPARE(item->text(), "ann.jpg\n1 face(s)");
        item->setSelected(true);
        QCOMPARE(p.people_remove_refs_btn->toolTip(), "Remove 1 selected photo(s) from the current person profile.");
        p._refresh_people_tab_state();
        // The item is fetched again instead of reusing the pointer from before the refresh; the
        // selection has to survive the refresh.
        QVERIFY(p.people_reference_list->item(0)->isSelected());

        // Delete in the photo list removes the selected photos, and the person with its last one.
        t.page.show();
        t.page.activateWindow();
        // The list needs the keyboard focus for the Delete key, and focus takes effect in an
        // active window, so the test waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(&t.page));
        p.people_reference_list->setFocus();
        QTest::keyClick(p.people_reference_list, Qt::Key_Delete);
        QCOMPARE(p.references.people_reference_profiles.size(), 1);
        // Person 2 moves to the front of the list but keeps its name, so persons are not
        // renumbered after a removal.
        QCOMPARE(p.people_profiles_combo->itemText(0), "Person 2 (0)");
        QVERIFY(t.logs.contains("People Finder: removed 1 photo(s) from People Finder references."));
    }

    void the_date_filter_controls()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        // Index 0 is any date, 1 a single day and 2 a range. Each mode shows only its own fields.
        p.people_date_mode_combo->setCurrentIndex(1);
        QVERIFY(!p.people_single_date_edit->isHidden());
        QVERIFY(p.people_range_start_edit->isHidden());
        p.people_single_date_edit->setDate(QDate(2024, 5, 3));
        QCOMPARE(p._people_date_filter_spec(), DateFilterSpec::single(QDate(2024, 5, 3)));
        // The statistics line follows the filter at once, without a scan.
        QVERIFY(p.people_stats->text().contains("| Photo date: 2024-05-03 |"));

        p.people_date_mode_combo->setCurrentIndex(2);
        QVERIFY(p.people_single_date_edit->isHidden());
        QVERIFY(!p.people_range_end_edit->isHidden());
        // The start stands 30 days before today, so this end pulls it back to 31 May 2024. Setting
        // the start to 1 May then gives the full month.
        p.people_range_end_edit->setDate(QDate(2024, 5, 31));
        p.people_range_start_edit->setDate(QDate(2024, 5, 1));
        QCOMPARE(p._people_date_filter_summary(), "Photo date: 2024-05-01 to 2024-05-31");

        // Moving one end past the other drags it along; the filter changes once.
        p.people_individual_hits = {hit_at(t.photo("a.jpg", "8"))};
        // 10 June lies past the end of 31 May, so both dates change, yet one line is logged. The
        // earlier changes logged nothing because there were no results to drop.
        p.people_range_start_edit->setDate(QDate(2024, 6, 10));
        QCOMPARE(p.people_range_end_edit->date(), QDate(2024, 6, 10));
        QCOMPARE(t.logs.count("People Finder filters changed. Run Scan People again."), 1);
        // 1 June is before the end of 10 June and moves nothing. The end of 20 May then falls
        // before the start and takes it along, leaving a range of one day.
        p.people_range_start_edit->setDate(QDate(2024, 6, 1));
        p.people_range_end_edit->setDate(QDate(2024, 5, 20));
        QCOMPARE(p.people_range_start_edit->date(), QDate(2024, 5, 20));
        QCOMPARE(p._people_date_filter_summary(), "Photo date: 2024-05-20 to 2024-05-20");

        // Back to any date: the pickers keep their dates.
        p.people_date_mode_combo->setCurrentIndex(0);
        QCOMPARE(p._people_date_filter_summary(), "Photo date: Any");
        QCOMPARE(p.people_single_date_edit->date(), QDate(2024, 5, 3));
    }

    void the_scan_refuses_to_start_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("prompt");
        // Both the runtime and the folder are missing, and only the install prompt appears, so the
        // runtime is checked before the folder.
        QTest::newRow("runtime missing, no folder") << "no-runtime,no-root" << "" << "People Finder|";
        QTest::newRow("no folder") << "no-root" << "Invalid folder" << "";
        QTest::newRow("no people") << "" << "No reference people" << "";
        QTest::newRow("a person without photos") << "person" << "Reference people incomplete" << "";
        QTest::newRow("no target kind") << "ann,no-targets" << "No target selected" << "";
        // The engines are tried when the scan starts, so a failure to make them is offered as an
        // install prompt and no run is registered.
        QTest::newRow("engines cannot be made") << "ann,broken" << "" << "People Finder|model broke";
    }
    void the_scan_refuses_to_start()
    {
        QFETCH(QString, setup);
        QFETCH(QString, box);
        QFETCH(QString, prompt);
        Tab t;
        PeopleFinder &p = *t.people;
        const QStringList s = setup.split(',');
        if (s.contains("person"))
            p.add_people_reference_person();
        // Done before the failure is switched on, because reading Ann's photo needs working
        // engines.
        if (s.contains("ann"))
            t.add_ann();
        if (s.contains("no-targets")) {
            // Ann is complete in this case, so the missing target kind is the one reason left to
            // refuse.
            p.people_individual_check->setChecked(false);
            p.people_group_check->setChecked(false);
        }
        if (s.contains("no-root"))
            t.root_text = " ";
        if (s.contains("no-runtime"))
            t.ready = false;
        if (s.contains("broken"))
            t.fail_engines_after = 0;
        // Adding Ann has logged a line of its own; emptying the list lets the last check show that
        // a refused start logs nothing.
        t.logs.clear();
        ModalResponder boxes;
        p.scan_people_matches();
        QCOMPARE(boxes.titles.join(','), box);
        QCOMPARE(t.prompts.join(','), prompt);
        // Only the missing runtime posts a status text, shown for 4000 milliseconds.
        QCOMPARE(t.statuses.join(','),
                 s.contains("no-runtime") ? "People Finder blocked: Additional Features are not installed.|4000" : "");
        QVERIFY(!t.ops.has_operation("people"));
        QVERIFY(t.logs.isEmpty());
    }

    void a_scan_lists_the_photos_of_the_person()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        t.add_ann();
        // Ann's reference is face 7, which matches face 8 with 0.9 and face 10 with 0.8. The group
        // photo pairs her face 8 with the stranger's 9.
        const QString solo = t.photo("solo.jpg", "8");
        t.photo("lower.jpg", "10");
        t.photo("group.jpg", "8,9");
        t.photo("stranger.jpg", QByteArray::number(STRANGER));
        // A file that is no image must not stop the run; it simply appears in neither result list.
        write_file(QDir(t.library).filePath("broken.jpg"), "not an image");
        t.logs.clear();
        QVERIFY(t.scan());
        // A similarity of 90 percent becomes a threshold of 0.486 for the engine scores, so 0.9
        // and 0.8 both count as matches.
        QCOMPARE(t.logs.value(0), "People Finder: scanning 1 reference people with similarity 90% (strictness "
                                  "threshold 0.486). Photo date: Any.");
        // The better score comes first: by name lower.jpg would lead, but 0.8 ranks behind 0.9.
        QCOMPARE(t.hit_names(p.people_individual_hits), (QStringList{"solo.jpg", "lower.jpg"}));
        QCOMPARE(t.hit_names(p.people_group_hits), QStringList{"group.jpg"});
        // One reference person among two faces makes it a plain "Group", as Exact Group is off.
        QCOMPARE(p.people_group_hits.first().group_kind, "Group");
        QCOMPARE(p.people_individual_hits.first().matched_reference_names, QStringList{"Person 1"});
        // The total is the sum of both lists, 2 + 1 = 3.
        QCOMPARE(t.dashboard, "Results: 3 people matches | individual photos: 2 | group photos: 1");
        QVERIFY(t.logs.contains("People Finder complete: 2 individual photo(s), 1 group photo(s)."));
        // The browser keeps its paths by tab key, and the individual photos are the ones shown
        // first.
        QCOMPARE(t.browser->_browser_tab_states.value("people").paths.value(0), solo);
        QCOMPARE(p._current_people_result_kind(), "individual");
        QVERIFY(p.people_copy_results_btn->isEnabled());

        // Switching the results bar shows the group photos; a criteria change clears them all.
        p.people_results_tabbar->setCurrentIndex(1);
        QCOMPARE(t.browser->_browser_tab_states.value("people").paths,
                 QStringList{QDir(t.library).filePath("group.jpg")});
        p._refresh_people_tab_state();
        // The copy button names the list on display, so its tip follows the results bar.
        QVERIFY(p.people_copy_results_btn->toolTip().contains("group photos"));
        // A single step from 90 to 91 is enough: old hits no longer fit the settings on screen, so
        // both lists, the browser and the dashboard are emptied.
        p.people_similarity_spin->setValue(91);
        QVERIFY(p.people_individual_hits.isEmpty() && p.people_group_hits.isEmpty());
        QCOMPARE(t.dashboard, "Results: 0");
        QVERIFY(t.browser->_browser_tab_states.value("people").paths.isEmpty());
        QVERIFY(t.logs.contains("People Finder filters changed. Run Scan People again."));
    }

    void the_date_filter_limits_the_scan()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        t.add_ann();
        const QString old_one = t.photo("old.jpg", "8");
        t.photo("new.jpg", "8");
        // 23:59 local time is still 3 May, so the filter has to compare local calendar days.
        // Milliseconds times 1,000,000 gives the nanoseconds that the file call takes.
        const std::int64_t may_3 = QDateTime(QDate(2024, 5, 3), QTime(23, 59)).toMSecsSinceEpoch() * 1000000;
        QVERIFY(platform::set_file_times_ns(old_one, may_3, may_3));
        p.people_date_mode_combo->setCurrentIndex(1);
        p.people_single_date_edit->setDate(QDate(2024, 5, 3));
        QVERIFY(t.scan());
        // new.jpg holds the same matching face but carries the time of the test run, so only the
        // date keeps it out.
        QCOMPARE(t.hit_names(p.people_individual_hits), QStringList{"old.jpg"});
    }

    void an_engine_failure_on_the_worker_is_a_failed_run()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        t.add_ann();
        const QString kept = t.photo("kept.jpg", "8");
        // A result from before, placed here to show that a failed run keeps the old hits.
        p.people_individual_hits = {hit_at(kept)};
        // The start's own check succeeds; the worker's engines cannot be made.
        t.engines_made = 0;
        // The check at the start reads 0 and passes; the worker's creation reads 1 and throws. Ann
        // was added without a limit and so was not counted.
        t.fail_engines_after = 1;
        t.logs.clear();
        ModalResponder boxes;
        // The run did start and end, so this is true even though it failed.
        QVERIFY(t.scan());
        QVERIFY(t.logs.contains("People scan failed: model broke"));
        // Waits for the label, which may be written only after the operation is gone. The error
        // goes to the label and the log, without a message box.
        QTRY_COMPARE(t.status_text.text(), "People scan failed: model broke");
        QCOMPARE(t.progress.value(), 0);
        QVERIFY(!t.logs.join('\n').contains("People Finder complete"));
        QVERIFY(boxes.titles.isEmpty());
        QCOMPARE(p.people_individual_hits.size(), 1);
    }

    void adding_reference_photos()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        t.add_ann();
        QVERIFY(t.logs.contains("People Finder: added 1 photo(s) to Person 1."));
        // One usable photo is enough to make a person ready for a scan.
        QVERIFY(p.references._people_profiles_ready_for_scan());

        // Only an already used photo: nothing is added and the results stay.
        const QString kept = t.photo("kept.jpg", "8");
        p.people_individual_hits = {hit_at(kept)};
        t.logs.clear();
        // chosen_files still holds ann.jpg, so this offers a photo already in use. Clearing the
        // hits here would throw away a valid scan for nothing.
        p.add_people_reference_faces();
        QCOMPARE(p.people_individual_hits.size(), 1);
        QVERIFY(t.logs.isEmpty());

        // Photos with two faces or none are named in warnings; a new usable one clears the results.
        const QString two = t.dir.filePath("refs/two.jpg");
        const QString none = t.dir.filePath("refs/none.jpg");
        const QString more = t.dir.filePath("refs/more.jpg");
        // Two faces leave open which one is meant, and a photo without a face gives nothing to
        // match, so neither can serve as a reference. The third photo has just Ann's face.
        write_file(two, "IMG 200 200 7,9");
        write_file(none, "IMG 200 200");
        write_file(more, "IMG 200 200 7");
        t.chosen_files = {two, none, more};
        ModalResponder boxes;
        p.add_people_reference_faces();
        // One box for each kind of problem, both with the same title, while the usable photo is
        // still added.
        QCOMPARE(boxes.titles, (QStringList{"Reference Photos", "Reference Photos"}));
        QVERIFY(boxes.texts.value(0).contains("two.jpg"));
        QVERIFY(boxes.texts.value(1).startsWith("No detectable usable face was found in 1 photo(s)."));
        QVERIFY(p.people_individual_hits.isEmpty());
        QVERIFY(t.logs.contains("People Finder reference people changed. Run Scan People again."));
        // ann.jpg and more.jpg; the two photos named in the warnings are not stored.
        QCOMPARE(p.references.people_reference_entries.size(), 2);

        // Engines that cannot be made offer the install instead.
        t.fail_engines_after = 0;
        t.engines_made = 0;
        // The counter and the limit are both 0, so the next creation throws and the error text
        // goes out with runtimeMissing.
        p.add_people_reference_faces();
        QCOMPARE(t.prompts, QStringList{"People Finder|model broke"});
    }

    void results_follow_the_disk_and_deletions()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        const QString a = t.photo("a.jpg", "8");
        const QString b = t.photo("b.jpg", "8");
        const QString g = t.photo("g.jpg", "8,9");
        p.people_individual_hits = {hit_at(a), hit_at(b)};
        p.people_group_hits = {hit_at(g)};
        // Showing a kind from code also moves the results bar, so the two cannot disagree.
        p._show_people_results_in_browser("group");
        QCOMPARE(p.people_results_tabbar->currentIndex(), 1);
        // QTabBar reports -1 when it has no current tab. It is taken as the individual photos, and
        // the bar is set back to match.
        p._on_people_results_tabbar_changed(-1);
        QCOMPARE(p._current_people_result_kind(), "individual");
        QCOMPARE(p.people_results_tabbar->currentIndex(), 0);
        p.people_results_tabbar->setCurrentIndex(1);
        QCOMPARE(p._current_people_result_kind(), "group");

        // A file gone outside the program drops out once, with one log line.
        QVERIFY(QFile::remove(b));
        // The first call finds b.jpg missing and drops it. The second finds nothing to change and
        // must not log again.
        p.tab_shown();
        p.tab_shown();
        QCOMPARE(t.logs.count("People Finder results refreshed after file changes."), 1);
        QCOMPARE(t.dashboard, "Results: 2 people matches | individual photos: 1 | group photos: 1");

        // Deleting the last group photo switches to the individual photos.
        QVERIFY(p.refresh_after_delete({g}, QString()));
        // An empty group list is not left on display while the other list still has photos, so the
        // view moves to the individual ones.
        QCOMPARE(p._current_people_result_kind(), "individual");
        QCOMPARE(p.people_results_tabbar->currentIndex(), 0);
        QCOMPARE(t.browser->_browser_tab_states.value("people").paths, QStringList{a});
        const QString line = t.dashboard;
        // Removing nothing leaves the dashboard line as it was.
        p._remove_people_hits({});
        QCOMPARE(t.dashboard, line);
        // Now both lists are empty, and the kind rests on "individual" with no paths in the
        // browser.
        p._remove_people_hits({a});
        QCOMPARE(p._current_people_result_kind(), "individual");
        QVERIFY(t.browser->_browser_tab_states.value("people").paths.isEmpty());
    }

    void copying_results_never_replaces_a_file()
    {
        Tab t;
        PeopleFinder &p = *t.people;
        const QString a = t.photo("a.jpg", "8");
        const QString b = t.photo("sub/a.jpg", "8");
        const QString c = t.photo("c.jpg", "8");
        // The last digits would be lost if times were copied in whole milliseconds. The access
        // time is 5 ns earlier, so mixing up the two times would show as well.
        const std::int64_t stamp = 1700000000123456789LL;
        QVERIFY(platform::set_file_times_ns(a, stamp - 5, stamp));
        QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        const QString dest = t.dir.filePath("out");
        // Takes the plain name at the destination, so a copy of a.jpg has to look for another one.
        QVERIFY(write_file(dest + "/a.jpg", "already here"));
        // a.jpg is listed twice, while copying all of them further down reports 3 files, so a
        // photo is copied once.
        p.people_individual_hits = {hit_at(a), hit_at(b), hit_at(c), hit_at(a)};
        p._show_people_results_in_browser("individual");
        t.chosen_folder = dest;

        // Two selected photos of the same name: the copies get the next free numbers.
        t.browser->set_browser_paths({a, b, c}, a, {b, a}, "people");
        ModalResponder boxes;
        p.copy_people_results_to_folder();
        QCOMPARE(boxes.titles, QStringList{"Copy Complete"});
        // Two photos are selected, so c.jpg stays behind although it is in the results.
        QVERIFY(boxes.texts.value(0).startsWith("Copied 2 file(s) from Individual Photos.\nDestination: " + dest));
        QVERIFY(t.logs.contains("People Finder: copied 2 selected individual photos file(s) to " + dest + "."));
        // The file that was there first keeps its content; both copies went to the numbers 2 and
        // 3.
        QFile existing(dest + "/a.jpg");
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), "already here");
        QVERIFY(QFile::exists(dest + "/a (2).jpg") && QFile::exists(dest + "/a (3).jpg"));
        const auto second = platform::file_status(dest + "/a (2).jpg");
        QVERIFY(second);
        // The test does not fix which source gets which number. The copy of a.jpg is recognised by
        // its modification time, since sub/a.jpg still has the time it was written.
        const QString copy_of_a = dest + (second->mtime_ns == stamp ? "/a (2).jpg" : "/a (3).jpg");
        const auto copied = platform::file_status(copy_of_a);
        QVERIFY(copied);
        // A copy carries over the modification time, the access time and the permissions of its
        // source.
        QCOMPARE(copied->mtime_ns, stamp);
        QCOMPARE(copied->atime_ns, stamp - 5);
        QCOMPARE(QFile::permissions(copy_of_a), QFile::permissions(a));

        // Nothing selected copies all; a vanished source fails with a red line.
        t.browser->set_browser_paths({a, b, c}, a, {}, "people");
        const QString dest2 = t.dir.filePath("out2");
        // This folder has to be made here, because the copying does not create its destination, as
        // the failing case below shows.
        QDir().mkpath(dest2);
        t.chosen_folder = dest2;
        boxes.titles.clear();
        boxes.texts.clear();
        p.copy_people_results_to_folder();
        QVERIFY(t.logs.contains("People Finder: copied 3 all individual photos file(s) to " + dest2 + "."));

        // Every file failing ends with the failure box; a cancelled dialog says nothing.
        t.chosen_folder = t.dir.filePath("missing-folder/deeper");
        boxes.titles.clear();
        p.copy_people_results_to_folder();
        QCOMPARE(boxes.titles, QStringList{"Copy Failed"});
        // Each of the three photos is tried and logs its own failure, and a single box closes the
        // run.
        QVERIFY(t.logs.filter(QRegularExpression("^Copy failed: ")).size() == 3);
        // An empty answer is a cancelled dialog, which ends the copying without a box.
        t.chosen_folder.clear();
        boxes.titles.clear();
        p.copy_people_results_to_folder();
        QVERIFY(boxes.titles.isEmpty());

        // The dialog answer is still empty, yet a box appears, so the check for results comes
        // before the choice of a folder.
        p.people_individual_hits.clear();
        p.copy_people_results_to_folder();
        QCOMPARE(boxes.titles, QStringList{"Nothing to copy"});
    }
};

TIDYFOLD_TEST_CLASS(PeopleFinderTest);

#include "test_people_finder.moc"
