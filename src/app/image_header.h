#pragma once
// The pixel size an image file declares in its header, read by the image
// library without decoding any pixel: what every decode checks against the
// program's pixel limit (MAX_IMAGE_PIXELS) and what its memory estimate is made
// from. Safe on any thread.
#include <QSize>
#include <QString>
#include <optional>

typedef struct _VipsImage VipsImage;

namespace tidyfold {

// Starts the image library once for the whole process; true when it started.
// Every part that uses the library starts it through here: two threads
// starting it at the same moment could see it half started.
bool start_image_library();

// The file's image as the library reads its header, from a fresh source (never
// a cached load of an earlier file of the same name); no pixel is decoded. The
// caller unrefs it. Null, with the library's error cleared, when the file is
// missing or not an image the library knows.
VipsImage *open_image_header(const QString &path);

// The stored width and height (no EXIF rotation; the first frame); nothing when
// the file is missing or not an image the library knows.
std::optional<QSize> image_header_size(const QString &path);

// True when the header declares more pixels than the limit; false when it
// declares fewer or cannot be read.
bool image_header_exceeds_pixel_limit(const QString &path);

}  // namespace tidyfold
