#pragma once
// The similar-group viewer's position and marks, apart from its widgets: it
// reads the live groups and marks of the results at every step (they may change
// while the viewer is open) and writes every mark straight into them.
#include "dupsim/similar_results.h"

#include <QString>
#include <optional>

namespace tidyfold {

class SimilarViewerModel {
public:
    SimilarViewerModel(SimilarState &state, int group_idx);

    int group_idx = 0;
    int item_idx = 0;
    QString path;  // the image on show; empty before the first render of a non-empty group

    bool group_in_range() const;
    // The group on show, or nothing when its index is out of range.
    const QStringList *group() const;
    // Clamps item_idx and takes the image on show; false when there is none.
    bool settle();

    std::optional<int> find_adjacent_group(int start_idx, int step) const;
    bool has_prev_item() const;
    bool has_next_item() const;
    // False when nothing moved.
    bool jump_to_group(std::optional<int> target_idx, std::optional<int> item = std::nullopt, bool use_initial = false);
    bool on_prev();
    bool on_next();
    bool on_prev_group();
    bool on_next_group();

    bool is_marked() const;
    // Marks or unmarks the image on show.
    void on_toggle_selected(bool checked);
    // Marks every other existing image of the group. Returns true when the
    // viewer should close (it was the last group); otherwise moves on.
    enum class KeepOnly { Nothing, Moved, Close };
    KeepOnly on_keep_only_current();

private:
    SimilarState &m_state;
};

}  // namespace tidyfold
