/*
 * Moves a position of group and item through the live similar groups and writes the marks for the
 * image on show back into the shared state. The move methods change only group_idx and item_idx;
 * path follows when settle() runs, so settle after a move before reading or marking path. The
 * groups can change between calls, so indices are tested against them again on use.
 */
#include "dupsim/similar_viewer_model.h"

#include <algorithm>

namespace tidyfold {

// Reads the parameter and not m_state, which is declared last and so is not yet bound when
// item_idx is initialised.
SimilarViewerModel::SimilarViewerModel(SimilarState &state, int start_group)
    : group_idx(start_group), item_idx(_initial_sim_popup_index(state, start_group)), m_state(state)
{
}

bool SimilarViewerModel::group_in_range() const { return group_idx >= 0 && group_idx < m_state.similar_groups.size(); }

const QStringList *SimilarViewerModel::group() const
{
    return group_in_range() ? &m_state.similar_groups.at(group_idx) : nullptr;
}

bool SimilarViewerModel::settle()
{
    const QStringList *g = group();
    if (!g || g->isEmpty())
        return false;
    // The group may have shrunk: item 4 with three members left becomes 2. The emptiness test
    // above keeps the upper bound from being -1.
    item_idx = std::clamp(item_idx, 0, int(g->size()) - 1);
    path = g->at(item_idx);
    return true;
}

std::optional<int> SimilarViewerModel::find_adjacent_group(int start_idx, int step) const
{
    int idx = start_idx + step;
    while (idx >= 0 && idx < m_state.similar_groups.size()) {
        if (!m_state.similar_groups.at(idx).isEmpty())
            return idx;
        // Emptied groups are stepped over: with sizes 2, 0, 3, a start of 0 and a step of +1 give
        // 2. The step must not be 0, or an empty group would hold the loop forever.
        idx += step;
    }
    return std::nullopt;
}

bool SimilarViewerModel::has_prev_item() const
{
    if (!group_in_range())
        return false;
    return item_idx > 0 || find_adjacent_group(group_idx, -1).has_value();
}

bool SimilarViewerModel::has_next_item() const
{
    const QStringList *g = group();
    if (!g)
        return false;
    return item_idx < g->size() - 1 || find_adjacent_group(group_idx, +1).has_value();
}

bool SimilarViewerModel::jump_to_group(std::optional<int> target_idx, std::optional<int> item, bool use_initial)
{
    if (!target_idx || *target_idx < 0 || *target_idx >= m_state.similar_groups.size())
        return false;
    group_idx = *target_idx;
    const QStringList &g = m_state.similar_groups.at(group_idx);
    if (g.isEmpty())
        item_idx = 0;
    else if (item)
        item_idx = std::max(0, std::min(*item, int(g.size()) - 1));
    else if (use_initial)
        item_idx = _initial_sim_popup_index(m_state, group_idx);
    else
        item_idx = 0;
    return true;
}

bool SimilarViewerModel::on_prev()
{
    if (!group_in_range())
        return false;
    if (item_idx > 0) {
        --item_idx;
        return true;
    }
    const auto prev = find_adjacent_group(group_idx, -1);
    if (!prev)
        return false;
    // Going back enters the previous group at its last image, so on_prev() retraces the path of
    // on_next(): a group of three is entered at item 2.
    return jump_to_group(prev, std::max(0, int(m_state.similar_groups.at(*prev).size()) - 1));
}

bool SimilarViewerModel::on_next()
{
    const QStringList *g = group();
    if (!g)
        return false;
    if (item_idx < g->size() - 1) {
        ++item_idx;
        return true;
    }
    const auto next = find_adjacent_group(group_idx, +1);
    if (!next)
        return false;
    return jump_to_group(next, 0);
}

// With no group left on that side the search gives nothing, and jump_to_group() returns false
// before it touches the position.
bool SimilarViewerModel::on_prev_group() { return jump_to_group(find_adjacent_group(group_idx, -1), std::nullopt, true); }

bool SimilarViewerModel::on_next_group() { return jump_to_group(find_adjacent_group(group_idx, +1), std::nullopt, true); }

bool SimilarViewerModel::is_marked() const
{
    return !path.isEmpty() && m_state.sim_group_selected_paths.value(group_idx).contains(path);
}

void SimilarViewerModel::on_toggle_selected(bool checked)
{
    if (path.isEmpty() || !group_in_range())
        return;
    // This is a copy, so the change counts only once store_group_marks() has taken it.
    QSet<QString> marks = m_state.sim_group_selected_paths.value(group_idx);
    if (checked)
        marks.insert(path);
    else
        marks.remove(path);
    store_group_marks(m_state, group_idx, marks);
}

SimilarViewerModel::KeepOnly SimilarViewerModel::on_keep_only_current()
{
    const QStringList *g = group();
    if (!g || path.isEmpty())
        return KeepOnly::Nothing;
    // Starts empty rather than from the stored marks, so an earlier mark on the image on show is
    // not carried over.
    QSet<QString> marks;
    for (const QString &member : *g)
        if (member != path && similar_path_exists(member))
            marks.insert(member);
    store_group_marks(m_state, group_idx, marks);
    if (group_idx >= m_state.similar_groups.size() - 1)
        return KeepOnly::Close;
    on_next_group();
    return KeepOnly::Moved;
}

}  // namespace tidyfold
