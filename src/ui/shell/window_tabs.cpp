// Tab switching, the reset of all in-memory state and the shared date pickers.
#include "ui/shell/tidyfold_window.h"

#include "app/constants.h"
#include "ui/ops/operations.h"
#include "ui/browser/media_browser.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

namespace tidyfold {

void TidyfoldWindow::_on_tab_changed(int index)
{
    ++_tab_change_count;
    QWidget *page = tabs ? tabs->widget(index) : nullptr;
    const bool browser_visible = page != tab_library && page != tab_organizer;

    if (tabs) {
        int max_height = TAB_MAX_HEIGHT_DEFAULT;
        if (page == tab_people)
            max_height = TAB_MAX_HEIGHT_PEOPLE;
        else if (page == tab_advanced)
            max_height = TAB_MAX_HEIGHT_ADVANCED;
        tabs->setMinimumHeight(tabs->tabBar()->sizeHint().height() + 8);
        if (!browser_visible) {
            tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            tabs->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
            tabs->setMaximumHeight(max_height);
        }
    }

    // Parks the outgoing tab's browser state, shows or hides the panel and its
    // tab-specific controls and brings in the incoming tab's state.
    media_browser->_on_tab_changed_browser(page);

    if (page == tab_similar)
        dupsim->_refresh_similar_results_from_disk();
    else if (page == tab_people)
        people->_refresh_people_results_from_disk();
    else if (page == tab_advanced)
        cleanup->_refresh_advanced_results_from_disk();
    else if (page == tab_duplicates)
        duplicates->tab_shown();

    if (status_stop_btn)
        ops->_sync_status_stop_button();
}

void TidyfoldWindow::reset_all_state(bool preserve_people_references)
{
    for (const QString &tab_key : ops->_active_operations().keys())
        ops->stop_operation(tab_key);

    QVariantList kept_profiles;
    QVariant kept_selected_id;
    int kept_counter = 0;
    if (preserve_people_references) {
        kept_profiles = people->people_reference_profiles;
        kept_selected_id = people->people_selected_profile_id;
        kept_counter = people->_people_profile_counter;
    }

    catalog->_invalidate_scan_caches();

    duplicates->reset_all(preserve_people_references);
    dupsim->similar_groups = {};
    dupsim->similar_group_best_paths = {};

    if (preserve_people_references) {
        people->people_reference_profiles = kept_profiles;
        people->people_selected_profile_id = kept_selected_id;
        people->_people_profile_counter = kept_counter;
        people->_sync_people_reference_features();
    } else {
        people->people_reference_profiles = {};
        people->people_reference_entries = {};
        people->people_reference_features = {};
        people->people_reference_names = {};
        people->people_selected_profile_id = QVariant();
        people->_people_profile_counter = 0;
    }

    people->people_active_result_kind = QStringLiteral("individual");
    people->people_individual_hits = {};
    people->people_group_hits = {};

    cleanup->screenshot_hits = {};
    cleanup->large_hits = {};
    cleanup->quality_hits = {};
    cleanup->junk_hits = {};
    cleanup->advanced_active_result_kind = QString();

    dupsim->sim_group_selected_paths = {};
    dupsim->sim_active_group_index.reset();

    if (dupsim->sim_tree)
        dupsim->sim_tree->clear();
    if (dupsim->sim_files)
        dupsim->sim_files->clear();
    dupsim->_update_similar_stats();

    people->_refresh_people_tab_state();

    for (QListWidget *list : {cleanup->ss_list, cleanup->large_list, cleanup->quality_list, cleanup->junk_list})
        if (list)
            list->clear();
    cleanup->_set_dashboard_preview_paths({});
    cleanup->_set_advanced_preview_paths({});

    sort_tab->_sort_disk_space_before.reset();
    sort_tab->_sort_disk_space_after.reset();
    sort_tab->_sort_disk_space_current = _empty_sort_usage_record();
    sort_tab->_update_sort_disk_space_chart();

    media_browser->reset_browser_state();

    cleanup->_set_dashboard_result_line(QStringLiteral("Results: 0"));

    if (progress)
        progress->setValue(0);
    if (status_text)
        status_text->setText(QStringLiteral("Ready"));

    _log(preserve_people_references
             ? QStringLiteral("Library changed. In-memory scan results cleared; People Finder references were kept.")
             : QStringLiteral("Reset complete. In-memory scan state cleared."),
         QStringLiteral("#5D4037"));
}

void TidyfoldWindow::_setup_date_picker(QDateEdit *date_edit) { date_pickers->_setup_date_picker(date_edit); }

}  // namespace tidyfold
