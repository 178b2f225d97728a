#include "dupsim/similar_decode.h"

#include "app/image_decode_cost.h"
#include "app/image_header.h"
#include "app/image_source.h"
#include "compress/image_integrity.h"

#include <QFile>
#include <algorithm>
#include <mutex>
#include <vips/vips.h>

namespace tidyfold {

namespace {

void ensure_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        start_image_library();
        vips_cache_set_max(0);
    });
}

struct ImageRef {
    VipsImage *image = nullptr;
    ~ImageRef()
    {
        if (image)
            g_object_unref(image);
    }
    void reset(VipsImage *other)
    {
        if (image)
            g_object_unref(image);
        image = other;
    }
};

bool is_jpeg_loader(const char *loader) { return loader && std::string_view(loader).find("Jpeg") != std::string_view::npos; }

}  // namespace

bool decode_grey_rows(const QString &path, int min_side, GreyRowSink &sink)
{
    GreyDecodeOptions options;
    options.min_side = min_side;
    return decode_grey_rows(path, options, sink);
}

bool decode_grey_rows(const QString &path, const GreyDecodeOptions &options, GreyRowSink &sink)
{
    ensure_image_library();
    const int min_side = options.min_side;
    // Every read goes through a fresh source of a regular file (opened without
    // waiting), never an earlier load of the same name. The loader is chosen
    // by the file's content, not by its name.
    VipsSource *probe = open_regular_image_source(path);
    if (!probe) {
        vips_error_clear();
        return false;
    }
    // Formats without a loader of their own for sources (BMP) are read from
    // the file's bytes; the open below tells whether they are images at all.
    const char *loader = vips_foreign_find_load_source(probe);
    g_object_unref(probe);
    if (!loader) {
        vips_error_clear();
        loader = "";
    }
    // A JPEG is loaded past the library's own limit of warnings (it gives up
    // at a hundred): restart markers padded with zero bytes or stray bytes
    // between header segments warn once each and cost no picture data, and
    // the JPEG data read, which has no such limit, judges the picture. Only
    // a JPEG load is shrunk.
    const bool jpeg = is_jpeg_loader(loader);
    const auto open = [&](int shrink) -> VipsImage * {
        VipsSource *source = open_regular_image_source(path);
        if (!source)
            return nullptr;
        VipsImage *image = nullptr;
        if (!options.fail_on_error)
            image = jpeg ? vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "shrink", shrink,
                                                      "unlimited", TRUE, nullptr)
                         : vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        else {
            const VipsFailOn fail_on = image_damage_fail_on(jpeg);
            image = jpeg ? vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                      fail_on, "shrink", shrink, "unlimited", TRUE, nullptr)
                         : vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                      fail_on, nullptr);
        }
        g_object_unref(source);
        return image;
    };
    ImageRef img;
    img.reset(open(1));
    if (!img.image) {
        vips_error_clear();
        return false;
    }
    const int stored_width = vips_image_get_width(img.image);
    const int stored_height = vips_image_get_height(img.image);
    if (stored_width <= 0 || stored_height <= 0 || image_exceeds_pixel_limit(stored_width, stored_height))
        return false;
    if (options.pages)
        *options.pages = std::max(1, vips_image_get_n_pages(img.image));

    if (min_side > 0 && jpeg) {
        // The loader's scaled size is floor(side / shrink); min_side keeps it above 0.
        const int shrink = jpeg_shrink_for_min_side(stored_width, stored_height, min_side);
        if (shrink > 1) {
            img.reset(open(shrink));
            if (!img.image) {
                vips_error_clear();
                return false;
            }
        }
    }

    // Bring any layout (CMYK, 16 bits, palette, grey with alpha) to 8-bit sRGB
    // or 8-bit grey; the luma itself is computed below with fixed weights.
    const VipsInterpretation interp = vips_image_guess_interpretation(img.image);
    const bool grey_source = interp == VIPS_INTERPRETATION_B_W || interp == VIPS_INTERPRETATION_GREY16;
    VipsImage *converted = nullptr;
    if (vips_colourspace(img.image, &converted, grey_source ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                         nullptr) != 0) {
        vips_error_clear();
        return false;
    }
    img.reset(converted);
    if (vips_image_get_format(img.image) != VIPS_FORMAT_UCHAR) {
        VipsImage *cast = nullptr;
        if (vips_cast(img.image, &cast, VIPS_FORMAT_UCHAR, nullptr) != 0) {
            vips_error_clear();
            return false;
        }
        img.reset(cast);
    }
    const int bands = vips_image_get_bands(img.image);
    const int w = vips_image_get_width(img.image);
    const int h = vips_image_get_height(img.image);
    if (bands < 1 || w <= 0 || h <= 0)
        return false;
    if (!sink.start(stored_width, stored_height, w, h))
        return false;
    // Pixels are pulled on this thread (no thread pool of the library's own
    // per image: callers decode several images at once), one strip of rows
    // at a time through one region, and turned into grey row by row.
    VipsRegion *region = vips_region_new(img.image);
    if (!region) {
        vips_error_clear();
        return false;
    }
    constexpr int STRIP_ROWS = 16;
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w));
    bool ok = true;
    for (int top = 0; ok && top < h; top += STRIP_ROWS) {
        VipsRect strip{0, top, w, std::min(STRIP_ROWS, h - top)};
        if (vips_region_prepare(region, &strip) != 0) {
            vips_error_clear();
            ok = false;
            break;
        }
        for (int y = top; y < top + strip.height; ++y) {
            const auto *src = reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region, 0, y));
            if (bands < 3) {
                for (int x = 0; x < w; ++x)
                    grey[std::size_t(x)] = src[size_t(x) * size_t(bands)];
            } else {
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t *p = src + size_t(x) * size_t(bands);
                    grey[std::size_t(x)] = std::uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 0x8000u) >> 16);
                }
            }
            sink.row(y, grey.data());
        }
    }
    g_object_unref(region);
    return ok;
}

qint64 grey_decode_cost(const QString &path, int min_side)
{
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    if (!header)
        return unknown_image_decode_cost();
    DecodeUse use;
    if (min_side > 0)
        use.jpeg_shrink = jpeg_shrink_for_min_side(header->width, header->height, min_side);
    return image_decode_cost(*header, use);
}

}  // namespace tidyfold
