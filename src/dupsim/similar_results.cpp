/*
 * Works out from a SimilarState, and from the disk at the moment of the call, which member of a
 * group to keep, which paths are marked and what a deletion would take. The group index ties the
 * group list, the best paths and the mark map together; rebuild_similar_state renumbers groups and
 * so replaces all three at once. A best is the stored one while stored_best_stands accepts it,
 * otherwise a ranking from the scores and damage flags the state already holds. Marks change
 * through store_group_marks, collect_marked_paths and the rebuild; the other functions leave the
 * state as it was.
 */
#include "dupsim/similar_results.h"

#include "dupsim/similar_best.h"
#include "platform/file_status.h"

#include <algorithm>

namespace tidyfold {

bool similar_path_exists(const QString &path) { return !path.isEmpty() && platform::path_exists(path); }

namespace {

// A stored best stays while it is an existing member, and intact unless no
// member of the group is.
bool stored_best_stands(const SimilarState &state, const QString &stored, const QStringList &group)
{
    if (stored.isEmpty() || !group.contains(stored) || !similar_path_exists(stored))
        return false;
    if (!state.similar_damaged.contains(stored))
        return true;
    // A damaged best is judged against the group passed in, not the stored one: once the last
    // intact member has left the group, a damaged stored best stands again.
    return std::all_of(group.cbegin(), group.cend(),
                       [&](const QString &path) { return state.similar_damaged.contains(path); });
}

}  // namespace

// group may be a filtered subset of the stored group; group_idx serves only to look up the stored
// best. The fallback ranks group as given, without an existence test, so a caller that needs a
// file still on disk passes existing members only.
QString _suggest_best(const SimilarState &state, const QStringList &group, std::optional<int> group_idx)
{
    if (group.isEmpty())
        return {};
    if (group_idx && *group_idx >= 0 && *group_idx < state.similar_group_best_paths.size()) {
        const QString stored = state.similar_group_best_paths.at(*group_idx);
        if (stored_best_stands(state, stored, group))
            return stored;
    }
    // Scores and the strict check were made by the scan for every member;
    // nothing is decoded here.
    return best_of_similar_group(group, state.similar_scores, state.similar_damaged);
}

QStringList normalized_best_paths(const QList<QStringList> &groups, const QStringList &best_paths)
{
    QStringList out;
    for (qsizetype k = 0; k < groups.size(); ++k) {
        // value(k) yields an empty string past the end, so a short best_paths is allowed. With
        // groups {a, b} and {c, d} and the single best b, the result is b, c: one entry per group,
        // which keeps the lists parallel.
        const QString candidate = best_paths.value(k);
        if (!candidate.isEmpty() && groups.at(k).contains(candidate))
            out << candidate;
        else
            out << groups.at(k).value(0);
    }
    return out;
}

int _similar_selected_total(const SimilarState &state)
{
    // Shared by all groups, so a file marked in two of them adds one to the total.
    QSet<QString> counted;
    int total = 0;
    for (qsizetype k = 0; k < state.similar_groups.size(); ++k) {
        const QSet<QString> marks = state.sim_group_selected_paths.value(int(k));
        if (marks.isEmpty())
            continue;
        // Walking the members rather than the marks leaves out a mark whose path is no longer in
        // the group.
        for (const QString &path : state.similar_groups.at(k)) {
            if (marks.contains(path) && !counted.contains(path) && similar_path_exists(path)) {
                counted.insert(path);
                ++total;
            }
        }
    }
    return total;
}

QStringList collect_marked_paths(SimilarState &state)
{
    SimilarMarks pruned;
    for (auto it = state.sim_group_selected_paths.cbegin(); it != state.sim_group_selected_paths.cend(); ++it) {
        QSet<QString> kept;
        for (const QString &path : it.value())
            if (similar_path_exists(path))
                kept.insert(path);
        // An entry left without paths is not copied, which keeps the rule that a stored mark set
        // is non-empty.
        if (!kept.isEmpty())
            pruned.insert(it.key(), kept);
    }
    state.sim_group_selected_paths = pruned;
    QStringList out;
    QSet<QString> seen;
    for (qsizetype k = 0; k < state.similar_groups.size(); ++k) {
        const QSet<QString> marks = state.sim_group_selected_paths.value(int(k));
        if (marks.isEmpty())
            continue;
        for (const QString &path : state.similar_groups.at(k)) {
            // Existence is tested again because a file can vanish after the pruning pass above.
            // Marks on existing files that are not members survive the pruning but are not listed
            // here.
            if (marks.contains(path) && !seen.contains(path) && similar_path_exists(path)) {
                seen.insert(path);
                out << path;
            }
        }
    }
    return out;
}

void store_group_marks(SimilarState &state, int group_idx, const QSet<QString> &marks)
{
    if (marks.isEmpty())
        state.sim_group_selected_paths.remove(group_idx);
    else
        state.sim_group_selected_paths.insert(group_idx, marks);
}

// Survivors are collected into new lists while the old ones are still read by their old index, and
// the state is overwritten only after the loop. Scores, damage flags and signatures are keyed by
// path, so they need no renumbering.
SimilarRebuild rebuild_similar_state(SimilarState &state, const QSet<QString> &deleted, const QString &current_path)
{
    SimilarRebuild out;
    if (!current_path.isEmpty() && !deleted.contains(current_path) && similar_path_exists(current_path))
        out.current_path = current_path;
    QList<QStringList> new_groups;
    QStringList new_best;
    SimilarMarks new_marks;
    for (qsizetype old = 0; old < state.similar_groups.size(); ++old) {
        QStringList remaining;
        for (const QString &path : state.similar_groups.at(old))
            if (!deleted.contains(path) && similar_path_exists(path))
                remaining << path;
        if (remaining.size() < 2)
            continue;
        // The index the group gets once dissolved groups are gone: if group 1 of 0, 1, 2 falls
        // below two members, old group 2 becomes 1, and its best and marks move with it.
        const int new_idx = int(new_groups.size());
        new_groups << remaining;
        const QString stored = state.similar_group_best_paths.value(old);
        if (stored_best_stands(state, stored, remaining))
            new_best << stored;
        else
            new_best << _suggest_best(state, remaining);
        QSet<QString> marks;
        for (const QString &path : state.sim_group_selected_paths.value(int(old)))
            if (remaining.contains(path))
                marks.insert(path);
        if (!marks.isEmpty())
            new_marks.insert(new_idx, marks);
        // With current_path in several groups the last one wins. It can also survive while its
        // group dissolves; then current_path is set and preferred_group stays empty.
        if (!out.current_path.isEmpty() && remaining.contains(out.current_path))
            out.preferred_group = new_idx;
    }
    state.similar_groups = new_groups;
    state.similar_group_best_paths = new_best;
    state.sim_group_selected_paths = new_marks;
    // The old active index could now point at a different group, so it is cleared; the caller can
    // choose again from preferred_group.
    state.sim_active_group_index.reset();
    return out;
}

QSet<QString> missing_similar_paths(const SimilarState &state)
{
    QSet<QString> missing;
    for (const QStringList &group : state.similar_groups)
        for (const QString &path : group)
            if (!similar_path_exists(path))
                missing.insert(path);
    return missing;
}

KeepBestTargets keep_only_best_targets(const SimilarState &state)
{
    // The best of every group first, so that a file kept by one group is never
    // taken as an extra copy of another.
    QList<QStringList> existing_groups;
    QSet<QString> bests;
    QStringList group_best;
    for (qsizetype k = 0; k < state.similar_groups.size(); ++k) {
        QStringList existing;
        for (const QString &path : state.similar_groups.at(k))
            if (similar_path_exists(path))
                existing << path;
        // The members found here are reused by the second loop, so both loops work from the same
        // picture of the disk.
        existing_groups << existing;
        QString best;
        if (existing.size() >= 2) {
            best = _suggest_best(state, existing, int(k));
            bests.insert(best);
        }
        // Groups with fewer than two existing members get an empty entry, so that group_best keeps
        // the same index as existing_groups.
        group_best << best;
    }
    KeepBestTargets out;
    QSet<QString> seen;
    for (qsizetype k = 0; k < existing_groups.size(); ++k) {
        const QStringList &existing = existing_groups.at(k);
        if (existing.size() < 2)
            continue;
        QStringList extras;
        // With groups {a, b} and {b, c} and bests a and b, the first group yields nothing because
        // b is kept by the second; the second yields c, so one group is affected.
        for (const QString &path : existing)
            if (path != group_best.at(k) && !bests.contains(path))
                extras << path;
        if (extras.isEmpty())
            continue;
        // Counted before duplicates are dropped: a group whose extras were all listed by an
        // earlier group still counts as affected.
        ++out.groups_affected;
        for (const QString &path : extras) {
            if (!seen.contains(path)) {
                seen.insert(path);
                out.targets << path;
            }
        }
    }
    return out;
}

QList<TrashGroup> similar_trash_plan(const SimilarState &state, const QStringList &targets)
{
    return plan_for_picked(state.similar_groups, targets, [&](qsizetype k, const QStringList &unpicked) {
        QStringList left;
        for (const QString &path : unpicked)
            if (similar_path_exists(path))
                left << path;
        TrashGroup group;
        if (left.isEmpty())
            return group;  // every member picked: the user keeps none of them
        // Asked over the whole stored group, so the answer may be a picked or vanished file; the
        // next line then ranks only the unpicked members that still exist.
        const QString best = _suggest_best(state, state.similar_groups.at(k), int(k));
        group.keeper.path = left.contains(best) ? best : _suggest_best(state, left);
        group.keeper.signature = state.similar_signatures.value(group.keeper.path);
        return group;
    });
}

int _initial_sim_popup_index(const SimilarState &state, int group_idx)
{
    if (group_idx < 0 || group_idx >= state.similar_groups.size())
        return 0;
    const QStringList &group = state.similar_groups.at(group_idx);
    if (group.isEmpty())
        return 0;
    // The carousel position is reused only when this group is the active one and the position
    // still fits its size; an unset active index compares unequal to any number. Otherwise the
    // first marked member is shown, else the first member.
    if (state.sim_active_group_index == group_idx && state.sim_carousel_index >= 0 &&
        state.sim_carousel_index < group.size())
        return state.sim_carousel_index;
    const QSet<QString> marks = state.sim_group_selected_paths.value(group_idx);
    for (qsizetype i = 0; i < group.size(); ++i)
        if (marks.contains(group.at(i)))
            return int(i);
    return 0;
}

}  // namespace tidyfold
