/*
 * Keeps the reference people apart from the scan hits, because the resets treat them differently.
 * A tab reset clears only the hits, while a full reset also restores the result kind and, unless
 * told to preserve the references, forgets the people. Each reset finishes by refreshing the tab
 * state, so the refresh comes after the data has changed.
 */
#pragma once
// Stand-in for the People Finder until it lands: the members the window's
// resets clear or keep, the result bar the browser takes in, and the calls its
// tab switch and busy lock make.
#include "app/constants.h"
#include "ops/ui_signals.h"
#include "ui/shell/seam_placeholder.h"

#include <QStringList>
#include <QTabBar>
#include <QVariant>
#include <QVariantList>

namespace tidyfold::seams {

class PeopleStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QString tab_key() const override { return QStringLiteral("people"); }
    QString tab_title() const override { return QStringLiteral("People Finder"); }
    int tab_max_height() const override { return TAB_MAX_HEIGHT_PEOPLE; }
    void build_tab(QWidget *page) override
    {
        StandIn::build_tab(page);
        // Created without a parent, so it has no owner until a layout takes it in. Build this tab
        // before the browser panel: the panel leaves out a bar that is still null.
        people_results_tabbar = new QTabBar;
    }
    void connect_signals() override
    {
        // The window is the context object, so the handler runs on its thread even if a worker
        // emits the signal. Without a signals object nothing is connected.
        if (m_context.signals)
            QObject::connect(m_context.signals, &UISignals::people_done, m_context.window,
                             [this](const QVariant &r) { _on_people_scan_done(r); });
    }
    // The reference people stay; only the hits go.
    void reset_tab_results() override
    {
        ++resets;
        people_individual_hits = {};
        people_group_hits = {};
        _refresh_people_tab_state();
    }
    void reset_all(bool preserve_people_references) override
    {
        ++resets;
        // The profiles, the selected id and the counter survive on this branch.
        if (preserve_people_references) {
            _sync_people_reference_features();
        } else {
            people_reference_profiles = {};
            people_reference_entries = {};
            people_reference_features = {};
            people_reference_names = {};
            // An invalid QVariant stands for no selected profile, the same state as at
            // construction.
            people_selected_profile_id = QVariant();
            // Restarts only together with emptying the profiles, so a kept profile list also keeps
            // its counter.
            _people_profile_counter = 0;
        }
        // Set back on both branches; reset_tab_results leaves the result kind as it is.
        people_active_result_kind = QStringLiteral("individual");
        people_individual_hits = {};
        people_group_hits = {};
        _refresh_people_tab_state();
    }
    void tab_shown() override { _refresh_people_results_from_disk(); }
    bool refresh_after_delete(const QStringList &, const QString &) override
    {
        ++delete_refreshes;
        return false;
    }
    void sync_enabled_states() override { _refresh_people_tab_state(); }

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
