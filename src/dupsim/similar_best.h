#pragma once
// The best copy of a similar group: a member that fails the strict image check
// (a cut-off or damaged file that still decodes in part, and so may even score
// higher) ranks below every intact member, so it is never the suggested best
// while an intact member exists. Callable from any thread.
#include "engine/worker_pool.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace tidyfold {

struct SimilarScanResult;

// The intact member with the highest score (the first one on ties); among
// damaged members only when every member is damaged.
QString best_of_similar_group(const QStringList &group, const QHash<QString, double> &scores,
                              const QSet<QString> &damaged);

// Takes the path signature of every group member (what the deletion later
// checks the kept file against), then scores each member and runs the strict
// image check on it (_score_and_check_member) on the pool, within its memory
// budget: member i, in group order, costs member_costs[i]. Fills
// result.scores and result.damaged and chooses every group's best. False when
// the cancel event stopped it.
bool _score_and_check_members(SimilarScanResult &result, const std::vector<qint64> &member_costs,
                              const WorkerPoolOptions &pool);

}  // namespace tidyfold
