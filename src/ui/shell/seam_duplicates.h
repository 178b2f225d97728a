/*
 * Keeps the duplicate groups, the wasted total and the carousel position, and passes the two
 * duplicate signals to their handlers. The resets differ in reach: reset_all empties the groups,
 * the total and the two widgets, while reset_tab_results runs it and then clears the carousel as
 * well. Both end up syncing the action buttons, which the window can also request through
 * sync_enabled_states.
 */
#pragma once
// Stand-in for the Duplicate Finder until it lands: the members the window's
// resets clear and the calls its tab switch and busy lock make.
#include "ops/ui_signals.h"
#include "ui/shell/seam_placeholder.h"

#include <QListWidget>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>

namespace tidyfold::seams {

class DuplicatesStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QString tab_key() const override { return QStringLiteral("duplicates"); }
    QString tab_title() const override { return QStringLiteral("Duplicate Finder"); }
    void connect_signals() override
    {
        if (!m_context.signals)
            return;
        QObject::connect(m_context.signals, &UISignals::dup_done, m_context.window,
                         [this](const QVariant &r) { _on_duplicates_done(r); });
        QObject::connect(m_context.signals, &UISignals::dup_delete_done, m_context.window,
                         [this](const QVariant &r) { _on_duplicate_cleanup_done(r); });
    }
    void reset_tab_results() override
    {
        // The argument has no effect, as reset_all ignores its flag here. The reset counter rises
        // once, inside that call.
        reset_all(false);
        dup_carousel_paths = {};
        dup_carousel_index = 0;
    }
    void reset_all(bool) override
    {
        ++resets;
        duplicate_groups = {};
        duplicate_wasted = 0;
        // Either widget may still be null, in which case only the data is cleared.
        if (dup_tree)
            dup_tree->clear();
        if (dup_files)
            dup_files->clear();
        // Runs after the groups are emptied, so the buttons are synced against the cleared state.
        _sync_duplicate_action_buttons();
    }
    void tab_shown() override { _refresh_duplicate_results_from_disk(); }
    bool refresh_after_delete(const QStringList &, const QString &) override
    {
        ++delete_refreshes;
        return false;
    }
    void sync_enabled_states() override { _sync_duplicate_action_buttons(); }

    void _on_duplicates_done(const QVariant &) {}
    void _on_duplicate_cleanup_done(const QVariant &) {}
    void _refresh_duplicate_results_from_disk() {}
    void _sync_duplicate_action_buttons() {}

    QList<QStringList> duplicate_groups;
    qint64 duplicate_wasted = 0;
    QStringList dup_carousel_paths;
    int dup_carousel_index = 0;
    QTreeWidget *dup_tree = nullptr;
    QListWidget *dup_files = nullptr;
};

}  // namespace tidyfold::seams
