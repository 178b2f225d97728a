#include "cleanup/media_scans.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"

#include <algorithm>

namespace tidyfold {

namespace {

bool reports_progress(qint64 idx, qint64 total) { return total > 0 && (idx == 1 || idx % 25 == 0 || idx == total); }

// Descending by size, then by path (code point order), also descending.
bool larger_first(const LargeHit &a, const LargeHit &b)
{
    if (a.size != b.size)
        return a.size > b.size;
    return QString::compare(a.path, b.path, Qt::CaseSensitive) > 0;
}

}  // namespace

bool _is_screenshot_name(const QString &path)
{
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
    if (is_cancelled(cancel_event))
        return {};
    return hits;
}

QList<LargeHit> _find_largest_files(ScanCatalog &catalog, const QString &root_folder,
                                    const CancelEvent &cancel_event, const ScanProgress &progress)
{
    std::vector<LargeHit> rows;
    if (!catalog._refresh_scan_catalog(root_folder, cancel_event))
        return {};
    const qint64 total = catalog._scan_entry_count(root_folder, MEDIA_EXTENSIONS, cancel_event);
    qint64 idx = 0;
    for (const ScanEntry &entry : catalog._iter_file_entries(root_folder, MEDIA_EXTENSIONS, cancel_event)) {
        if (is_cancelled(cancel_event))
            return {};
        ++idx;
        rows.push_back(LargeHit{std::max<qint64>(0, entry.size), entry.path});
        if (progress && reports_progress(idx, total))
            progress(idx, total);
    }
    if (is_cancelled(cancel_event))
        return {};
    const std::size_t keep = std::min<std::size_t>(rows.size(), LARGEST_FILE_COUNT);
    std::partial_sort(rows.begin(), rows.begin() + std::ptrdiff_t(keep), rows.end(), larger_first);
    return QList<LargeHit>(rows.begin(), rows.begin() + std::ptrdiff_t(keep));
}

}  // namespace tidyfold
