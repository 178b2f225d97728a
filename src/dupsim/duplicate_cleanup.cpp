#include "dupsim/duplicate_cleanup.h"

#include "platform/file_status.h"

namespace tidyfold {

DuplicateCleanupResult _run_duplicate_cleanup(const DuplicateCleanupServices &services,
                                              const QList<QStringList> &groups, const CancelEvent &cancel_event)
{
    DuplicateCleanupResult result;
    for (const QStringList &group : groups) {
        if (is_cancelled(cancel_event))
            return result;
        if (group.size() < 2)
            continue;
        // The copy that stays must still be there and readable, or every other
        // copy would be the library's last one.
        const QString &keeper = group.first();
        QString keeper_digest;
        try {
            // A link is not a copy of its own: its target may be one of the copies.
            const auto status = platform::file_status(keeper, false);
            if (!status || status->kind != platform::FileKind::Regular)
                continue;
            keeper_digest = services.digests->_sha256(keeper);
        } catch (const std::exception &) {
            continue;
        }
        for (qsizetype i = 1; i < group.size(); ++i) {
            if (is_cancelled(cancel_event))
                return result;
            const QString &path = group.at(i);
            try {
                const auto status = platform::file_status(path, false);
                if (!status || status->kind != platform::FileKind::Regular)
                    continue;
                // A copy edited since the scan is no longer a copy.
                if (services.digests->_sha256(path) != keeper_digest)
                    continue;
                services.send_to_trash(path);
                ++result.deleted;
                result.deleted_paths.append(path);
                result.freed += status->size;
            } catch (const std::exception &) {
                continue;
            }
        }
    }
    return result;
}

}  // namespace tidyfold
