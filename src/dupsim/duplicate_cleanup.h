#pragma once
// The duplicate cleanup: of every group the first path stays, and each other
// copy goes to the trash, but only after the disk has been checked again: a
// group whose kept copy is gone or unreadable is passed over, and a copy is
// sent only while its digest still equals the kept copy's. Runs on a worker
// thread; touches no widget.
#include "dupsim/content_digest.h"
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace tidyfold {

// The payload of dup_delete_done.
struct DuplicateCleanupResult {
    std::int64_t deleted = 0;   // files sent to the trash
    std::int64_t freed = 0;     // their sizes, each read just before it was sent
    QStringList deleted_paths;  // in the order they were sent
};

struct DuplicateCleanupServices {
    std::shared_ptr<ContentDigestCache> digests;
    // Sends one path to the trash; throws when it did not get there.
    std::function<void(const QString &path)> send_to_trash;
};

// Sends the copies of the groups (a snapshot taken on the GUI thread). A
// stopped run returns what was sent so far.
DuplicateCleanupResult _run_duplicate_cleanup(const DuplicateCleanupServices &services,
                                              const QList<QStringList> &groups, const CancelEvent &cancel_event);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::DuplicateCleanupResult)
