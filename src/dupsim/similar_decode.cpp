#include "dupsim/similar_decode.h"

#include <QFile>
#include <mutex>
#include <vips/vips.h>

namespace tidyfold {

namespace {

void ensure_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tidyfold") != 0)
            vips_error_clear();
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

std::optional<DecodedGrey> decode_grey(const QString &path, int min_side)
{
    ensure_image_library();
    const QByteArray name = QFile::encodeName(path);
    // The loader is chosen by the file's content, not by its name.
    const char *loader = vips_foreign_find_load(name.constData());
    if (!loader) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef img;
    img.reset(vips_image_new_from_file(name.constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!img.image) {
        vips_error_clear();
        return std::nullopt;
    }
    DecodedGrey out;
    out.stored_width = vips_image_get_width(img.image);
    out.stored_height = vips_image_get_height(img.image);
    if (out.stored_width <= 0 || out.stored_height <= 0 ||
        image_exceeds_pixel_limit(out.stored_width, out.stored_height))
        return std::nullopt;

    if (min_side > 0 && is_jpeg_loader(loader)) {
        int shrink = 8;
        while (shrink > 1 && (out.stored_width / shrink < min_side || out.stored_height / shrink < min_side))
            shrink /= 2;
        if (shrink > 1) {
            img.reset(vips_image_new_from_file(name.constData(), "access", VIPS_ACCESS_SEQUENTIAL, "shrink", shrink,
                                               nullptr));
            if (!img.image) {
                vips_error_clear();
                return std::nullopt;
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
        return std::nullopt;
    }
    img.reset(converted);
    if (vips_image_get_format(img.image) != VIPS_FORMAT_UCHAR) {
        VipsImage *cast = nullptr;
        if (vips_cast(img.image, &cast, VIPS_FORMAT_UCHAR, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        img.reset(cast);
    }
    // Pixels are pulled on this thread through one region: no thread pool of
    // the library's own per image (callers decode several images at once).
    const int bands = vips_image_get_bands(img.image);
    const int w = vips_image_get_width(img.image);
    const int h = vips_image_get_height(img.image);
    if (bands < 1 || w <= 0 || h <= 0)
        return std::nullopt;
    VipsRegion *region = vips_region_new(img.image);
    VipsRect all{0, 0, w, h};
    if (!region || vips_region_prepare(region, &all) != 0) {
        if (region)
            g_object_unref(region);
        vips_error_clear();
        return std::nullopt;
    }
    out.grey.width = w;
    out.grey.height = h;
    out.grey.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *src = reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region, 0, y));
        std::uint8_t *dst = out.grey.pixels.data() + size_t(y) * size_t(w);
        if (bands < 3) {
            for (int x = 0; x < w; ++x)
                dst[x] = src[size_t(x) * size_t(bands)];
        } else {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t *p = src + size_t(x) * size_t(bands);
                dst[x] = std::uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 0x8000u) >> 16);
            }
        }
    }
    g_object_unref(region);
    return out;
}

}  // namespace tidyfold
