#include "sorting/sorting_seams.h"

#include <QDir>
#include <QStringList>

namespace tidyfold::sorting_seams {

nlohmann::ordered_json default_compression_settings()
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["jpeg_quality"] = 80;
    settings["jpeg_subsampling"] = "auto";
    settings["jpeg_progressive"] = true;
    settings["webp_quality"] = 60;
    settings["mp4_video_quality"] = 50;
    settings["mp4_video_bitrate_floor_kbps"] = 1000;
    settings["mp4_video_bitrate_cap_kbps"] = 8000;
    settings["png_mode"] = "lossless";
    settings["png_quality"] = 80;
    settings["png_optimization"] = 3;
    return settings;
}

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
