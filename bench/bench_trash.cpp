/*
 * Scans a folder, chooses which grouped files to trash, trashes them and reports the outcome as
 * JSON. The duplicate and similar-image commands differ in how they scan and choose, but both hand
 * their run result and their groups to one printing function, whose return value becomes the exit
 * status. In both, the trash step uses a digest cache built over the caches of the catalog that
 * did the scan.
 */
#include "bench_trash.h"

#include "catalog/scan_catalog.h"
#include "dupsim/duplicate_cleanup.h"
#include "dupsim/duplicate_scan.h"
#include "dupsim/similar_results.h"
#include "dupsim/similar_scan.h"
#include "ops/format.h"
#include "platform/trash.h"

#include <QSet>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tidyfold::bench {

namespace {

int print_trash_run(const TrashRunResult &result, const QList<QStringList> &groups)
{
    const QSet<QString> trashed(result.deleted_paths.cbegin(), result.deleted_paths.cend());
    nlohmann::ordered_json out;
    out["trashed"] = nlohmann::json::array();
    for (const QString &path : result.deleted_paths)
        out["trashed"].push_back(path.toStdString());
    out["kept"] = nlohmann::json::array();
    // A path that occurs in several groups is listed once. Files that failed to be trashed are
    // listed here too, since they are not among the deleted paths.
    QSet<QString> seen;
    for (const QStringList &group : groups)
        for (const QString &path : group)
            if (!trashed.contains(path) && !seen.contains(path)) {
                seen.insert(path);
                out["kept"].push_back(path.toStdString());
            }
    // Two files left by the checks and one failed path give 3.
    out["skipped"] = result.files_left + std::int64_t(result.failed_paths.size());
    for (const QString &why : result.left_reasons)
        std::fprintf(stderr, "kept by the safety check: %s\n", qPrintable(why));
    // value(i) yields an empty text when there are fewer errors than failed paths, where at(i)
    // would be out of range.
    for (qsizetype i = 0; i < result.failed_paths.size(); ++i)
        std::fprintf(stderr, "not trashed: %s\n",
                     qPrintable(_named_file_error(result.failed_paths.at(i), result.errors.value(i))));
    std::printf("%s\n", out.dump().c_str());
    // Only failed paths give status 1; files the checks held back do not.
    return result.failed_paths.isEmpty() ? 0 : 1;
}

}  // namespace

int bench_dupes_clean(const QString &folder)
{
    DuplicateScanServices scan;
    scan.catalog = std::make_shared<ScanCatalog>();
    scan.digests = std::make_shared<ContentDigestCache>(scan.catalog->caches());
    const DuplicateScanResult found = _run_duplicate_scan(scan, folder, {});
    // As the tab lists them: by lower-cased path, the first one stays.
    QList<QStringList> groups;
    // Each group is copied, so sorting leaves the scan result untouched. The sort is stable: paths
    // that compare equal, such as two differing only in case, keep the scan's order, which settles
    // which copy comes first.
    for (QStringList group : found.groups) {
        std::stable_sort(group.begin(), group.end(), _lower_path_less);
        groups << group;
    }
    DuplicateCleanupServices services;
    services.digests = scan.digests;
    services.send_to_trash = &_send_to_recycle_bin;
    services.library_root = folder;
    services.scan_digests = found.digests;
    return print_trash_run(_run_duplicate_cleanup(services, groups, {}), groups);
}

int bench_similar_keep_best(const QString &folder)
{
    ScanCatalog catalog;
    const SimilarScanResult found = run_similar_scan(catalog, folder, {});
    SimilarState state;
    state.similar_groups = found.groups;
    // The scan's best paths are normalized against the same groups before the targets are picked
    // from the state.
    state.similar_group_best_paths = normalized_best_paths(found.groups, found.best_paths);
    state.similar_scores = found.scores;
    state.similar_damaged = found.damaged;
    state.similar_signatures = found.signatures;
    const KeepBestTargets picked = keep_only_best_targets(state);
    TrashRunServices services;
    services.library_root = folder;
    services.digests = std::make_shared<ContentDigestCache>(catalog.caches());
    services.send_to_trash = &_send_to_recycle_bin;
    // The scan's full groups are passed for printing, so members that were never picked show up as
    // kept.
    return print_trash_run(run_guarded_trash(services, similar_trash_plan(state, picked.targets), {}), found.groups);
}

}  // namespace tidyfold::bench
