#pragma once
// The duplicate cleanup: of every group the first path stays, and each other
// copy goes to the trash, but only after the disk has been checked again right
// before each move (guarded_trash.h): a group whose kept copy is gone, a link,
// empty, outside the library or changed since the scan is passed over, and a
// copy is sent only while its digest still equals the kept content's. Runs on
// a worker thread; touches no widget.
#include "dupsim/content_digest.h"
#include "dupsim/guarded_trash.h"
#include "ops/cancel_event.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tidyfold {

// The payload of dup_delete_done: the counts (deleted, freed, deleted_paths),
// what the checks left and why, the files the trash refused, and whether a
// stop ended the run.
struct DuplicateCleanupResult : TrashRunResult {};

struct DuplicateCleanupServices {
    std::shared_ptr<ContentDigestCache> digests;
    // Sends one path to the trash; throws when it did not get there.
    std::function<void(const QString &path)> send_to_trash;
    // The library folder the kept copies must lie in (empty: not checked).
    QString library_root;
    // The digest each grouped path had when the scan grouped it.
    QHash<QString, QString> scan_digests;
};

// The cleanup's plan: each group keeps its first path (with its scan digest)
// and sends the others, each only while it still matches.
QList<TrashGroup> duplicate_cleanup_plan(const QList<QStringList> &groups, const QHash<QString, QString> &scan_digests);

// The plan of copies the user picked by hand from the duplicate groups: each
// group keeps its first member that was not picked.
QList<TrashGroup> picked_duplicates_plan(const QList<QStringList> &groups, const QHash<QString, QString> &scan_digests,
                                         const QStringList &targets);

// Sends the copies of the groups (a snapshot taken on the GUI thread). A
// stopped run returns what was sent so far, marked stopped.
DuplicateCleanupResult _run_duplicate_cleanup(const DuplicateCleanupServices &services,
                                              const QList<QStringList> &groups, const CancelEvent &cancel_event);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::DuplicateCleanupResult)
