#include "sorting/sorting_seams.h"

#include <QDir>
#include <QStringList>

namespace tidyfold::sorting_seams {

bool is_recycle_bin_name(const QString &name)
{
    static const QSet<QString> names{QStringLiteral("$recycle.bin"), QStringLiteral("recycled"),
                                     QStringLiteral("recycler")};
    return names.contains(name.trimmed().toLower());
}

bool is_recycle_bin_path(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QStringList parts = QDir::cleanPath(QDir::fromNativeSeparators(path)).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (is_recycle_bin_name(part))
            return true;
    }
    return false;
}

const QSet<QString> &image_extensions()
{
    static const QSet<QString> set{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp"};
    return set;
}

const QSet<QString> &video_extensions()
{
    static const QSet<QString> set{".mp4", ".mov", ".avi", ".mkv", ".wmv", ".flv", ".webm", ".mpg", ".mpeg"};
    return set;
}

}  // namespace tidyfold::sorting_seams
