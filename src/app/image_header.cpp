/*
 * Reads the size an image declares through libvips, whose images are lazy: opening one parses the
 * header and leaves the pixels alone until they are asked for. Each query starts the library if
 * needed, opens a source, wraps it in an image, takes the numbers and drops its reference.
 */
#include "app/image_header.h"

#include "app/constants.h"
#include "app/image_source.h"

#include <QFile>
#include <mutex>
#include <vips/vips.h>

namespace tidyfold {

bool start_image_library()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        // VIPS_INIT gives 0 on success. A failed start is remembered too, so later calls return
        // false without another try.
        started = VIPS_INIT("tidyfold") == 0;
        if (!started)
            vips_error_clear();
    });
    return started;
}

VipsImage *open_image_header(const QString &path)
{
    start_image_library();
    VipsSource *source = open_regular_image_source(path);
    if (!source) {
        vips_error_clear();
        return nullptr;
    }
    VipsImage *image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    // The image holds its own reference to the source, so ours can go whether or not the load
    // worked.
    g_object_unref(source);
    if (!image)
        vips_error_clear();
    return image;
}

std::optional<QSize> image_header_size(const QString &path)
{
    VipsImage *image = open_image_header(path);
    if (!image)
        return std::nullopt;
    const QSize size(vips_image_get_width(image), vips_image_get_height(image));
    g_object_unref(image);
    return size;
}

bool image_header_exceeds_pixel_limit(const QString &path)
{
    const std::optional<QSize> size = image_header_size(path);
    return size && image_exceeds_pixel_limit(size->width(), size->height());
}

}  // namespace tidyfold
