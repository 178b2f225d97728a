#pragma once
// The screenshot finder (image files whose name marks them as screenshots) and
// the largest-file finder (the 50 largest media files). Both read only the
// catalog: no media file is opened. Qt Core only; safe on any thread.
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>

namespace tidyfold {

class ScanCatalog;

inline const QString SCREENSHOT_SCAN_LABEL = QStringLiteral("Screenshot scan");
inline const QString LARGE_FILE_SCAN_LABEL = QStringLiteral("Large file scan");
inline constexpr int LARGEST_FILE_COUNT = 50;

// One of the largest files: its catalogued size in bytes and its path.
struct LargeHit {
    qint64 size = 0;
    QString path;
    bool operator==(const LargeHit &) const = default;
};

// What screenshot_done and large_done carry.
struct ScreenshotScanResult {
    QStringList hits;
};
struct LargeScanResult {
    QList<LargeHit> hits;
};

// True when the file's own name (not its folders) holds "screenshot",
// "screen shot" or "snip", in any letter case.
bool _is_screenshot_name(const QString &path);

using ScanProgress = std::function<void(qint64 current, qint64 total)>;

// The catalogued images of the folder whose names mark them as screenshots, in
// catalog order. A stop gives an empty list.
QStringList _find_screenshots(ScanCatalog &catalog, const QString &root_folder, const CancelEvent &cancel_event,
                              const ScanProgress &progress = {});

// The 50 largest catalogued media files of the folder, largest first; equal
// sizes by path, compared by code point, also descending. A stop gives an
// empty list.
QList<LargeHit> _find_largest_files(ScanCatalog &catalog, const QString &root_folder,
                                    const CancelEvent &cancel_event, const ScanProgress &progress = {});

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::LargeHit)
Q_DECLARE_METATYPE(tidyfold::ScreenshotScanResult)
Q_DECLARE_METATYPE(tidyfold::LargeScanResult)
