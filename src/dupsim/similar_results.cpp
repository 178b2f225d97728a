#include "dupsim/similar_results.h"

#include "platform/file_status.h"

namespace tidyfold {

bool similar_path_exists(const QString &path) { return !path.isEmpty() && platform::path_exists(path); }

QString _suggest_best(const SimilarState &state, const QStringList &group, std::optional<int> group_idx)
{
    if (group.isEmpty())
        return {};
    if (group_idx && *group_idx >= 0 && *group_idx < state.similar_group_best_paths.size()) {
        const QString stored = state.similar_group_best_paths.at(*group_idx);
        if (group.contains(stored) && similar_path_exists(stored))
            return stored;
    }
    // Scores were computed by the scan for every member; nothing is decoded here.
    QString best = group.first();
    double best_score = -1000000000.0;
    for (const QString &path : group) {
        const double score = state.similar_scores.value(path, 0.0);
        if (score > best_score) {
            best = path;
            best_score = score;
        }
    }
    return best;
}

QStringList normalized_best_paths(const QList<QStringList> &groups, const QStringList &best_paths)
{
    QStringList out;
    for (qsizetype k = 0; k < groups.size(); ++k) {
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
    QSet<QString> counted;
    int total = 0;
    for (qsizetype k = 0; k < state.similar_groups.size(); ++k) {
        const QSet<QString> marks = state.sim_group_selected_paths.value(int(k));
        if (marks.isEmpty())
            continue;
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
        const int new_idx = int(new_groups.size());
        new_groups << remaining;
        const QString stored = state.similar_group_best_paths.value(old);
        if (!stored.isEmpty() && remaining.contains(stored))
            new_best << stored;
        else
            new_best << _suggest_best(state, remaining);
        QSet<QString> marks;
        for (const QString &path : state.sim_group_selected_paths.value(int(old)))
            if (remaining.contains(path))
                marks.insert(path);
        if (!marks.isEmpty())
            new_marks.insert(new_idx, marks);
        if (!out.current_path.isEmpty() && remaining.contains(out.current_path))
            out.preferred_group = new_idx;
    }
    state.similar_groups = new_groups;
    state.similar_group_best_paths = new_best;
    state.sim_group_selected_paths = new_marks;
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
        existing_groups << existing;
        QString best;
        if (existing.size() >= 2) {
            best = _suggest_best(state, existing, int(k));
            bests.insert(best);
        }
        group_best << best;
    }
    KeepBestTargets out;
    QSet<QString> seen;
    for (qsizetype k = 0; k < existing_groups.size(); ++k) {
        const QStringList &existing = existing_groups.at(k);
        if (existing.size() < 2)
            continue;
        QStringList extras;
        for (const QString &path : existing)
            if (path != group_best.at(k) && !bests.contains(path))
                extras << path;
        if (extras.isEmpty())
            continue;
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

int _initial_sim_popup_index(const SimilarState &state, int group_idx)
{
    if (group_idx < 0 || group_idx >= state.similar_groups.size())
        return 0;
    const QStringList &group = state.similar_groups.at(group_idx);
    if (group.isEmpty())
        return 0;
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
