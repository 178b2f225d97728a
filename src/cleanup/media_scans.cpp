/*
 * Two searches over a folder's catalogued files: images whose name marks them as screenshots, and
 * the largest media files. Each first refreshes the catalog, then takes an entry count that serves
 * only as the progress total, then walks the entries. The cancel event goes to the catalog calls
 * and is checked again after the walk, so a run stopped by then gives an empty list, not a partial
 * one. The size search also checks its winners on disk and repeats the walk while some are
 * missing.
 */
#include "cleanup/media_scans.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "platform/file_status.h"

#include <algorithm>

namespace tidyfold {

namespace {

// Reports the first, every 25th and the last entry: a total of 60 gives 1, 25, 50 and 60. A total
// of zero silences progress.
bool reports_progress(qint64 idx, qint64 total) { return total > 0 && (idx == 1 || idx % 25 == 0 || idx == total); }

}  // namespace

bool _is_screenshot_name(const QString &path)
{
    // Either separator may come last; with neither, both searches give -1 and the whole string is
    // the name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1).toLower();
    return name.contains(QLatin1String("screenshot")) || name.contains(QLatin1String("screen shot"))
           || name.contains(QLatin1String("snip"));
}

QStringList _find_screenshots(ScanCatalog &catalog, const QString &root_folder, const CancelEvent &cancel_event,
                              const ScanProgress &progress)
{
    QStringList hits;
    if (!catalog._refresh_scan_catalog(root_folder, cancel_event))
        return {};
    const qint64 total = catalog._scan_entry_count(root_folder, IMAGE_EXTENSIONS, cancel_event);
    qint64 idx = 0;
    for (const QString &path : catalog._iter_files(root_folder, IMAGE_EXTENSIONS, cancel_event)) {
        if (is_cancelled(cancel_event))
            return {};
        ++idx;
        if (_is_screenshot_name(path))
            hits.append(path);
        if (progress && reports_progress(idx, total))
            progress(idx, total);
    }
    // The check in the loop runs only when there is an entry to look at, so a stop after the last
    // one, or during an empty walk, is caught here.
    if (is_cancelled(cancel_event))
        return {};
    return hits;
}

QList<LargeHit> _find_largest_files(ScanCatalog &catalog, const QString &root_folder,
                                    const CancelEvent &cancel_event, const ScanProgress &progress)
{
    // The largest ones are picked from the catalog's sizes in one pass that
    // keeps only the best few (a heap, its least first); only those few are
    // then looked for on disk. A file gone since the catalog was built is
    // passed over, and the pass runs again without it.
    if (!catalog._refresh_scan_catalog(root_folder, cancel_event))
        return {};
    const qint64 total = catalog._scan_entry_count(root_folder, MEDIA_EXTENSIONS, cancel_event);
    // Kept across passes and only ever grows. A repeat needs at least one newly missing path, and
    // no path in here can enter the heap again, so the loop ends.
    QSet<QString> gone;
    for (;;) {
        // Descending by size, then by path (code point order), also descending.
        const auto ahead = [](qint64 size_a, const QString &path_a, qint64 size_b, const QString &path_b) {
            if (size_a != size_b)
                return size_a > size_b;
            return QString::compare(path_a, path_b, Qt::CaseSensitive) > 0;
        };
        // Standard heaps put the element that orders last at the front; ordering by "ranks ahead"
        // therefore makes the front the entry to drop first.
        const auto before = [&ahead](const LargeHit &a, const LargeHit &b) { return ahead(a.size, a.path, b.size, b.path); };
        std::vector<LargeHit> best;  // a heap whose front is the least of the best
        // One slot more than the limit, since a new entry is pushed before the least is popped.
        best.reserve(LARGEST_FILE_COUNT + 1);
        qint64 idx = 0;
        const bool done = catalog._visit_entry_sizes(
            root_folder, MEDIA_EXTENSIONS, cancel_event, [&](const QString &path, std::int64_t entry_size) {
                ++idx;
                if (progress && reports_progress(idx, total))
                    progress(idx, total);
                const qint64 size = std::max<qint64>(0, entry_size);
                // Once the heap is full, an entry that does not beat its least is dropped here,
                // before the set lookup.
                if (best.size() == std::size_t(LARGEST_FILE_COUNT) &&
                    !ahead(size, path, best.front().size, best.front().path))
                    return;
                if (!gone.isEmpty() && gone.contains(path))
                    return;
                best.push_back(LargeHit{size, path});
                std::push_heap(best.begin(), best.end(), before);
                if (best.size() > std::size_t(LARGEST_FILE_COUNT)) {
                    std::pop_heap(best.begin(), best.end(), before);
                    best.pop_back();
                }
            });
        if (!done || is_cancelled(cancel_event))
            return {};
        // Ascending under this ordering means largest first.
        std::sort_heap(best.begin(), best.end(), before);
        QList<LargeHit> hits;
        hits.reserve(qsizetype(best.size()));
        bool all_there = true;
        // The loop goes on past a missing file, so a single further pass can leave out all those
        // found now.
        for (LargeHit &hit : best) {
            if (!platform::path_exists(hit.path)) {
                gone.insert(hit.path);
                all_there = false;
                continue;
            }
            hits.append(std::move(hit));
        }
        if (all_there)
            return hits;
    }
}

}  // namespace tidyfold
