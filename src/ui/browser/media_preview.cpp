/*
 * Sorts paths into images and videos by extension and reads images scaled to a target box. A read
 * first looks in the cache under path, box, modification time and size. On a miss it estimates the
 * decode's memory, takes that much from a budget shared by all reads, decodes, and caches the
 * result. The file's times are captured before its header is opened and put back after the reader
 * has closed it.
 */
#include "ui/browser/media_preview.h"

#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "catalog/file_timestamps.h"
#include "engine/memory_budget.h"
#include "platform/file_status.h"
#include "ui/browser/thumbnail_cache.h"

#include <QImageReader>

#include <algorithm>
#include <optional>

namespace tidyfold {

namespace {
// Accepts both separators on every platform. Without one, cut is -1 and the whole path is
// returned; a trailing separator gives an empty name.
QString base_name(const QString &path)
{
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Puts the file's access and modification times back however the read ends.
class TimesRestorer {
public:
    explicit TimesRestorer(const QString &path) : m_path(path), m_times(_capture_file_timestamps(path)) {}
    ~TimesRestorer() { _restore_access_time_only(m_path, m_times); }
    TimesRestorer(const TimesRestorer &) = delete;
    TimesRestorer &operator=(const TimesRestorer &) = delete;

private:
    QString m_path;
    std::optional<FileTimestamps> m_times;
};
}  // namespace

// Returns the last suffix in lower case with its dot: "a.tar.GZ" gives ".gz". Names with only dots
// before the suffix, such as ".png" or "..png", have none.
QString _media_extension(const QString &path)
{
    const QString name = base_name(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    for (int i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot).toLower();
    }
    return QString();
}

bool _is_image_path(const QString &path) { return IMAGE_EXTENSIONS.contains(_media_extension(path)); }
bool _is_video_path(const QString &path) { return VIDEO_EXTENSIONS.contains(_media_extension(path)); }

QString _browser_item_text(const QString &path)
{
    const QString name = base_name(path);
    return name.isEmpty() ? path : name;
}

QString _browser_media_kind_label(const QString &path)
{
    if (_is_video_path(path))
        return QStringLiteral("Video");
    if (_is_image_path(path))
        return QStringLiteral("Image");
    return QStringLiteral("Media");
}

QSize _preview_scaled_size(const QSize &source, int target_w, int target_h)
{
    if (!source.isValid() || source.width() <= 0 || source.height() <= 0)
        return QSize();
    const double scale = std::min(double(target_w) / source.width(), double(target_h) / source.height());
    // At least one pixel each way: 5000x2 in a 100x100 box scales by 0.02 to 100x0, which becomes
    // 100x1. Small pictures are enlarged, as the scale is not capped at 1.
    const int w = std::max(1, int(source.width() * scale));
    const int h = std::max(1, int(source.height() * scale));
    return QSize(w, h);
}

qint64 _image_preview_cost(const QString &path, int target_w, int target_h)
{
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    if (!header)
        return unknown_image_decode_cost();
    // The reader refuses such a picture before decoding, so no scaled size is worked out for it.
    if (image_header_above_pixel_limit(*header))
        return image_decode_cost(*header);
    constexpr int ARGB_BYTES = 4;
    const QSize scaled = _preview_scaled_size(QSize(int(header->width), int(header->height)), target_w, target_h);
    const qint64 picture = scaled.isValid() ? qint64(scaled.width()) * scaled.height() * ARGB_BYTES : 0;
    DecodeUse use;
    if (header->coding == ImageCoding::BaselineJpeg || header->coding == ImageCoding::ProgressiveJpeg) {
        // The JPEG reader decodes at the largest shrink that still covers the box.
        int shrink = 8;
        // For 4000x3000 shown at 600x450, a shrink of 8 gives 500x375, too small; 4 gives
        // 1000x750, which covers it. The scaled picture then adds 600 * 450 * 4 = 1,080,000 bytes.
        while (shrink > 1 && scaled.isValid() &&
               (header->width / shrink < scaled.width() || header->height / shrink < scaled.height()))
            shrink /= 2;
        use.jpeg_shrink = shrink;
        use.kept_bytes_per_pixel = ARGB_BYTES;
    } else {
        use.frame_bytes_per_pixel = ARGB_BYTES;
    }
    return image_decode_cost(*header, use) + picture;
}

QImage _read_image_preview(const QString &path, int target_w, int target_h, ThumbnailCache *cache)
{
    std::optional<ThumbnailKey> key;
    // Taken before the read, so if the file changes meanwhile, a later lookup with the new stamp
    // misses. Without a status the image is still read, but not cached.
    if (const auto status = platform::file_status(path, true))
        key = ThumbnailKey{path, target_w, target_h, status->mtime_ns, status->size};
    if (key && cache) {
        if (auto hit = cache->find(*key))
            return *hit;
    }

    static MemoryBudget budget(IMAGE_PREVIEW_MEMORY_BUDGET);
    QImage image;
    {
        // The times are taken before the header is read for the cost.
        TimesRestorer restore(path);
        // Declaration order matters: the reader is destroyed first, then the lease, and the times
        // are restored last.
        const BudgetLease lease(budget, _image_preview_cost(path, target_w, target_h));
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        // A picture whose header declares more than the pixel limit is not decoded.
        if (stored.isValid() && image_exceeds_pixel_limit(stored.width(), stored.height()))
            return QImage();
        const QSize scaled = _preview_scaled_size(stored, target_w, target_h);
        // Must be set before read(). Without a declared size the picture is decoded at full size.
        if (scaled.isValid())
            reader.setScaledSize(scaled);
        image = reader.read();
    }
    // A failed read is not cached, so the next call tries again.
    if (!image.isNull() && key && cache)
        cache->put(*key, image);
    return image;
}

}  // namespace tidyfold
