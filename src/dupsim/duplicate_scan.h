#pragma once
// The exact-duplicate scan: media files of the library bucketed by their
// catalogued size, then, inside each bucket of two or more, a digest of the
// first 4 KiB that rules out most files, and a whole-file SHA-256 (through the
// shared digest cache) of the rest, on several threads. Runs on a worker
// thread; touches no widget.
#include "catalog/scan_catalog.h"
#include "dupsim/content_digest.h"
#include "ops/cancel_event.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tidyfold {

// The payload of dup_done.
struct DuplicateScanResult {
    // Groups of two or more paths with equal size and digest, in the order the
    // scan met them; each group's paths ascend by code point (letter case counts).
    QList<QStringList> groups;
    // The digest of every grouped path, as the scan took it (the cleanup
    // compares the disk against it right before each move).
    QHash<QString, QString> digests;
    // Sum over the groups of (size of one copy) x (copies - 1), in bytes.
    std::int64_t wasted = 0;
    // Same-size files that could not be read, in the order the scan met them.
    QStringList unreadable;
    // Media files looked at, and bytes the digests read (a cached digest reads none).
    std::int64_t files = 0;
    std::int64_t bytes_read = 0;
};

// Where a scan reports its progress: the percentage band follows the file
// counts; the byte counts (done, total of the same-size files) are for the text.
struct DuplicateScanProgress {
    std::int64_t current = 0;
    std::int64_t total = 0;
    int start_pct = 5;
    int end_pct = 95;
    std::int64_t bytes_done = -1;  // -1 while the sizes are being gathered
    std::int64_t bytes_total = -1;
};

struct DuplicateScanServices {
    std::shared_ptr<ScanCatalog> catalog;
    std::shared_ptr<ContentDigestCache> digests;
    // Called on the thread that runs the scan, in rising order.
    std::function<void(const DuplicateScanProgress &)> progress;
    // Threads for the digests; 0 takes twice the catalog's default.
    int threads = 0;
};

// The scan of the media files below root. A cancelled scan returns an empty
// result (no groups, 0 wasted).
DuplicateScanResult _run_duplicate_scan(const DuplicateScanServices &services, const QString &root,
                                        const CancelEvent &cancel_event);

// The SHA-256 of no bytes at all: the digest every empty file shares.
inline const QString EMPTY_CONTENT_SHA256 =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The device and inode of the file at a path (the link itself when it is a
// symbolic link); nothing when its status cannot be read.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
std::optional<FileIdentity> _file_identity_of(const QString &path);

// Names of one file (hard links: one device and inode) hold its bytes once, so
// they are never copies of each other: of the items naming one file only the
// first stays. identity_of(item) gives the item's FileIdentity, or nothing when
// it cannot be read; such an item stays (its read later says what is wrong).
template <typename Item, typename IdentityOf>
void _drop_other_names_of_one_file(std::vector<Item> &items, const IdentityOf &identity_of)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::erase_if(items, [&](const Item &item) {
        const std::optional<FileIdentity> identity = identity_of(item);
        return identity && !seen.insert({identity->device, identity->inode}).second;
    });
}

// Code-point order of two texts, letter case significant.
bool _code_point_less(const QString &a, const QString &b);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::DuplicateScanResult)
