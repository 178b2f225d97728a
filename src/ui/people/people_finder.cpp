/*
 * Builds the People tab and holds its criteria, its reference people and the two hit lists of the
 * last scan. The constructor fills each unset hook with a default, so later code can call hooks
 * without testing them. Building makes the widgets first, then connects them, then syncs the date
 * fields and tab state once. Control changes go to slots, and the small getters turn widget state
 * into scan criteria, falling back to defaults while a widget is missing. Scan results come back
 * through the shared people_done signal, which needs connect_signals to have run.
 */
#include "ui/people/people_finder.h"

#include "catalog/scan_catalog.h"
#include "people/face_engine_loader.h"
#include "runtime/component_loader.h"
#include "ui/browser/media_browser.h"
#include "ui/common/date_picker_popups.h"
#include "ui/common/tab_description.h"
#include "ui/ops/operations.h"
#include "ui/people/people_finder_parts.h"
#include "ui/runtime/runtime_feature.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

namespace tidyfold {

using namespace people_finder_parts;

// Each default below is set only where its callable is empty, so a hook passed in by the caller
// wins. The defaults run when called, not here: constructing the feature loads no face runtime and
// opens no dialog.
PeopleFinder::PeopleFinder(FeatureContext context, PeopleFinderHooks hooks, QObject *parent)
    : QObject(parent), m_ctx(std::move(context)), m_hooks(std::move(hooks)),
      m_feature_cache(std::make_shared<PeopleFeatureCache>())
{
    if (!m_hooks.runtime_ready)
        m_hooks.runtime_ready = [] { return runtime::has_people_finder_runtime_dependencies().ok; };
    if (!m_seams.status_text)
        m_seams.status_text = [] { return runtime::additional_features_status_text(); };
    // Makes sure the runtime is there before it reads the vision library from it, so the cost of
    // loading falls on the first caller that wants engines.
    if (!m_seams.engines_factory)
        m_seams.engines_factory = [] {
            const runtime::PeopleFinderRuntime rt = runtime::_ensure_people_finder_runtime();
            return vision_engines_factory(*rt.vision->library);
        };
    if (!m_seams.detector_model)
        m_seams.detector_model = [] { return runtime::_people_face_detector_model_path(); };
    if (!m_seams.recognizer_model)
        m_seams.recognizer_model = [] { return runtime::_people_face_recognizer_model_path(); };
    if (!m_seams.ensure_runtime)
        m_seams.ensure_runtime = [] { runtime::_ensure_people_finder_runtime(); };
    if (!m_seams.choose_files)
        m_seams.choose_files = [](QWidget *p, const QString &caption, const QString &dir, const QString &filter) {
            return QFileDialog::getOpenFileNames(p, caption, dir, filter);
        };
    if (!m_hooks.choose_folder)
        m_hooks.choose_folder = [](QWidget *p, const QString &caption, const QString &dir) {
            return QFileDialog::getExistingDirectory(p, caption, dir);
        };
    if (!m_hooks.default_scan_root)
        m_hooks.default_scan_root = [] { return QDir::homePath(); };
    // Captures the catalog pointer by value instead of this, so the callable keeps the catalog
    // alive by itself and does not depend on the lifetime of this object. A missing catalog and an
    // invalid date both give nullopt; otherwise the time of day is dropped and only the calendar
    // day is returned.
    if (!m_seams.file_day) {
        std::shared_ptr<ScanCatalog> catalog = m_ctx.catalog;
        m_seams.file_day = [catalog](const QString &path) -> std::optional<QDate> {
            if (!catalog)
                return std::nullopt;
            const MediaDateTime date = catalog->media()._get_file_date(path);
            if (!date.is_valid())
                return std::nullopt;
            return date.date();
        };
    }
    // Must follow the defaults above: assigned earlier, it would hand the references an empty
    // callable when no seam was set.
    references.ensure_runtime = m_seams.ensure_runtime;
}

// If the tab was never built there is no bar to delete, hence the null test first. A bar that has
// a parent is left to that parent.
PeopleFinder::~PeopleFinder()
{
    // The results bar is made without a parent; when no panel took it in, it is ours.
    if (people_results_tabbar && !people_results_tabbar->parent())
        delete people_results_tabbar.data();
}

int PeopleFinder::tab_max_height() const { return TAB_MAX_HEIGHT_PEOPLE; }

// With this object as context, Qt drops the connection when the feature is destroyed, so a late
// result cannot reach a dead object. Calling this twice would handle each result twice.
void PeopleFinder::connect_signals()
{
    if (m_ctx.signals)
        connect(m_ctx.signals, &UISignals::people_done, this, [this](const QVariant &r) { _on_people_scan_done(r); });
}

// Drops the hits but keeps the reference people and the active result kind; reset_all goes
// further. The refresh comes last so that it sees the emptied lists.
void PeopleFinder::reset_tab_results()
{
    people_individual_hits.clear();
    people_group_hits.clear();
    _refresh_people_tab_state();
}

// Returns the tab to its starting results view. With preserve_people_references the people stay
// and only their features are synced again; without it they are all removed. In both cases the
// active kind goes back to individual and the hits are cleared before the one refresh at the end.
void PeopleFinder::reset_all(bool preserve_people_references)
{
    if (preserve_people_references) {
        references._sync_people_reference_features();
    } else {
        references.clear_all();
    }
    people_active_result_kind = QStringLiteral("individual");
    people_individual_hits.clear();
    people_group_hits.clear();
    _refresh_people_tab_state();
}

// Only the deleted paths matter here; the second argument is ignored. The answer is true even when
// none of the paths was a hit.
bool PeopleFinder::refresh_after_delete(const QStringList &deleted, const QString &)
{
    _remove_people_hits(deleted);
    return true;
}

// ---------------------------------------------------------------- helpers

bool PeopleFinder::runtime_ready() { return m_hooks.runtime_ready(); }

// Looks only at operations registered under this tab's key, so work running for another tab does
// not count. Without an operations object the tab is never busy.
bool PeopleFinder::busy() const { return m_ctx.ops && m_ctx.ops->has_operation(PEOPLE_TAB_KEY); }

// Trimmed, so a library field holding only spaces counts as no library, and start_folder then
// falls back to the default scan root.
QString PeopleFinder::library_text() const { return m_ctx.library_root ? m_ctx.library_root().trimmed() : QString(); }

QString PeopleFinder::start_folder() const
{
    const QString root = library_text();
    return root.isEmpty() ? m_hooks.default_scan_root() : root;
}

// Calls the seam again each time and keeps no factory, so with the default seam every call goes
// through the runtime check.
PeopleFaceEnginesFactory PeopleFinder::engines_factory() { return m_seams.engines_factory(); }

// C++ does not fix the order in which these three arguments are evaluated, so no seam may count on
// another having run before it.
std::unique_ptr<PeopleFaceEngines> PeopleFinder::create_engines()
{
    return _create_people_face_engines(engines_factory(), m_seams.detector_model(), m_seams.recognizer_model());
}

void PeopleFinder::log(const QString &text, const QString &color)
{
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(text, color);
}

// The total is the plain sum of both lists, with no check for a photo that is in both. With 12
// individual and 3 group hits the line reads 15 people matches, 12 individual photos, 3 group
// photos.
void PeopleFinder::set_results_dashboard_line()
{
    if (!m_ctx.set_dashboard_result_line)
        return;
    const qsizetype i = people_individual_hits.size();
    const qsizetype g = people_group_hits.size();
    m_ctx.set_dashboard_result_line(QStringLiteral("Results: %1 people matches | individual photos: %2 | group photos: %3")
                                        .arg(i + g)
                                        .arg(i)
                                        .arg(g));
}

// Passes this tab's key along with the empty path list, so the browser is told which tab the empty
// content belongs to.
void PeopleFinder::empty_people_browser()
{
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths({}, QString(), {}, PEOPLE_TAB_KEY);
}

// Entries are null until the tab is built, so callers must test each one. The Install button is
// left out, since it is a local of the build step and not a member. A new control has to be added
// by hand.
QList<QWidget *> PeopleFinder::controls() const
{
    return {people_similarity_spin,  people_individual_check,  people_group_check,     people_exact_group_check,
            people_scan_btn,         people_add_person_btn,    people_remove_person_btn, people_add_refs_btn,
            people_remove_refs_btn,  people_copy_results_btn,  people_clear_refs_btn,  people_date_mode_combo,
            people_single_date_edit, people_range_start_edit,  people_range_end_edit,  people_profiles_combo,
            people_reference_list,   people_results_tabbar};
}

// ---------------------------------------------------------------- the tab

void PeopleFinder::_build_people_tab(QWidget *page)
{
    // Giving the page to the constructor installs the layout on it, so each widget added below
    // becomes a child of the page and is deleted with it.
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(_make_tab_description(QStringLiteral(
        "Provide reference face photos, then scan the full library for matching individual photos and group photos. "
        "Matching is more tolerant by default to glasses, lighting, and expression changes, and you can also limit "
        "matches to a single photo date or date range.")));

    auto *features_row = new QWidget;
    auto *features_layout = new QHBoxLayout(features_row);
    features_layout->setContentsMargins(0, 0, 0, 0);
    features_layout->setSpacing(8);
    // The status text is read once, at build time; this function does not update the label
    // afterwards.
    people_additional_features_status = new QLabel(m_seams.status_text());
    auto *install_btn = new QPushButton(QStringLiteral("Install"));
    install_btn->setProperty("buttonTier", QStringLiteral("highlight"));
    install_btn->setToolTip(QStringLiteral("Download Additional Features for People Finder."));
    features_layout->addWidget(new QLabel(QStringLiteral("Additional Features")));
    features_layout->addWidget(people_additional_features_status);
    features_layout->addWidget(install_btn);
    features_layout->addStretch(1);
    layout->addWidget(features_row);

    auto *criteria = new QHBoxLayout;
    people_similarity_spin = new QSpinBox;
    // The range has to come before the value: a new spin box accepts 0 to 99, so a value of 100
    // set first would be cut to 99.
    people_similarity_spin->setRange(1, 100);
    people_similarity_spin->setValue(PEOPLE_FACE_MATCH_PERCENT_DEFAULT);
    people_similarity_spin->setSuffix(QStringLiteral("%"));
    people_similarity_spin->setToolTip(SIMILARITY_TOOLTIP);
    people_individual_check = new QCheckBox(QStringLiteral("Individual"));
    people_individual_check->setChecked(true);
    people_group_check = new QCheckBox(QStringLiteral("Group"));
    people_group_check->setChecked(true);
    people_exact_group_check = new QCheckBox(QStringLiteral("Exact Group"));
    people_exact_group_check->setChecked(false);
    people_exact_group_check->setToolTip(EXACT_GROUP_TOOLTIP);
    people_scan_btn = new QPushButton(QStringLiteral("Scan People"));
    people_scan_btn->setProperty("buttonTier", QStringLiteral("highlight"));
    criteria->addWidget(new QLabel(QStringLiteral("Face similarity:")));
    criteria->addWidget(people_similarity_spin);
    criteria->addWidget(people_individual_check);
    criteria->addWidget(people_group_check);
    criteria->addWidget(people_exact_group_check);
    criteria->addWidget(people_scan_btn);
    criteria->addStretch();
    layout->addLayout(criteria);

    auto *actions = new QHBoxLayout;
    people_add_person_btn = new QPushButton(QStringLiteral("Add Person"));
    people_remove_person_btn = new QPushButton(QStringLiteral("Remove Person"));
    people_add_refs_btn = new QPushButton(QStringLiteral("Add Reference Photos"));
    people_remove_refs_btn = new QPushButton(QStringLiteral("Remove Selected Photos"));
    people_copy_results_btn = new QPushButton(QStringLiteral("Copy All/Selected"));
    people_clear_refs_btn = new QPushButton(QStringLiteral("Clear All People"));
    for (QPushButton *b : {people_add_person_btn.data(), people_remove_person_btn.data(), people_add_refs_btn.data(),
                           people_remove_refs_btn.data(), people_copy_results_btn.data(), people_clear_refs_btn.data()})
        actions->addWidget(b);
    actions->addStretch();
    layout->addLayout(actions);

    auto *dates = new QHBoxLayout;
    people_date_mode_combo = new QComboBox;
    // The second argument is the item's data, which _people_date_filter_mode reads back. The
    // visible text can be reworded freely, but changing the data of "single" or "range" would make
    // that mode read as "any".
    people_date_mode_combo->addItem(QStringLiteral("Any Date"), QStringLiteral("any"));
    people_date_mode_combo->addItem(QStringLiteral("Single Date"), QStringLiteral("single"));
    people_date_mode_combo->addItem(QStringLiteral("Date Range"), QStringLiteral("range"));
    people_date_mode_combo->setCurrentIndex(0);
    const QDate today = QDate::currentDate();
    // Without the shared date picker helper the field is still a working plain QDateEdit.
    const auto make_picker = [this](const QDate &date) {
        auto *edit = new QDateEdit(date);
        if (m_ctx.date_pickers)
            m_ctx.date_pickers->_setup_date_picker(edit);
        return edit;
    };
    people_single_date_label = new QLabel(QStringLiteral("On:"));
    people_single_date_edit = make_picker(today);
    people_range_start_label = new QLabel(QStringLiteral("From:"));
    // The range starts out as the 30 days up to today: on 31 March it runs from 1 March to 31
    // March.
    people_range_start_edit = make_picker(today.addDays(-30));
    people_range_end_label = new QLabel(QStringLiteral("To:"));
    people_range_end_edit = make_picker(today);
    dates->addWidget(new QLabel(QStringLiteral("Photo date:")));
    dates->addWidget(people_date_mode_combo);
    dates->addWidget(people_single_date_label);
    dates->addWidget(people_single_date_edit);
    dates->addWidget(people_range_start_label);
    dates->addWidget(people_range_start_edit);
    dates->addWidget(people_range_end_label);
    dates->addWidget(people_range_end_edit);
    dates->addStretch();
    layout->addLayout(dates);

    people_stats = new QLabel(
        QStringLiteral("Reference photos: 0 | Reference people: 0 | Individual photos: 0 | Group photos: 0"));
    layout->addWidget(people_stats);

    // Has to run before the shortcuts below, which take the combo and the list made in there as
    // parents. The stretch of 1 gives this area the spare height of the tab.
    layout->addWidget(_build_people_reference_area(), 1);

    // Both shortcuts use the Delete key, so each is limited to the focus of its own widget: in the
    // combo it removes the person, in the list the selected photos. With Qt's default window-wide
    // context the two would be ambiguous and neither would fire activated.
    people_profile_delete_shortcut = new QShortcut(QKeySequence::Delete, people_profiles_combo);
    people_profile_delete_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    people_reference_delete_shortcut = new QShortcut(QKeySequence::Delete, people_reference_list);
    people_reference_delete_shortcut->setContext(Qt::WidgetWithChildrenShortcut);

    // Made without a parent and hidden, because it is not placed in this tab's layout. Its change
    // slot receives just an index, 0 for individual and 1 for group photos, so the order of the
    // two addTab calls matters.
    people_results_tabbar = new QTabBar;
    people_results_tabbar->addTab(QStringLiteral("Individual Photos"));
    people_results_tabbar->addTab(QStringLiteral("Group Photos"));
    people_results_tabbar->setExpanding(true);
    people_results_tabbar->hide();

    // Connected after every initial value is set, so building runs no slot.
    _connect_people_tab(install_btn);

    // No slot has run during the build, so these two calls bring the date fields and the rest of
    // the tab into line with the initial values.
    _sync_people_date_filter_controls();
    _refresh_people_tab_state();
    // Sent during the build, so a listener must be connected before the tab is built or it misses
    // the row. By now the row already sits in the page's layout.
    Q_EMIT installRowBuilt(features_row, people_additional_features_status, install_btn);
}

// The reference person picker and the photos of the selected person.
QWidget *PeopleFinder::_build_people_reference_area()
{
    // Has no parent until the caller adds it to a layout, which then takes over ownership of the
    // whole area.
    auto *reference_area = new QWidget;
    auto *reference_layout = new QVBoxLayout(reference_area);
    reference_layout->setContentsMargins(0, 0, 0, 0);
    reference_layout->setSpacing(4);
    auto *person_row = new QHBoxLayout;
    person_row->setContentsMargins(0, 0, 0, 0);
    person_row->setSpacing(6);
    people_profiles_combo = new QComboBox;
    people_profiles_combo->setMinimumWidth(180);
    people_profiles_combo->setMaximumWidth(280);
    people_profiles_combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    person_row->addWidget(new QLabel(QStringLiteral("Reference Person:")));
    person_row->addWidget(people_profiles_combo, 0);
    person_row->addStretch(1);
    reference_layout->addLayout(person_row);
    people_reference_label = new QLabel(QStringLiteral("Photos For Selected Person"));
    reference_layout->addWidget(people_reference_label);
    people_reference_list = new QListWidget;
    people_reference_list->setViewMode(QListView::IconMode);
    people_reference_list->setIconSize(QSize(REFERENCE_ICON_W, REFERENCE_ICON_H));
    people_reference_list->setGridSize(QSize(REFERENCE_GRID_W, REFERENCE_GRID_H));
    // Lays the icons out again when the list is resized; with the default mode the number of
    // columns would stay as first laid out.
    people_reference_list->setResizeMode(QListView::Adjust);
    // Icon mode lets the user drag items around by default; Static keeps the photos in their grid
    // places.
    people_reference_list->setMovement(QListView::Static);
    people_reference_list->setWrapping(true);
    // Lets the view measure one item and reuse the size, which holds only while all items really
    // are the same size.
    people_reference_list->setUniformItemSizes(true);
    people_reference_list->setWordWrap(true);
    people_reference_list->setSpacing(8);
    // Allows several photos to be picked with Ctrl or Shift, so that one removal can take them
    // all.
    people_reference_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    people_reference_list->setMinimumHeight(210);
    reference_layout->addWidget(people_reference_list);
    return reference_area;
}

// The tab's controls to their slots.
void PeopleFinder::_connect_people_tab(QPushButton *install_btn)
{
    // Each member widget used below must exist by now, since Qt refuses a connection from a null
    // sender with just a warning. The lambdas drop signal arguments the slots do not want, such as
    // the checked flag of clicked.
    connect(install_btn, &QPushButton::clicked, this, &PeopleFinder::installClicked);
    connect(people_similarity_spin, &QSpinBox::valueChanged, this, [this] { _on_people_search_criteria_changed(); });
    for (QCheckBox *check : {people_individual_check.data(), people_group_check.data(), people_exact_group_check.data()})
        connect(check, &QCheckBox::toggled, this, [this] { _on_people_search_criteria_changed(); });
    connect(people_scan_btn, &QPushButton::clicked, this, [this] { scan_people_matches(); });
    connect(people_add_person_btn, &QPushButton::clicked, this, [this] { add_people_reference_person(); });
    connect(people_remove_person_btn, &QPushButton::clicked, this,
            [this] { remove_selected_people_reference_person(); });
    connect(people_add_refs_btn, &QPushButton::clicked, this, [this] { add_people_reference_faces(); });
    connect(people_remove_refs_btn, &QPushButton::clicked, this, [this] { remove_selected_people_reference_faces(); });
    connect(people_copy_results_btn, &QPushButton::clicked, this, [this] { copy_people_results_to_folder(); });
    connect(people_clear_refs_btn, &QPushButton::clicked, this, [this] { clear_people_reference_faces(); });
    connect(people_date_mode_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { _on_people_date_filter_mode_changed(index); });
    connect(people_single_date_edit, &QDateEdit::dateChanged, this, [this] { _on_people_search_criteria_changed(); });
    // The range ends have slots of their own that receive the new date, while the single date goes
    // straight to the common criteria slot.
    connect(people_range_start_edit, &QDateEdit::dateChanged, this,
            [this](const QDate &d) { _on_people_range_start_changed(d); });
    connect(people_range_end_edit, &QDateEdit::dateChanged, this,
            [this](const QDate &d) { _on_people_range_end_changed(d); });
    connect(people_profiles_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { _on_people_profile_combo_changed(index); });
    // The Delete key runs the same method as the Remove Person button, so both ways of removing a
    // person stay alike.
    connect(people_profile_delete_shortcut, &QShortcut::activated, this,
            [this] { remove_selected_people_reference_person(); });
    connect(people_reference_list, &QListWidget::itemSelectionChanged, this,
            [this] { _on_people_reference_selection_changed(); });
    connect(people_reference_delete_shortcut, &QShortcut::activated, this,
            [this] { remove_selected_people_reference_faces(); });
    connect(people_results_tabbar, &QTabBar::currentChanged, this,
            [this](int index) { _on_people_results_tabbar_changed(index); });
}

// Gives the default until the tab is built. The clamp repeats the spin box limits, so callers get
// 1 to 100 even if the range of the widget is widened later.
int PeopleFinder::_people_similarity_percent() const
{
    if (!people_similarity_spin)
        return PEOPLE_FACE_MATCH_PERCENT_DEFAULT;
    return std::clamp(people_similarity_spin->value(), 1, 100);
}

// A missing check box reads as off, here and in the two getters below, although the individual and
// group boxes start checked once built.
bool PeopleFinder::_people_scan_individual_enabled() const
{
    return people_individual_check && people_individual_check->isChecked();
}

bool PeopleFinder::_people_scan_group_enabled() const { return people_group_check && people_group_check->isChecked(); }

bool PeopleFinder::_people_scan_exact_group_enabled() const
{
    return people_exact_group_check && people_exact_group_check->isChecked();
}

// Returns exactly "any", "single" or "range", so callers can compare without further cleaning. The
// item data is trimmed and lowercased first: " Range " would give "range". No current item yields
// empty data, which ends up as "any", as does an unknown value.
QString PeopleFinder::_people_date_filter_mode() const
{
    if (!people_date_mode_combo)
        return QStringLiteral("any");
    const QString mode = people_date_mode_combo->currentData().toString().trimmed().toLower();
    if (mode == QLatin1String("single") || mode == QLatin1String("range"))
        return mode;
    return QStringLiteral("any");
}

}  // namespace tidyfold
