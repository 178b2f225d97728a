#pragma once
// The Similar Grouping tab: starts the similar-image scan, shows the groups with
// their suggested best copy, the group's files, two compare previews and a
// carousel, keeps the marks for deletion per group, opens the group viewer and
// sends marked files (or every copy but each group's best) to the trash through
// the media browser, regrouping what is left. GUI thread only.
#include "app/tab_keys.h"
#include "dupsim/similar_results.h"
#include "ui/common/feature.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tidyfold {

// What only a test puts in place of the program's own boxes: the information
// and error boxes, and the viewer's modal run (by default centred over the
// window). The feature fills each with the program's own when it is made.
struct SimilarTestSeams {
    std::function<void(const QString &title, const QString &text)> show_info;
    std::function<void(const QString &title, const QString &text)> show_error;
    std::function<int(QDialog *dialog)> exec_dialog;
};

class SimilarGrouping : public QObject, public Feature {
    Q_OBJECT
public:
    explicit SimilarGrouping(const FeatureContext &context, QObject *parent = nullptr);

Q_SIGNALS:
    // The groups on show were filled (a scan ended, or a refresh found files
    // gone): the first 300 of their paths, for the dashboard's preview strip.
    void resultsListed(const QStringList &preview_paths);

public:

    // ---- Feature ----
    QString tab_key() const override { return SIMILAR_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Similar Grouping"); }
    void build_tab(QWidget *page) override { _build_similar_tab(page); }
    void connect_signals() override;
    void reset_tab_results() override;
    // The window-wide reset keeps the carousel where it was.
    void reset_all(bool preserve_people_references) override;
    void tab_shown() override { _refresh_similar_results_from_disk(); }
    bool refresh_after_delete(const QStringList &deleted, const QString &current_path) override;
    void sync_enabled_states() override { _sync_similar_action_buttons(); }

    // ---- tab ----
    void _build_similar_tab(QWidget *page);
    void _sync_similar_action_buttons();

    // ---- scan and results ----
    void scan_similar();
    void _on_similar_done(const QVariant &result);
    int _similar_selected_total() const;
    void _update_similar_stats();
    QString _suggest_best(const QStringList &group, std::optional<int> group_idx = std::nullopt) const;

    // ---- group selection and the viewer hand-off ----
    void on_select_similar_group();
    void _save_current_similar_group_selection();
    QStringList _selected_similar_paths_across_groups();
    void on_select_similar_file(int row);
    void cycle_similar_groups();
    int _initial_sim_popup_index(int group_idx) const;
    void _apply_popup_selection_to_main(int group_idx, const QString &current_path);
    void open_similar_group_popup(QTreeWidgetItem *item = nullptr, int column = 0);

    // ---- carousel and compare previews ----
    void sim_prev_image();
    void sim_next_image();
    void _render_sim_carousel();
    void _set_compare_preview(QLabel *label, const QString &path);

    // ---- deleting ----
    void keep_only_suggested_best();
    void _rebuild_similar_groups_after_deletion(const QSet<QString> &deleted_set, const QString &current_path = {});
    bool _refresh_similar_results_from_disk();
    // The carousel's current path, empty when the carousel is empty.
    QString carousel_current_path() const;

    // Results and marks (names as the rest of the program knows them).
    SimilarState state;
    bool _suspend_similar_group_save = false;
    // Images the last scan left out over its cap (told in the summary line).
    qint64 similar_left_out = 0;

    QPointer<QPushButton> sim_scan_btn;
    QPointer<QPushButton> sim_cycle_btn;
    QPointer<QPushButton> sim_recycle_btn;
    QPointer<QPushButton> sim_keep_best_btn;
    QPointer<QLabel> sim_stats;
    QPointer<QTreeWidget> sim_tree;
    QPointer<QListWidget> sim_files;
    QPointer<QLabel> compare_left;
    QPointer<QLabel> compare_right;
    QPointer<QLabel> sim_preview;
    QPointer<QPushButton> sim_prev_btn;
    QPointer<QPushButton> sim_next_btn;
    QPointer<QLabel> sim_counter;

    SimilarTestSeams test_seams;

private:
    void log(const QString &text, const QString &color) const;
    void fill_tree();

    FeatureContext m_ctx;
};

}  // namespace tidyfold
