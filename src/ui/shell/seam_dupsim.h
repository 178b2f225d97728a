#pragma once
// Stand-in for the similar-image tab (subsystem 9) until it lands: the members
// and calls the main window uses to build, switch and reset.
#include "ui/shell/seam_placeholder.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <optional>

class QListWidget;
class QTreeWidget;

namespace tidyfold::seams {

class DuplicatesSimilar {
public:
    void _build_similar_tab(QWidget *page) { build_placeholder_page(page, QStringLiteral("Similar Grouping")); }
    void _on_similar_done(const QVariant &) {}
    void _refresh_similar_results_from_disk() {}
    void _update_similar_stats() {}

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
