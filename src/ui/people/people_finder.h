#pragma once
// The People Finder tab: reference people and their photos, the search
// criteria (similarity, target kinds, photo date), the scan through run_worker,
// its results in the media browser and copying them out. GUI thread only; the
// scan's worker reads only its snapshot.
#include "organizer/date_filter.h"
#include "people/face_engine.h"
#include "people/people_references.h"
#include "people/people_scan.h"
#include "ui/common/feature.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QShortcut;
class QSpinBox;
class QTabBar;
class QWidget;

namespace tidyfold {

// What only a test puts in place of the program's own runtime, dialogs and
// scan settings; a member left empty means the program's own.
struct PeopleFinderTestSeams {
    // The runtime's status text for the Additional Features row.
    std::function<QString()> status_text;
    // The engine factory over the loaded runtime; throws when it cannot be loaded.
    std::function<PeopleFaceEnginesFactory()> engines_factory;
    std::function<QString()> detector_model;
    std::function<QString()> recognizer_model;
    // Loads the runtime for the rebuild of the reference features; throws.
    std::function<void()> ensure_runtime;
    // The reference photo dialog: (parent, caption, start folder, filter) to the chosen files.
    std::function<QStringList(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)>
        choose_files;
    // A photo's capture day for the date filter; default: the catalog's file date.
    FileDayLookup file_day;
    // Scan threads (0: by cores and memory).
    int scan_threads = 0;
};

// What the tab asks of the rest of the window. The shell fills the runtime
// check from the runtime feature; a hook left empty falls back to the
// program's own behaviour (the runtime check, Qt's folder dialog, the home
// folder). What the tab has done is announced by its signals.
struct PeopleFinderHooks {
    // ---- the optional face runtime ----
    std::function<bool()> runtime_ready;

    // ---- dialogs and the window ----
    std::function<QString(QWidget *parent, const QString &caption, const QString &dir)> choose_folder;
    std::function<QString()> default_scan_root;
    PeopleFinderTestSeams test_seams;
};

class PeopleFinder : public QObject, public Feature {
    Q_OBJECT
public:
    explicit PeopleFinder(FeatureContext context, PeopleFinderHooks hooks = {}, QObject *parent = nullptr);
    ~PeopleFinder() override;

Q_SIGNALS:
    // The tab's Additional Features row was built: its row, status label and
    // Install button, which the runtime refresh shows and updates from now on,
    // together with the tab's state.
    void installRowBuilt(QWidget *row, QLabel *status, QPushButton *install);
    // The row's "Install" button was clicked.
    void installClicked();
    // A message for the status bar, shown for ms milliseconds.
    void statusPosted(const QString &text, int ms);
    // An action of the tab needed the face runtime and found it missing, or
    // could not load it (detail: why); the user is offered the install.
    void runtimeMissing(const QString &feature_label, const QString &detail);

public:

    // ---- Feature ----
    QString tab_key() const override { return PEOPLE_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("People Finder"); }
    int tab_max_height() const override;
    void build_tab(QWidget *page) override { _build_people_tab(page); }
    void connect_signals() override;
    // The browser's Reset: the hits go, the reference people and the kind stay.
    void reset_tab_results() override;
    void reset_all(bool preserve_people_references) override;
    void tab_shown() override { _refresh_people_results_from_disk(); }
    bool refresh_after_delete(const QStringList &deleted, const QString &current_path) override;
    void sync_enabled_states() override { _refresh_people_tab_state(); }

    // ---- the tab ----
    void _build_people_tab(QWidget *page);
    QWidget *_build_people_reference_area();
    void _connect_people_tab(QPushButton *install_btn);
    int _people_similarity_percent() const;
    bool _people_scan_individual_enabled() const;
    bool _people_scan_group_enabled() const;
    bool _people_scan_exact_group_enabled() const;
    QString _people_date_filter_mode() const;

    // ---- tab state ----
    void _refresh_people_tab_state();
    const PeopleProfile *_refill_people_profiles_combo(const PeopleProfile *current);
    void _show_people_reference_photos(const PeopleProfile *current, const QSet<QString> &remembered);
    void _sync_people_reference_action_state();
    void _set_people_controls_enabled(bool enabled);

    // ---- criteria and clearing ----
    void _on_people_search_criteria_changed();
    void _clear_people_results_state(const QString &log_message = QString());
    void _on_people_profile_combo_changed(int index);
    void _on_people_reference_selection_changed();

    // ---- photo date filter ----
    void _on_people_date_filter_mode_changed(int index);
    void _on_people_range_start_changed(const QDate &date);
    void _on_people_range_end_changed(const QDate &date);
    void _sync_people_date_filter_controls();
    DateFilterSpec _people_date_filter_spec() const;
    QString _people_date_filter_summary() const;

    // ---- reference people and photos ----
    QStringList _selected_people_reference_paths() const;
    void add_people_reference_person();
    void remove_selected_people_reference_person();
    void add_people_reference_faces();
    void remove_selected_people_reference_faces();
    void clear_people_reference_faces();

    // ---- scan ----
    void scan_people_matches();
    void _on_people_scan_done(const QVariant &result);

    // ---- results ----
    QString _current_people_result_kind() const;
    QList<PeopleHit> &_people_hits_for_kind(const QString &kind);
    QStringList _selected_people_result_paths(const QString &kind) const;
    QStringList _all_people_result_paths(const QString &kind);
    void _on_people_results_tabbar_changed(int index);
    void _show_people_results_in_browser(const QString &kind);
    void _refresh_people_results_from_disk();
    void _remove_people_hits(const QStringList &deleted_paths);

    // ---- copy ----
    void copy_people_results_to_folder();

    // ---- state ----
    PeopleReferences references;
    QList<PeopleHit> people_individual_hits;
    QList<PeopleHit> people_group_hits;
    QString people_active_result_kind = QStringLiteral("individual");

    // ---- widgets ----
    QPointer<QLabel> people_additional_features_status;
    QPointer<QSpinBox> people_similarity_spin;
    QPointer<QCheckBox> people_individual_check;
    QPointer<QCheckBox> people_group_check;
    QPointer<QCheckBox> people_exact_group_check;
    QPointer<QPushButton> people_scan_btn;
    QPointer<QPushButton> people_add_person_btn;
    QPointer<QPushButton> people_remove_person_btn;
    QPointer<QPushButton> people_add_refs_btn;
    QPointer<QPushButton> people_remove_refs_btn;
    QPointer<QPushButton> people_copy_results_btn;
    QPointer<QPushButton> people_clear_refs_btn;
    QPointer<QComboBox> people_date_mode_combo;
    QPointer<QLabel> people_single_date_label;
    QPointer<QDateEdit> people_single_date_edit;
    QPointer<QLabel> people_range_start_label;
    QPointer<QDateEdit> people_range_start_edit;
    QPointer<QLabel> people_range_end_label;
    QPointer<QDateEdit> people_range_end_edit;
    QPointer<QLabel> people_stats;
    QPointer<QComboBox> people_profiles_combo;
    QPointer<QShortcut> people_profile_delete_shortcut;
    QPointer<QLabel> people_reference_label;
    QPointer<QListWidget> people_reference_list;
    QPointer<QShortcut> people_reference_delete_shortcut;
    // Made without a parent: the media browser panel takes it into its layout.
    QPointer<QTabBar> people_results_tabbar;
    QTabBar *results_tabbar() const;

private:
    bool runtime_ready();
    bool busy() const;
    QString library_text() const;
    QString start_folder() const;
    PeopleFaceEnginesFactory engines_factory();
    std::unique_ptr<PeopleFaceEngines> create_engines();
    void common_ending(const QString &log_line);
    void set_results_dashboard_line();
    void empty_people_browser();
    void log(const QString &text, const QString &color);
    QList<QWidget *> controls() const;

    FeatureContext m_ctx;
    PeopleFinderHooks m_hooks;
    // The test seams inside m_hooks, by a shorter name.
    PeopleFinderTestSeams &m_seams = m_hooks.test_seams;
    std::shared_ptr<PeopleFeatureCache> m_feature_cache;
};

}  // namespace tidyfold
