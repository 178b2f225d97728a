#pragma once
// Reading the picture of a media file at the size it will be shown in. The
// reader works on any thread and leaves the file's times as they were.
#include <QImage>
#include <QSize>
#include <QString>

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

// The picture of an image file fitted to the box, or a null image when it
// cannot be read or its header declares more than the pixel limit. Looks up
// and fills `cache` (may be null). Any thread.
QImage _read_image_preview(const QString &path, int target_w, int target_h, ThumbnailCache *cache);

}  // namespace tidyfold
