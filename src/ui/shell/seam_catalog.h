#pragma once
// Stand-in for the library catalog's window-side object (subsystem 4) until it
// lands: the cache reset and the index-done handler the window calls.
#include <QVariant>

namespace tidyfold::seams {

class LibraryCatalog {
public:
    // Clears the in-memory scan catalog and the digest, fingerprint and EXIF caches.
    void _invalidate_scan_caches() {}
    void _on_index_done(const QVariant &) {}

    int _sort_timestamp_restore_token = 0;
};

}  // namespace tidyfold::seams
