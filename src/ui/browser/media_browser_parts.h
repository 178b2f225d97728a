#pragma once
// Small helpers shared by the media browser's files (media_browser.cpp, the
// thumbnails and previews in media_browser_thumbnails.cpp, the trash in
// media_browser_trash.cpp).
#include <QFileInfo>
#include <QListWidgetItem>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tidyfold::media_browser_parts {

inline bool path_exists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// The paths that exist, each once, in their order.
inline QStringList existing_unique(const QStringList &paths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : paths) {
        if (seen.contains(p) || !path_exists(p))
            continue;
        seen.insert(p);
        out << p;
    }
    return out;
}

// The path a grid item stands for.
inline QString item_path(const QListWidgetItem *item) { return item ? item->data(Qt::UserRole).toString() : QString(); }

}  // namespace tidyfold::media_browser_parts
