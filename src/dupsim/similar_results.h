#pragma once
// The similar-image results as the Similar Grouping tab keeps them, and the
// rules over them that need no widget: the suggested best of a group, the
// marks for deletion, the regrouping after files vanished, the targets of
// "Keep Only Suggested Best" and the viewer's start position. GUI thread.
//
// Every existence test of these results goes through similar_path_exists, so
// the carousel and the refresh from disk always agree on what has vanished.
#include "dupsim/guarded_trash.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace tidyfold {

bool similar_path_exists(const QString &path);

using SimilarMarks = QMap<int, QSet<QString>>;

struct SimilarState {
    QList<QStringList> similar_groups;
    QStringList similar_group_best_paths;   // parallel to similar_groups
    QHash<QString, double> similar_scores;  // kept quality score of each member
    QSet<QString> similar_damaged;          // members that failed the strict image check
    QHash<QString, QString> similar_signatures;  // path signature of each member when the scan checked it
    SimilarMarks sim_group_selected_paths;  // group index -> non-empty set of marked paths
    std::optional<int> sim_active_group_index;
    QStringList sim_carousel_paths;
    int sim_carousel_index = 0;
};

// The stored best of group_idx while it is a member of group and exists (and
// is intact, or no member is); otherwise the intact member with the highest
// kept score (the first one on ties), a damaged one only when all are.
QString _suggest_best(const SimilarState &state, const QStringList &group, std::optional<int> group_idx = {});

// Stored best paths for a delivered result: the k-th best when it is a member
// of group k, else the group's first path ("" for an empty group).
QStringList normalized_best_paths(const QList<QStringList> &groups, const QStringList &best_paths);

// Marked files still members of their group and existing, each counted once.
int _similar_selected_total(const SimilarState &state);

// Drops marks whose files are gone (an emptied entry goes), then lists the
// marked existing files in group order, member order, each once.
QStringList collect_marked_paths(SimilarState &state);

// Replaces the marks of group_idx by the given members (an empty set removes the entry).
void store_group_marks(SimilarState &state, int group_idx, const QSet<QString> &marks);

// The regrouping after files went: groups keep their members that are not in
// deleted and exist, groups left with fewer than two go, bests and marks move
// to the new numbering. Returns the index of the group holding current_path
// (when it survived), else nothing.
struct SimilarRebuild {
    std::optional<int> preferred_group;
    QString current_path;  // empty unless it survived
};
SimilarRebuild rebuild_similar_state(SimilarState &state, const QSet<QString> &deleted, const QString &current_path);

// The files of all groups that no longer exist.
QSet<QString> missing_similar_paths(const SimilarState &state);

// "Keep Only Suggested Best": every existing member other than its group's best
// of each group with at least two existing members, once each; no file that is
// the best of any group is ever taken.
struct KeepBestTargets {
    QStringList targets;
    int groups_affected = 0;
};
KeepBestTargets keep_only_best_targets(const SimilarState &state);

// The plan of a similar deletion (marked files or every copy but the bests):
// each group keeps its best when that was not picked, else its best-ranked
// member that was not picked and still exists, checked against the signature
// the scan took.
QList<TrashGroup> similar_trash_plan(const SimilarState &state, const QStringList &targets);

// Where the group viewer starts on group_idx.
int _initial_sim_popup_index(const SimilarState &state, int group_idx);

}  // namespace tidyfold
