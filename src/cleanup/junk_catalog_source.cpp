/*
 * Wraps a scan catalog in the callbacks of a junk walk source, so that the walk takes its paths
 * from catalog entries. Each callback holds its own shared pointer, which keeps the catalog alive
 * as long as the source or a copy of it exists.
 */
#include "cleanup/junk_catalog_source.h"

#include "catalog/scan_catalog.h"

namespace tidyfold {

JunkWalkSource catalog_junk_walk_source(std::shared_ptr<ScanCatalog> catalog, bool refresh_first)
{
    JunkWalkSource source;
    // Without refresh_first the refresh member is left as the source's constructor set it.
    if (refresh_first) {
        source.refresh = [catalog](const QString &root, const CancelEvent &cancel) {
            return catalog->_refresh_scan_catalog(root, cancel) != nullptr;
        };
    }
    source.entry_count = [catalog](const QString &root, const CancelEvent &cancel) -> qint64 {
        return catalog->_scan_entry_count(root, std::nullopt, cancel);
    };
    source.for_each_path = [catalog](const QString &root, const CancelEvent &cancel,
                                     const std::function<bool(const QString &)> &visit) {
        for (const ScanEntry &entry : catalog->_iter_all_file_entries(root, cancel)) {
            // A visitor that returns false ends the walk at once.
            if (!visit(entry.path))
                return;
        }
    };
    return source;
}

}  // namespace tidyfold
