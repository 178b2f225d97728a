#pragma once
// Stand-in for Similar Grouping until it lands: the members the window's
// resets clear, the group marks the browser's delete reads and the calls its
// tab switch and busy lock make.
#include "ops/ui_signals.h"
#include "ui/shell/seam_placeholder.h"

#include <QListWidget>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <optional>

namespace tidyfold::seams {

class SimilarStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QString tab_key() const override { return QStringLiteral("similar"); }
    QString tab_title() const override { return QStringLiteral("Similar Grouping"); }
    void connect_signals() override
    {
        if (m_context.signals)
            QObject::connect(m_context.signals, &UISignals::similar_done, m_context.window,
                             [this](const QVariant &r) { _on_similar_done(r); });
    }
    void reset_tab_results() override
    {
        reset_all(false);
        sim_carousel_paths = {};
        sim_carousel_index = 0;
    }
    void reset_all(bool) override
    {
        ++resets;
        similar_groups = {};
        similar_group_best_paths = {};
        sim_group_selected_paths = {};
        sim_active_group_index.reset();
        if (sim_tree)
            sim_tree->clear();
        if (sim_files)
            sim_files->clear();
        _update_similar_stats();
    }
    void tab_shown() override { _refresh_similar_results_from_disk(); }
    bool refresh_after_delete(const QStringList &, const QString &) override
    {
        ++delete_refreshes;
        return false;
    }
    void sync_enabled_states() override { _sync_similar_action_buttons(); }

    void _on_similar_done(const QVariant &) {}
    void _refresh_similar_results_from_disk() {}
    void _update_similar_stats() {}
    void _sync_similar_action_buttons() {}
    // The browser's delete on this tab: the marks of the group on show are kept
    // with the others, the targets are the marks of every group, and the path
    // the carousel shows stays on show.
    void _save_current_similar_group_selection() {}
    QStringList _similar_selected_across_groups() const
    {
        QStringList out;
        for (const QSet<QString> &marks : sim_group_selected_paths)
            for (const QString &path : marks)
                if (!out.contains(path))
                    out << path;
        return out;
    }
    QString _similar_carousel_current_path() const { return sim_carousel_paths.value(sim_carousel_index); }

    QList<QStringList> similar_groups;
    QStringList similar_group_best_paths;
    QStringList sim_carousel_paths;
    int sim_carousel_index = 0;
    QMap<int, QSet<QString>> sim_group_selected_paths;
    std::optional<int> sim_active_group_index;
    bool _suspend_similar_group_save = false;
    QTreeWidget *sim_tree = nullptr;
    QListWidget *sim_files = nullptr;
};

}  // namespace tidyfold::seams
