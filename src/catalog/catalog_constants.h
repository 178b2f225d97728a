#pragma once
// Program-wide constants the catalog reads. A stand-in until the application
// frame's constants header holds them; then these names forward to it.
#include <QSet>
#include <QString>

namespace tidyfold::catalog_constants {

inline const QSet<QString> IMAGE_EXTENSIONS{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp"};
inline const QSet<QString> VIDEO_EXTENSIONS{".mp4", ".mov", ".avi", ".mkv", ".wmv",
                                            ".flv", ".webm", ".mpg", ".mpeg"};
inline const QSet<QString> MEDIA_EXTENSIONS = IMAGE_EXTENSIONS + VIDEO_EXTENSIONS;
inline const QSet<QString> RECYCLE_BIN_DIR_NAMES{"$recycle.bin", "recycled", "recycler"};
inline constexpr int SCAN_INDEX_VERSION = 2;
inline const QString SCAN_INDEX_DIR_NAME = QStringLiteral("tidyfold_scan_index");
inline constexpr int MEDIA_DATE_FUTURE_TOLERANCE_DAYS = 2;

}  // namespace tidyfold::catalog_constants
