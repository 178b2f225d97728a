#pragma once
// Stand-in for the People Finder tab (subsystem 13) until it lands: the
// members and calls the main window uses to build, switch and reset.
#include "ui/shell/seam_placeholder.h"

#include <QStringList>
#include <QTabBar>
#include <QVariant>
#include <QVariantList>

namespace tidyfold::seams {

class PeopleFinder {
public:
    void _build_people_tab(QWidget *page)
    {
        build_placeholder_page(page, QStringLiteral("People Finder"));
        people_results_tabbar = new QTabBar;
    }
    void _on_people_scan_done(const QVariant &) {}
    void _refresh_people_results_from_disk() {}
    void _refresh_people_tab_state() {}
    // Rebuilds the fused features and names from the reference people.
    void _sync_people_reference_features()
    {
        people_reference_entries.clear();
        people_reference_features.clear();
        people_reference_names.clear();
    }

    QVariantList people_reference_profiles;
    QVariantList people_reference_entries;
    QVariantList people_reference_features;
    QStringList people_reference_names;
    QVariant people_selected_profile_id;
    int _people_profile_counter = 0;
    QString people_active_result_kind = QStringLiteral("individual");
    QVariantList people_individual_hits;
    QVariantList people_group_hits;

    QTabBar *people_results_tabbar = nullptr;
};

}  // namespace tidyfold::seams
