/*
 * Rates the members of similar-image groups on a worker pool and then, once all ratings are in,
 * picks one member of each group as its best copy, putting intactness before score.
 */
#include "dupsim/similar_best.h"

#include "catalog/bounded_cache.h"
#include "dupsim/similar_scan.h"
#include "dupsim/similar_fingerprint.h"

namespace tidyfold {

QString best_of_similar_group(const QStringList &group, const QHash<QString, double> &scores,
                              const QSet<QString> &damaged)
{
    if (group.isEmpty())
        return {};
    QString best;
    bool best_intact = false;
    double best_score = 0.0;
    for (const QString &path : group) {
        const bool intact = !damaged.contains(path);
        const double score = scores.value(path, 0.0);
        // The first member is taken whatever its score, so negative scores still yield a best.
        // With a damaged at 5.0, b intact at 2.0 and c intact at 2.0, b replaces a, and c does not
        // replace b because a tie is no gain.
        if (best.isEmpty() || (intact && !best_intact) || (intact == best_intact && score > best_score)) {
            best = path;
            best_intact = intact;
            best_score = score;
        }
    }
    return best;
}

bool _score_and_check_members(SimilarScanResult &result, const std::vector<qint64> &member_costs,
                              const WorkerPoolOptions &pool)
{
    QStringList members;
    for (const QStringList &group : result.groups)
        members += group;
    // The signature first: the check then judges the content it names.
    for (const QString &path : members)
        result.signatures.insert(path, _path_signature_key(path));
    const bool checked = run_bounded_pool<MemberQuality>(
        std::size_t(members.size()),
        [&](std::size_t i) { return _score_and_check_member(members.at(qsizetype(i))); },
        [&](std::size_t i, MemberQuality &&quality) {
            result.scores.insert(members.at(qsizetype(i)), quality.score);
            if (!quality.intact)
                result.damaged.insert(members.at(qsizetype(i)));
        },
        [&](std::size_t i) { return i < member_costs.size() ? member_costs[i] : 0; }, pool);
    // A stop noticed only after the pool finished counts too; best_paths is then left as it was,
    // though signatures and some scores may already be filled in.
    if (!checked || is_cancelled(pool.cancel))
        return false;
    // Rebuilt in group order, so best_paths and groups share their indexes.
    result.best_paths.clear();
    for (const QStringList &group : result.groups)
        result.best_paths << best_of_similar_group(group, result.scores, result.damaged);
    return true;
}

}  // namespace tidyfold
