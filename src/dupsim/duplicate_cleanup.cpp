/*
 * Turns groups of duplicate paths into trash groups, each pairing a keeper with the copies to
 * remove, and hands the full plan to the guarded trash run. Both planners build keepers through
 * one helper, which requires the copies to match.
 */
#include "dupsim/duplicate_cleanup.h"

namespace tidyfold {

namespace {

TrashGroup keeping(const QString &keeper, const QHash<QString, QString> &scan_digests)
{
    TrashGroup group;
    group.keeper.path = keeper;
    // A keeper the scan has no digest for gets an empty one.
    group.keeper.digest = scan_digests.value(keeper);
    group.copies_must_match = true;
    return group;
}

}  // namespace

QList<TrashGroup> duplicate_cleanup_plan(const QList<QStringList> &groups, const QHash<QString, QString> &scan_digests)
{
    QList<TrashGroup> plan;
    for (const QStringList &members : groups) {
        // A group of one has no copy to spare, and an empty one has no first() to take.
        if (members.size() < 2)
            continue;
        TrashGroup group = keeping(members.first(), scan_digests);
        // For a, b, c the keeper is a and the targets are b and c.
        group.targets = members.mid(1);
        plan << group;
    }
    return plan;
}

QList<TrashGroup> picked_duplicates_plan(const QList<QStringList> &groups, const QHash<QString, QString> &scan_digests,
                                         const QStringList &targets)
{
    return plan_for_picked(groups, targets, [&](qsizetype, const QStringList &unpicked) {
        // Every copy picked: the user keeps none of them, so there is nothing to check.
        return unpicked.isEmpty() ? TrashGroup{} : keeping(unpicked.first(), scan_digests);
    });
}

DuplicateCleanupResult _run_duplicate_cleanup(const DuplicateCleanupServices &services,
                                              const QList<QStringList> &groups, const CancelEvent &cancel_event)
{
    TrashRunServices run;
    run.library_root = services.library_root;
    run.digests = services.digests;
    run.send_to_trash = services.send_to_trash;
    DuplicateCleanupResult result;
    // Fills only the base part of the result.
    static_cast<TrashRunResult &>(result) =
        run_guarded_trash(run, duplicate_cleanup_plan(groups, services.scan_digests), cancel_event);
    return result;
}

}  // namespace tidyfold
