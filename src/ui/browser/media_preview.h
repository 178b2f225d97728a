#pragma once
// Reading the picture of a media file at the size it will be shown in. The
// reader works on any thread and leaves the file's times as they were.
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

namespace tidyfold {

class ThumbnailCache;

// The lower-case extension with its dot, taken from the last dot of the base
// name when some character before that dot is not a dot; else the empty text.
QString _media_extension(const QString &path);
bool _is_image_path(const QString &path);
bool _is_video_path(const QString &path);

// The base name of a path, or the whole text when the path ends in a separator.
QString _browser_item_text(const QString &path);
// "Video", "Image" or "Media".
QString _browser_media_kind_label(const QString &path);

// The size an image of `source` is decoded at to fit a box: scaled by the
// smaller of the two ratios (enlarged as well), each side cut to a whole number
// and at least 1. An invalid source gives an invalid size (read as stored).
QSize _preview_scaled_size(const QSize &source, int target_w, int target_h);

// What the picture reads under way may hold at once, the thumbnails read on
// the loaders' threads and the preview pane's pictures together. A read waits
// while the others hold too much of it; one dearer than all of it reads alone.
inline constexpr qint64 IMAGE_PREVIEW_MEMORY_BUDGET = 512LL * 1024 * 1024;

// Bytes reading the picture of the image at path fitted to the box holds at
// its peak, from the file's header: the reader shrinks a JPEG while loading
// (though a progressive one keeps all of its coefficients), and makes a
// whole 32-bit picture of any other format before it scales it.
qint64 _image_preview_cost(const QString &path, int target_w, int target_h);

// The picture of an image file fitted to the box, or a null image when it
// cannot be read or its header declares more than the pixel limit. Looks up
// and fills `cache` (may be null). The read takes its cost from the shared
// budget above for as long as it lasts. Any thread.
QImage _read_image_preview(const QString &path, int target_w, int target_h, ThumbnailCache *cache);

}  // namespace tidyfold
