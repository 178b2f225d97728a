#include "ui/people/people_finder.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "ops/format.h"
#include "ops/ui_signals.h"
#include "organizer/unique_copy_path.h"
#include "people/face_engine_loader.h"
#include "people/face_pipeline.h"
#include "platform/file_status.h"
#include "runtime/component_loader.h"
#include "runtime/component_loading.h"
#include "runtime/runtime_status.h"
#include "ui/browser/media_browser.h"
#include "ui/common/date_picker_popups.h"
#include "ui/common/tab_description.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ui/runtime/runtime_feature.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <stdexcept>

namespace tidyfold {

namespace {

const QString DONE_COLOUR = QStringLiteral("#2E7D32");
const QString FAIL_COLOUR = QStringLiteral("#B00020");
const QString PEOPLE_LABEL = QStringLiteral("People Finder");
const QString SIMILARITY_TOOLTIP = QStringLiteral("Higher means stricter matching. Lower means more forgiving matching.");
const QString EXACT_GROUP_TOOLTIP =
    QStringLiteral("Only group photos containing just the reference people, with no extra faces.");
const QString COPY_NEEDS_RESULTS = QStringLiteral("Run People Finder first so there are results to copy.");
const QString REFERENCE_FILTER = QStringLiteral("Images (*.jpg *.jpeg *.png *.bmp *.webp *.tif *.tiff *.gif)");
constexpr int PEOPLE_BROWSER_CAP = 5000;
constexpr int REFERENCE_ICON_W = 118;
constexpr int REFERENCE_ICON_H = 92;
constexpr int REFERENCE_GRID_W = 176;
constexpr int REFERENCE_GRID_H = 148;

QString kind_of(const QString &kind) { return kind == QLatin1String("group") ? kind : QStringLiteral("individual"); }

QString kind_label(const QString &kind)
{
    return kind == QLatin1String("group") ? QStringLiteral("Group Photos") : QStringLiteral("Individual Photos");
}

QString display_name(const PeopleProfile &person, int index)
{
    const QString name = person.name.trimmed();
    return name.isEmpty() ? QStringLiteral("Person %1").arg(index + 1) : name;
}

bool exists_on_disk(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

}  // namespace

PeopleFinder::PeopleFinder(FeatureContext context, PeopleFinderHooks hooks, QObject *parent)
    : QObject(parent), m_ctx(std::move(context)), m_hooks(std::move(hooks)),
      m_feature_cache(std::make_shared<PeopleFeatureCache>())
{
    if (!m_hooks.runtime_ready)
        m_hooks.runtime_ready = [] { return runtime::has_people_finder_runtime_dependencies().ok; };
    if (!m_hooks.status_text)
        m_hooks.status_text = [] { return runtime::additional_features_status_text(); };
    if (!m_hooks.engines_factory)
        m_hooks.engines_factory = [] {
            const runtime::PeopleFinderRuntime rt = runtime::_ensure_people_finder_runtime();
            return vision_engines_factory(*rt.vision->library);
        };
    if (!m_hooks.detector_model)
        m_hooks.detector_model = [] { return runtime::_people_face_detector_model_path(); };
    if (!m_hooks.recognizer_model)
        m_hooks.recognizer_model = [] { return runtime::_people_face_recognizer_model_path(); };
    if (!m_hooks.ensure_runtime)
        m_hooks.ensure_runtime = [] { runtime::_ensure_people_finder_runtime(); };
    if (!m_hooks.choose_files)
        m_hooks.choose_files = [](QWidget *p, const QString &caption, const QString &dir, const QString &filter) {
            return QFileDialog::getOpenFileNames(p, caption, dir, filter);
        };
    if (!m_hooks.choose_folder)
        m_hooks.choose_folder = [](QWidget *p, const QString &caption, const QString &dir) {
            return QFileDialog::getExistingDirectory(p, caption, dir);
        };
    if (!m_hooks.default_scan_root)
        m_hooks.default_scan_root = [] { return QDir::homePath(); };
    if (!m_hooks.file_day) {
        std::shared_ptr<ScanCatalog> catalog = m_ctx.catalog;
        m_hooks.file_day = [catalog](const QString &path) -> std::optional<QDate> {
            if (!catalog)
                return std::nullopt;
            const MediaDateTime date = catalog->media()._get_file_date(path);
            if (!date.is_valid())
                return std::nullopt;
            return date.date();
        };
    }
    references.ensure_runtime = m_hooks.ensure_runtime;
}

PeopleFinder::~PeopleFinder()
{
    // The results bar is made without a parent; when no panel took it in, it is ours.
    if (people_results_tabbar && !people_results_tabbar->parent())
        delete people_results_tabbar.data();
}

int PeopleFinder::tab_max_height() const { return TAB_MAX_HEIGHT_PEOPLE; }

void PeopleFinder::connect_signals()
{
    if (m_ctx.signals)
        connect(m_ctx.signals, &UISignals::people_done, this, [this](const QVariant &r) { _on_people_scan_done(r); });
}

void PeopleFinder::reset_tab_results()
{
    people_individual_hits.clear();
    people_group_hits.clear();
    _refresh_people_tab_state();
}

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

bool PeopleFinder::refresh_after_delete(const QStringList &deleted, const QString &)
{
    _remove_people_hits(deleted);
    return true;
}

// ---------------------------------------------------------------- helpers

bool PeopleFinder::runtime_ready() { return m_hooks.runtime_ready(); }

bool PeopleFinder::busy() const { return m_ctx.ops && m_ctx.ops->has_operation(PEOPLE_TAB_KEY); }

QString PeopleFinder::library_text() const { return m_ctx.library_root ? m_ctx.library_root().trimmed() : QString(); }

QString PeopleFinder::start_folder() const
{
    const QString root = library_text();
    return root.isEmpty() ? m_hooks.default_scan_root() : root;
}

PeopleFaceEnginesFactory PeopleFinder::engines_factory() { return m_hooks.engines_factory(); }

std::unique_ptr<PeopleFaceEngines> PeopleFinder::create_engines()
{
    return _create_people_face_engines(engines_factory(), m_hooks.detector_model(), m_hooks.recognizer_model());
}

void PeopleFinder::log(const QString &text, const QString &colour)
{
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(text, colour);
}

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

void PeopleFinder::empty_people_browser()
{
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths({}, QString(), {}, PEOPLE_TAB_KEY);
}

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
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(_make_tab_description(QStringLiteral(
        "Provide reference face photos, then scan the full library for matching individual photos and group photos. "
        "Matching is more tolerant by default to glasses, lighting, and expression changes, and you can also limit "
        "matches to a single photo date or date range.")));

    auto *features_row = new QWidget;
    auto *features_layout = new QHBoxLayout(features_row);
    features_layout->setContentsMargins(0, 0, 0, 0);
    features_layout->setSpacing(8);
    people_additional_features_status = new QLabel(m_hooks.status_text());
    auto *install_btn = new QPushButton(QStringLiteral("Install"));
    install_btn->setProperty("buttonTier", QStringLiteral("highlight"));
    install_btn->setToolTip(QStringLiteral("Download Additional Features for People Finder."));
    features_layout->addWidget(new QLabel(QStringLiteral("Additional Features")));
    features_layout->addWidget(people_additional_features_status);
    features_layout->addWidget(install_btn);
    features_layout->addStretch(1);
    layout->addWidget(features_row);
    if (m_hooks.add_install_widgets)
        m_hooks.add_install_widgets(features_row, people_additional_features_status, install_btn);

    auto *criteria = new QHBoxLayout;
    people_similarity_spin = new QSpinBox;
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
    people_date_mode_combo->addItem(QStringLiteral("Any Date"), QStringLiteral("any"));
    people_date_mode_combo->addItem(QStringLiteral("Single Date"), QStringLiteral("single"));
    people_date_mode_combo->addItem(QStringLiteral("Date Range"), QStringLiteral("range"));
    people_date_mode_combo->setCurrentIndex(0);
    const QDate today = QDate::currentDate();
    const auto make_picker = [this](const QDate &date) {
        auto *edit = new QDateEdit(date);
        if (m_ctx.date_pickers)
            m_ctx.date_pickers->_setup_date_picker(edit);
        return edit;
    };
    people_single_date_label = new QLabel(QStringLiteral("On:"));
    people_single_date_edit = make_picker(today);
    people_range_start_label = new QLabel(QStringLiteral("From:"));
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
    people_reference_list->setResizeMode(QListView::Adjust);
    people_reference_list->setMovement(QListView::Static);
    people_reference_list->setWrapping(true);
    people_reference_list->setUniformItemSizes(true);
    people_reference_list->setWordWrap(true);
    people_reference_list->setSpacing(8);
    people_reference_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    people_reference_list->setMinimumHeight(210);
    reference_layout->addWidget(people_reference_list);
    layout->addWidget(reference_area, 1);

    people_profile_delete_shortcut = new QShortcut(QKeySequence::Delete, people_profiles_combo);
    people_profile_delete_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    people_reference_delete_shortcut = new QShortcut(QKeySequence::Delete, people_reference_list);
    people_reference_delete_shortcut->setContext(Qt::WidgetWithChildrenShortcut);

    people_results_tabbar = new QTabBar;
    people_results_tabbar->addTab(QStringLiteral("Individual Photos"));
    people_results_tabbar->addTab(QStringLiteral("Group Photos"));
    people_results_tabbar->setExpanding(true);
    people_results_tabbar->hide();

    // Connected after every initial value is set, so building runs no slot.
    connect(install_btn, &QPushButton::clicked, this, [this] {
        if (m_hooks.install_link)
            m_hooks.install_link();
    });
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
    connect(people_range_start_edit, &QDateEdit::dateChanged, this,
            [this](const QDate &d) { _on_people_range_start_changed(d); });
    connect(people_range_end_edit, &QDateEdit::dateChanged, this,
            [this](const QDate &d) { _on_people_range_end_changed(d); });
    connect(people_profiles_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { _on_people_profile_combo_changed(index); });
    connect(people_profile_delete_shortcut, &QShortcut::activated, this,
            [this] { remove_selected_people_reference_person(); });
    connect(people_reference_list, &QListWidget::itemSelectionChanged, this,
            [this] { _on_people_reference_selection_changed(); });
    connect(people_reference_delete_shortcut, &QShortcut::activated, this,
            [this] { remove_selected_people_reference_faces(); });
    connect(people_results_tabbar, &QTabBar::currentChanged, this,
            [this](int index) { _on_people_results_tabbar_changed(index); });

    _sync_people_date_filter_controls();
    _refresh_people_tab_state();
    if (m_hooks.register_refresh_hook)
        m_hooks.register_refresh_hook(QStringLiteral("people_tab_state"), [this] { _refresh_people_tab_state(); });
    if (m_hooks.refresh_additional_features_ui)
        m_hooks.refresh_additional_features_ui();
}

int PeopleFinder::_people_similarity_percent() const
{
    if (!people_similarity_spin)
        return PEOPLE_FACE_MATCH_PERCENT_DEFAULT;
    return std::clamp(people_similarity_spin->value(), 1, 100);
}

bool PeopleFinder::_people_scan_individual_enabled() const
{
    return people_individual_check && people_individual_check->isChecked();
}

bool PeopleFinder::_people_scan_group_enabled() const { return people_group_check && people_group_check->isChecked(); }

bool PeopleFinder::_people_scan_exact_group_enabled() const
{
    return people_exact_group_check && people_exact_group_check->isChecked();
}

QString PeopleFinder::_people_date_filter_mode() const
{
    if (!people_date_mode_combo)
        return QStringLiteral("any");
    const QString mode = people_date_mode_combo->currentData().toString().trimmed().toLower();
    if (mode == QLatin1String("single") || mode == QLatin1String("range"))
        return mode;
    return QStringLiteral("any");
}

// ---------------------------------------------------------------- tab state

void PeopleFinder::_refresh_people_tab_state()
{
    if (!people_stats)
        return;
    const QStringList selected_paths = _selected_people_reference_paths();
    const QSet<QString> remembered(selected_paths.cbegin(), selected_paths.cend());
    const PeopleProfile *current = references._current_people_profile();
    const QList<PeopleProfile> &people = references.people_reference_profiles;

    if (people_profiles_combo) {
        const QSignalBlocker block(people_profiles_combo);
        people_profiles_combo->clear();
        int current_index = -1;
        for (int i = 0; i < people.size(); ++i) {
            const PeopleProfile &person = people.at(i);
            const QString name = display_name(person, i);
            const qsizetype count = person.entries.size();
            people_profiles_combo->addItem(QStringLiteral("%1 (%2)").arg(name).arg(count), person.id);
            people_profiles_combo->setItemData(i,
                                               QStringLiteral("%1\nReference photos: %2\nStatus: %3")
                                                   .arg(name)
                                                   .arg(count)
                                                   .arg(person.feature ? QStringLiteral("ready")
                                                                       : QStringLiteral("needs photos")),
                                               Qt::ToolTipRole);
            if (current && person.id == current->id)
                current_index = i;
        }
        if (current_index < 0 && people_profiles_combo->count() > 0) {
            current_index = 0;
            references.people_selected_profile_id = people_profiles_combo->itemData(0).toString();
            current = references._current_people_profile();
        }
        if (current_index >= 0)
            people_profiles_combo->setCurrentIndex(current_index);
    }

    const auto person_name = [&](const QString &fallback) {
        return current && !current->name.isEmpty() ? current->name : fallback;
    };
    if (people_reference_label)
        people_reference_label->setText(current ? QStringLiteral("Photos For ") + person_name(QStringLiteral("Selected Person"))
                                                : QStringLiteral("Photos For Selected Person"));

    if (people_reference_list) {
        const QSignalBlocker block(people_reference_list);
        people_reference_list->clear();
        if (current) {
            const QSize icon = people_reference_list->iconSize();
            for (const PeopleReferenceEntry &entry : current->entries) {
                auto *item = new QListWidgetItem(QFileInfo(entry.path).fileName() + QLatin1Char('\n') +
                                                 QString::number(entry.face_count) + QStringLiteral(" face(s)"));
                item->setData(Qt::UserRole, entry.path);
                if (m_ctx.media_browser) {
                    const QPixmap pixmap = m_ctx.media_browser->_media_preview_pixmap(
                        entry.path, std::max(64, icon.width()), std::max(64, icon.height()), true);
                    if (!pixmap.isNull())
                        item->setIcon(QIcon(pixmap));
                }
                item->setSizeHint(people_reference_list->gridSize());
                QString tip = entry.path + QStringLiteral("\nAssigned to ") + person_name(QStringLiteral("this person")) +
                              QLatin1Char('.');
                if (entry.feature_variant_count > 0)
                    tip += QStringLiteral("\nRobust matching views: ") + QString::number(entry.feature_variant_count);
                tip += QStringLiteral(
                    "\nPeople Finder now builds a more tolerant face profile for glasses, lighting, and expression "
                    "changes.");
                item->setToolTip(tip);
                people_reference_list->addItem(item);
                if (remembered.contains(entry.path))
                    item->setSelected(true);
            }
        }
    }

    const QString date_summary = _people_date_filter_summary();
    people_stats->setText(QStringLiteral("Similarity: %1% | %2 | Reference photos: %3 | Reference people: %4 | "
                                         "Individual photos: %5 | Group photos: %6")
                              .arg(_people_similarity_percent())
                              .arg(date_summary)
                              .arg(references.people_reference_entries.size())
                              .arg(people.size())
                              .arg(people_individual_hits.size())
                              .arg(people_group_hits.size()));

    const bool ready = runtime_ready();
    const bool target_chosen =
        _people_scan_individual_enabled() || _people_scan_group_enabled() || _people_scan_exact_group_enabled();
    const bool people_ready = references._people_profiles_ready_for_scan();
    const QString active_label = kind_label(_current_people_result_kind());
    const bool results_exist = !people_individual_hits.isEmpty() || !people_group_hits.isEmpty();
    if (busy()) {
        _set_people_controls_enabled(false);
        return;
    }

    const QList<QWidget *> all = controls();
    if (ready) {
        for (QWidget *w : {static_cast<QWidget *>(people_similarity_spin), static_cast<QWidget *>(people_individual_check),
                           static_cast<QWidget *>(people_group_check), static_cast<QWidget *>(people_exact_group_check),
                           static_cast<QWidget *>(people_date_mode_combo), static_cast<QWidget *>(people_single_date_edit),
                           static_cast<QWidget *>(people_range_start_edit), static_cast<QWidget *>(people_range_end_edit),
                           static_cast<QWidget *>(people_profiles_combo), static_cast<QWidget *>(people_reference_list),
                           static_cast<QWidget *>(people_results_tabbar)}) {
            if (!w)
                continue;
            w->setEnabled(true);
            w->setToolTip(w == people_similarity_spin      ? SIMILARITY_TOOLTIP
                          : w == people_exact_group_check ? EXACT_GROUP_TOOLTIP
                                                           : QString());
        }
    }
    if (people_add_person_btn)
        people_add_person_btn->setEnabled(ready);
    if (people_add_refs_btn)
        people_add_refs_btn->setEnabled(ready && current);
    if (people_scan_btn)
        people_scan_btn->setEnabled(ready && people_ready && target_chosen);
    if (people_copy_results_btn)
        people_copy_results_btn->setEnabled(ready && results_exist);
    _sync_people_reference_action_state();

    if (ready) {
        if (people_add_person_btn)
            people_add_person_btn->setToolTip(QStringLiteral("Create a new person profile for People Finder."));
        if (people_scan_btn) {
            QString tip;
            if (!target_chosen)
                tip = QStringLiteral("Select Individual, Group, and/or Exact Group before scanning.");
            else if (people_ready)
                tip = QStringLiteral("Scan the library for matching faces using %1% similarity. %2. People Finder uses "
                                     "a more tolerant matching profile by default for glasses and expression changes.")
                          .arg(_people_similarity_percent())
                          .arg(date_summary);
            else if (!people.isEmpty())
                tip = QStringLiteral("Every reference person needs at least one usable face photo before scanning.");
            else
                tip = QStringLiteral("Add one or more reference people and assign photos before scanning.");
            people_scan_btn->setToolTip(tip);
        }
        if (people_copy_results_btn)
            people_copy_results_btn->setToolTip(
                results_exist ? QStringLiteral("Copy selected ") + active_label.toLower() +
                                    QStringLiteral(" or, if none are selected, copy all from that active People Finder "
                                                   "result set.")
                              : COPY_NEEDS_RESULTS);
    } else {
        const QString message = _additional_features_options_message(PEOPLE_LABEL);
        for (QWidget *w : all) {
            if (!w)
                continue;
            w->setEnabled(false);
            w->setToolTip(message);
        }
        if (people_copy_results_btn)
            people_copy_results_btn->setToolTip(COPY_NEEDS_RESULTS);
    }
}

void PeopleFinder::_sync_people_reference_action_state()
{
    if (!people_remove_refs_btn)
        return;
    const PeopleProfile *current = references._current_people_profile();
    const bool ready = runtime_ready();
    const QStringList selected = _selected_people_reference_paths();
    if (people_add_person_btn)
        people_add_person_btn->setToolTip(
            QStringLiteral("Create a new reference person, then add one or more photos for that person."));
    if (people_remove_person_btn) {
        people_remove_person_btn->setEnabled(current != nullptr);
        people_remove_person_btn->setToolTip(
            current ? QStringLiteral("Remove the selected person profile: ") +
                          (current->name.isEmpty() ? QStringLiteral("Person") : current->name) + QLatin1Char('.')
                    : QStringLiteral("Select a reference person to remove that person profile."));
    }
    if (people_add_refs_btn) {
        people_add_refs_btn->setEnabled(ready && current);
        if (ready && current)
            people_add_refs_btn->setToolTip(
                QStringLiteral("Add one or more photos to ") +
                (current->name.isEmpty() ? QStringLiteral("the selected person") : current->name) + QLatin1Char('.'));
        else if (!ready)
            people_add_refs_btn->setToolTip(_additional_features_options_message(PEOPLE_LABEL));
        else
            people_add_refs_btn->setToolTip(
                QStringLiteral("Add or select a person profile first, then add that person's photos."));
    }
    if (people_clear_refs_btn) {
        people_clear_refs_btn->setEnabled(!references.people_reference_profiles.isEmpty());
        people_clear_refs_btn->setToolTip(QStringLiteral("Clear all People Finder reference people and their photos."));
    }
    people_remove_refs_btn->setEnabled(!selected.isEmpty());
    people_remove_refs_btn->setToolTip(
        selected.isEmpty()
            ? QStringLiteral("Select one or more photos under the selected person to remove them.")
            : QStringLiteral("Remove %1 selected photo(s) from the current person profile.").arg(selected.size()));
}

void PeopleFinder::_set_people_controls_enabled(bool enabled)
{
    for (QWidget *w : controls())
        if (w)
            w->setEnabled(enabled);
}

// ---------------------------------------------------------------- criteria and clearing

void PeopleFinder::_on_people_search_criteria_changed()
{
    if (!people_individual_hits.isEmpty() || !people_group_hits.isEmpty()) {
        _clear_people_results_state(QStringLiteral("People Finder filters changed. Run Scan People again."));
        return;
    }
    _refresh_people_tab_state();
}

void PeopleFinder::_clear_people_results_state(const QString &log_message)
{
    const bool had_hits = !people_individual_hits.isEmpty() || !people_group_hits.isEmpty();
    people_individual_hits.clear();
    people_group_hits.clear();
    _refresh_people_tab_state();
    empty_people_browser();
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(QStringLiteral("Results: 0"));
    if (had_hits && !log_message.isEmpty())
        log(log_message, COLOR_NOTE);
}

void PeopleFinder::_on_people_profile_combo_changed(int index)
{
    if (index < 0 || !people_profiles_combo) {
        references.people_selected_profile_id.reset();
    } else {
        const QVariant data = people_profiles_combo->itemData(index);
        if (data.isValid())
            references.people_selected_profile_id = data.toString();
        else
            references.people_selected_profile_id.reset();
    }
    _refresh_people_tab_state();
}

void PeopleFinder::_on_people_reference_selection_changed() { _sync_people_reference_action_state(); }

// ---------------------------------------------------------------- photo date filter

void PeopleFinder::_on_people_date_filter_mode_changed(int)
{
    _sync_people_date_filter_controls();
    _on_people_search_criteria_changed();
}

void PeopleFinder::_on_people_range_start_changed(const QDate &date)
{
    if (people_range_end_edit && date.isValid() && people_range_end_edit->date().isValid() &&
        date > people_range_end_edit->date()) {
        const QSignalBlocker block(people_range_end_edit);
        people_range_end_edit->setDate(date);
    }
    _on_people_search_criteria_changed();
}

void PeopleFinder::_on_people_range_end_changed(const QDate &date)
{
    if (people_range_start_edit && date.isValid() && people_range_start_edit->date().isValid() &&
        date < people_range_start_edit->date()) {
        const QSignalBlocker block(people_range_start_edit);
        people_range_start_edit->setDate(date);
    }
    _on_people_search_criteria_changed();
}

void PeopleFinder::_sync_people_date_filter_controls()
{
    const QString mode = _people_date_filter_mode();
    const bool single = mode == QLatin1String("single");
    const bool range = mode == QLatin1String("range");
    for (QWidget *w : {static_cast<QWidget *>(people_single_date_label), static_cast<QWidget *>(people_single_date_edit)})
        if (w)
            w->setVisible(single);
    for (QWidget *w : {static_cast<QWidget *>(people_range_start_label), static_cast<QWidget *>(people_range_start_edit),
                       static_cast<QWidget *>(people_range_end_label), static_cast<QWidget *>(people_range_end_edit)})
        if (w)
            w->setVisible(range);
}

DateFilterSpec PeopleFinder::_people_date_filter_spec() const
{
    const QString mode = _people_date_filter_mode();
    if (mode == QLatin1String("single")) {
        if (!people_single_date_edit)
            return DateFilterSpec::any();
        const std::optional<QDate> day = _qdate_to_date(people_single_date_edit->date());
        return day ? DateFilterSpec::single(*day) : DateFilterSpec::any();
    }
    if (mode == QLatin1String("range")) {
        if (!people_range_start_edit || !people_range_end_edit)
            return DateFilterSpec::any();
        const std::optional<QDate> start = _qdate_to_date(people_range_start_edit->date());
        const std::optional<QDate> end = _qdate_to_date(people_range_end_edit->date());
        if (!start || !end)
            return DateFilterSpec::any();
        return DateFilterSpec::range(*start, *end);
    }
    return DateFilterSpec::any();
}

QString PeopleFinder::_people_date_filter_summary() const
{
    return _date_filter_summary_from_spec(_people_date_filter_spec(), PHOTO_DATE_SUMMARY_PREFIX);
}

// ---------------------------------------------------------------- reference people and photos

QStringList PeopleFinder::_selected_people_reference_paths() const
{
    QStringList out;
    if (!people_reference_list)
        return out;
    for (const QListWidgetItem *item : people_reference_list->selectedItems()) {
        const QString path = item->data(Qt::UserRole).toString().trimmed();
        if (!path.isEmpty() && !out.contains(path))
            out << path;
    }
    return out;
}

void PeopleFinder::common_ending(const QString &log_line)
{
    references._sync_people_reference_features();
    if (!people_individual_hits.isEmpty() || !people_group_hits.isEmpty())
        _clear_people_results_state(QStringLiteral("People Finder reference people changed. Run Scan People again."));
    else
        _refresh_people_tab_state();
    if (!log_line.isEmpty())
        log(log_line, COLOR_NOTE);
}

void PeopleFinder::add_people_reference_person()
{
    const QString name = references.add_person();
    common_ending(QStringLiteral("People Finder: added ") + name + QLatin1Char('.'));
}

void PeopleFinder::remove_selected_people_reference_person()
{
    const PeopleProfile *current = references._current_people_profile();
    if (!current) {
        _show_info(m_ctx.window, QStringLiteral("Reference People"), QStringLiteral("Select a person profile to remove."));
        return;
    }
    const QString name = current->name.isEmpty() ? QStringLiteral("Selected Person") : current->name;
    const QString id = current->id;  // a copy: the person leaves the list
    references.remove_person(id);
    common_ending(QStringLiteral("People Finder: removed ") + name + QLatin1Char('.'));
}

void PeopleFinder::add_people_reference_faces()
{
    std::unique_ptr<PeopleFaceEngines> engines;
    try {
        engines = create_engines();
    } catch (const std::exception &e) {
        if (m_hooks.prompt_install)
            m_hooks.prompt_install(PEOPLE_LABEL, QString::fromUtf8(e.what()));
        return;
    }
    const PeopleProfile *current = references._current_people_profile();
    if (!current) {
        _show_info(m_ctx.window, QStringLiteral("Reference People"),
                   QStringLiteral("Add a person profile first, then add photos for that person."));
        return;
    }
    const QString caption = QStringLiteral("Choose reference face photos for ") +
                            (current->name.isEmpty() ? QStringLiteral("Selected Person") : current->name);
    const QStringList chosen = m_hooks.choose_files(m_ctx.window, caption, start_folder(), REFERENCE_FILTER);
    if (chosen.isEmpty())
        return;

    const PeopleReferenceAnalysis analysis = references.analyse_photos(*engines, chosen);
    references.add_entries(analysis.added);
    if (analysis.added.isEmpty()) {
        // Nothing was added: the people are as they were and the results still fit them.
        _refresh_people_tab_state();
    } else {
        common_ending(QString());
        const PeopleProfile *person = references._current_people_profile();
        const QString name = person && !person->name.isEmpty() ? person->name : QStringLiteral("the selected person");
        log(QStringLiteral("People Finder: added %1 photo(s) to %2.").arg(analysis.added.size()).arg(name),
            DONE_COLOUR);
    }
    if (!analysis.multi_face.isEmpty())
        _show_warning(m_ctx.window, QStringLiteral("Reference Photos"), _people_multi_face_warning(analysis.multi_face));
    if (!analysis.no_face.isEmpty())
        _show_warning(m_ctx.window, QStringLiteral("Reference Photos"), _people_no_face_warning(analysis.no_face));
}

void PeopleFinder::remove_selected_people_reference_faces()
{
    const QStringList selected = _selected_people_reference_paths();
    if (selected.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("Reference Photos"),
                   QStringLiteral("Select one or more photos under the selected person to remove."));
        return;
    }
    if (!references._current_people_profile()) {
        _show_info(m_ctx.window, QStringLiteral("Reference Photos"), QStringLiteral("Select a person profile first."));
        return;
    }
    const int removed = references.remove_photos(selected);
    if (removed == 0) {
        _refresh_people_tab_state();
        return;
    }
    common_ending(QStringLiteral("People Finder: removed %1 photo(s) from People Finder references.").arg(removed));
}

void PeopleFinder::clear_people_reference_faces()
{
    references.clear_all();
    people_active_result_kind = QStringLiteral("individual");
    _clear_people_results_state();
}

// ---------------------------------------------------------------- scan

void PeopleFinder::scan_people_matches()
{
    if (!runtime_ready()) {
        if (m_hooks.prompt_install)
            m_hooks.prompt_install(PEOPLE_LABEL, QString());
        if (m_hooks.show_status)
            m_hooks.show_status(QStringLiteral("People Finder blocked: Additional Features are not installed."), 4000);
        return;
    }
    const QString root = library_text();
    if (!_require_scan_root(m_ctx, root, {}, QStringLiteral("Choose a valid library root first.")))
        return;
    if (references.people_reference_profiles.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("No reference people"),
                   QStringLiteral("Add one or more reference people first, then assign photos to them."));
        return;
    }
    if (!references._people_profiles_ready_for_scan()) {
        _show_info(m_ctx.window, QStringLiteral("Reference people incomplete"),
                   QStringLiteral("Each reference person needs at least one usable face photo before scanning."));
        return;
    }
    PeopleScanSnapshot snapshot;
    snapshot.include_individual = _people_scan_individual_enabled();
    snapshot.include_group = _people_scan_group_enabled();
    snapshot.include_exact_group = _people_scan_exact_group_enabled();
    if (!snapshot.include_individual && !snapshot.include_group && !snapshot.include_exact_group) {
        _show_info(m_ctx.window, QStringLiteral("No target selected"),
                   QStringLiteral("Check Individual, Group, and/or Exact Group before scanning."));
        return;
    }
    try {
        snapshot.factory = engines_factory();
        snapshot.detector_model = m_hooks.detector_model();
        snapshot.recognizer_model = m_hooks.recognizer_model();
        _create_people_face_engines(snapshot.factory, snapshot.detector_model, snapshot.recognizer_model);
    } catch (const std::exception &e) {
        if (m_hooks.prompt_install)
            m_hooks.prompt_install(PEOPLE_LABEL, QString::fromUtf8(e.what()));
        return;
    }

    const int percent = _people_similarity_percent();
    snapshot.root = root;
    snapshot.threshold = _people_match_threshold(percent);
    const DateFilterSpec date_filter = _people_date_filter_spec();
    const QString summary = _date_filter_summary_from_spec(date_filter, PHOTO_DATE_SUMMARY_PREFIX);
    if (date_filter.mode != QLatin1String("any")) {
        const FileDayLookup day_of = m_hooks.file_day;
        snapshot.date_matches = [date_filter, day_of](const QString &path) {
            return _path_matches_date_filter(path, date_filter, day_of);
        };
    }
    snapshot.reference_features = references.people_reference_features;
    snapshot.reference_names = references.reference_names();
    snapshot.threads = m_hooks.scan_threads;

    log(QStringLiteral("People Finder: scanning %1 reference people with similarity %2% (strictness threshold %3). %4.")
            .arg(snapshot.reference_features.size())
            .arg(percent)
            .arg(QString::number(snapshot.threshold, 'f', 3))
            .arg(summary),
        COLOR_NOTE);

    if (!m_ctx.ops)
        return;
    std::shared_ptr<UISignals> hub = m_ctx.ops->shared_signals();
    std::shared_ptr<ScanCatalog> catalog = m_ctx.catalog;
    std::shared_ptr<PeopleFeatureCache> cache = m_feature_cache;
    auto worker = [snapshot, hub, catalog, cache](const CancelEvent &cancel) -> QVariant {
        const auto progress = [hub](qint64 current, qint64 total, int start, int end) {
            Operations::_emit_operation_progress(*hub, PEOPLE_SCAN_LABEL, current, total, start, end);
        };
        ScanCatalog fallback;
        PeopleScanResult result = _run_people_scan(snapshot, cancel, progress, catalog ? *catalog : fallback, cache);
        // An engine that cannot be made on the worker is a failed run, not a
        // completed one: the runner reports it and no result replaces the hits.
        if (result.error)
            throw std::runtime_error(result.error->toStdString());
        return QVariant::fromValue(result);
    };
    m_ctx.ops->run_worker(PEOPLE_SCAN_LABEL, worker, &UISignals::people_done, PEOPLE_TAB_KEY);
}

void PeopleFinder::_on_people_scan_done(const QVariant &value)
{
    const PeopleScanResult result = value.value<PeopleScanResult>();
    if (result.error && !result.error->isEmpty()) {
        _show_error(m_ctx.window, PEOPLE_LABEL, *result.error);
        return;
    }
    people_individual_hits = result.individual;
    people_group_hits = result.group;
    _refresh_people_tab_state();
    set_results_dashboard_line();
    if (!people_individual_hits.isEmpty()) {
        people_active_result_kind = QStringLiteral("individual");
        _show_people_results_in_browser(QStringLiteral("individual"));
    } else if (!people_group_hits.isEmpty()) {
        people_active_result_kind = QStringLiteral("group");
        _show_people_results_in_browser(QStringLiteral("group"));
    } else {
        empty_people_browser();
    }
    log(QStringLiteral("People Finder complete: %1 individual photo(s), %2 group photo(s).")
            .arg(people_individual_hits.size())
            .arg(people_group_hits.size()),
        DONE_COLOUR);
}

// ---------------------------------------------------------------- results

QString PeopleFinder::_current_people_result_kind() const
{
    return kind_of(people_active_result_kind.trimmed().toLower());
}

QList<PeopleHit> &PeopleFinder::_people_hits_for_kind(const QString &kind)
{
    return kind == QLatin1String("group") ? people_group_hits : people_individual_hits;
}

QStringList PeopleFinder::_selected_people_result_paths(const QString &kind) const
{
    if (_current_people_result_kind() != kind_of(kind) || !m_ctx.media_browser)
        return {};
    return m_ctx.media_browser->_explicit_selected_browser_paths_for_key(PEOPLE_TAB_KEY);
}

QStringList PeopleFinder::_all_people_result_paths(const QString &kind)
{
    QStringList out;
    QSet<QString> seen;
    for (const PeopleHit &hit : _people_hits_for_kind(kind)) {
        const QString path = hit.path.trimmed();
        if (path.isEmpty() || seen.contains(path) || !QFileInfo::exists(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

QTabBar *PeopleFinder::results_tabbar() const { return people_results_tabbar; }

void PeopleFinder::_on_people_results_tabbar_changed(int index)
{
    const QString kind = index == 1 ? QStringLiteral("group") : QStringLiteral("individual");
    people_active_result_kind = kind;
    _show_people_results_in_browser(kind);
}

void PeopleFinder::_show_people_results_in_browser(const QString &kind)
{
    const QString k = kind_of(kind);
    people_active_result_kind = k;
    const int index = k == QLatin1String("group") ? 1 : 0;
    if (people_results_tabbar && people_results_tabbar->currentIndex() != index) {
        const QSignalBlocker block(people_results_tabbar);
        people_results_tabbar->setCurrentIndex(index);
    }
    QStringList paths;
    for (const PeopleHit &hit : _people_hits_for_kind(k)) {
        if (paths.size() >= PEOPLE_BROWSER_CAP)
            break;
        if (exists_on_disk(hit.path))
            paths << hit.path;
    }
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(paths, paths.isEmpty() ? QString() : paths.first(), {}, PEOPLE_TAB_KEY);
}

void PeopleFinder::_refresh_people_results_from_disk()
{
    const auto keep_existing = [](QList<PeopleHit> &hits) {
        const qsizetype before = hits.size();
        hits.removeIf([](const PeopleHit &hit) { return !exists_on_disk(hit.path); });
        return hits.size() != before;
    };
    const bool dropped_individual = keep_existing(people_individual_hits);
    const bool dropped_group = keep_existing(people_group_hits);
    if (!dropped_individual && !dropped_group)
        return;
    _refresh_people_tab_state();
    set_results_dashboard_line();
    const QString current = _current_people_result_kind();
    if (!_people_hits_for_kind(current).isEmpty())
        _show_people_results_in_browser(current);
    else if (!people_individual_hits.isEmpty())
        _show_people_results_in_browser(QStringLiteral("individual"));
    else if (!people_group_hits.isEmpty())
        _show_people_results_in_browser(QStringLiteral("group"));
    else
        empty_people_browser();
    log(QStringLiteral("People Finder results refreshed after file changes."), COLOR_NOTE);
}

void PeopleFinder::_remove_people_hits(const QStringList &deleted_paths)
{
    QSet<QString> removed;
    for (const QString &path : deleted_paths)
        if (!path.isEmpty())
            removed.insert(path);
    if (removed.isEmpty())
        return;
    const auto drop = [&removed](QList<PeopleHit> &hits) {
        hits.removeIf([&removed](const PeopleHit &hit) { return removed.contains(hit.path) || !exists_on_disk(hit.path); });
    };
    drop(people_individual_hits);
    drop(people_group_hits);
    _refresh_people_tab_state();
    set_results_dashboard_line();
    const QString current = _current_people_result_kind();
    const QString other = current == QLatin1String("group") ? QStringLiteral("individual") : QStringLiteral("group");
    if (!_people_hits_for_kind(current).isEmpty()) {
        _show_people_results_in_browser(current);
    } else if (!_people_hits_for_kind(other).isEmpty()) {
        people_active_result_kind = other;
        _show_people_results_in_browser(other);
    } else {
        empty_people_browser();
    }
}

// ---------------------------------------------------------------- copy

void PeopleFinder::copy_people_results_to_folder()
{
    const QString kind = _current_people_result_kind();
    const QString label = kind_label(kind);
    const QStringList all = _all_people_result_paths(kind);
    if (all.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("Nothing to copy"),
                   QStringLiteral("There are no ") + label.toLower() + QStringLiteral(" results to copy."));
        return;
    }
    const QSet<QString> all_set(all.cbegin(), all.cend());
    QStringList sources;
    for (const QString &path : _selected_people_result_paths(kind))
        if (all_set.contains(path) && !sources.contains(path))
            sources << path;
    const bool from_selection = !sources.isEmpty();
    if (!from_selection)
        sources = all;

    const QString folder =
        m_hooks.choose_folder(m_ctx.window, QStringLiteral("Choose destination folder for ") + label, start_folder());
    if (folder.isEmpty())
        return;

    int copied = 0;
    int failed = 0;
    qint64 bytes = 0;
    for (const QString &source : sources) {
        QString error;
        const QString target = _resolve_unique_copy_path(folder, source);
        // The times as they were before the copy read the file.
        const std::optional<platform::FileStatus> st = platform::file_status(source);
        QFile in(source);
        // QFile::copy never replaces an existing file.
        if (!in.copy(target)) {
            error = in.errorString();
        } else {
            if (st)
                platform::set_file_times_ns(target, st->atime_ns, st->mtime_ns);
            QFile::setPermissions(target, QFile::permissions(source));
        }
        if (!error.isEmpty()) {
            ++failed;
            log(QStringLiteral("Copy failed: %1 (%2)").arg(source, error), FAIL_COLOUR);
            continue;
        }
        ++copied;
        const QFileInfo info(source);
        if (info.exists())
            bytes += info.size();
    }

    if (copied == 0) {
        _show_error(m_ctx.window, QStringLiteral("Copy Failed"),
                    QStringLiteral("No files could be copied to the selected folder."));
        return;
    }
    log(QStringLiteral("People Finder: copied %1 %2 %3 file(s) to %4.")
            .arg(copied)
            .arg(from_selection ? QStringLiteral("selected") : QStringLiteral("all"), label.toLower(), folder),
        DONE_COLOUR);
    QString summary = QStringLiteral("Copied %1 file(s) from %2.\nDestination: %3\nCopied size: %4")
                          .arg(copied)
                          .arg(label, folder, _format_size(double(bytes)));
    if (failed > 0)
        summary += QStringLiteral("\nFailed: %1").arg(failed);
    _show_info(m_ctx.window, QStringLiteral("Copy Complete"), summary);
}

}  // namespace tidyfold
