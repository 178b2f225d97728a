#include "compress/image_codec.h"

#include "compress/compression_settings.h"
#include "compress/image_compression.h"
#include "compress/jpeg_scan.h"
#include "compress/palette_quantiser.h"

#include <QByteArrayView>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tidyfold {

namespace {

using vips::VImage;

const QByteArray EXIF_IDENTIFIER = QByteArray("Exif\0\0", 6);


// The color space signature of an ICC profile ("RGB ", "GRAY", "CMYK", ...).
QByteArray icc_color_space(const QByteArray &profile)
{
    return profile.size() >= 20 ? profile.mid(16, 4) : QByteArray();
}

}  // namespace

bool _has_visible_alpha(const VImage &img)
{
    if (!img.has_alpha())
        return false;
    const double opaque = img.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    try {
        return img.extract_band(img.bands() - 1).min() < opaque;
    } catch (const vips::VError &) {
        return true;  // an unreadable alpha channel counts as alpha
    }
}

namespace {

VImage without_alpha(const VImage &img)
{
    return img.extract_band(0, VImage::option()->set("n", img.bands() - 1));
}

QList<png::Chunk> png_metadata_chunks(const ImageMetadataSet &metadata)
{
    QList<png::Chunk> chunks = metadata.png_chunks;
    for (const png::TextChunk &text : metadata.png_text)
        chunks.append(png::encode_text_chunk(text));
    return chunks;
}

QByteArray encode_png_lossless(const VImage &base, const nlohmann::ordered_json &settings,
                               const ImageMetadataSet &metadata)
{
    const PngLosslessOptions options = _png_lossless_save_options(settings.value(KEY_PNG_OPTIMIZATION, nlohmann::ordered_json(3)));
    VipsBlob *blob = nullptr;
    blob = base.pngsave_buffer(VImage::option()
                                   ->set("compression", options.compress_level)
                                   ->set("filter", options.optimize ? VIPS_FOREIGN_PNG_FILTER_ALL
                                                                    : VIPS_FOREIGN_PNG_FILTER_NONE)
                                   ->set("interlace", false)
                                   ->set("strip", true));
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    const QByteArray encoded(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return png::replace_ancillary_chunks(encoded, png_metadata_chunks(metadata));
}

QByteArray encode_png_palette(const VImage &base, bool alpha, int colors, const ImageMetadataSet &metadata)
{
    if (metadata.icc && icc_color_space(*metadata.icc) != "RGB ")
        throw std::runtime_error("the color profile cannot describe a palette image");
    VImage rgba = base;
    if (rgba.interpretation() != VIPS_INTERPRETATION_sRGB || rgba.format() != VIPS_FORMAT_UCHAR)
        rgba = rgba.colourspace(VIPS_INTERPRETATION_sRGB);
    if (rgba.format() != VIPS_FORMAT_UCHAR)
        rgba = rgba.cast(VIPS_FORMAT_UCHAR);
    if (rgba.bands() == 3)
        rgba = rgba.bandjoin_const({255.0});
    if (rgba.bands() != 4)
        throw std::runtime_error("unexpected channel layout for a palette image");

    const int width = rgba.width();
    const int height = rgba.height();
    size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> pixels(rgba.write_to_memory(&size), &g_free);
    if (!pixels || size != size_t(width) * size_t(height) * 4)
        throw std::runtime_error("cannot read the image's pixels");

    // With alpha: fast octree, no dithering; without: median cut with
    // Floyd-Steinberg error diffusion.
    const auto *rgba_pixels = static_cast<const std::uint8_t *>(pixels.get());
    const PaletteImage quantised = alpha ? _quantise_fast_octree(rgba_pixels, width, height, colors)
                                         : _quantise_median_cut_dithered(rgba_pixels, width, height, colors);
    if (quantised.palette.isEmpty())
        throw std::runtime_error("palette quantisation failed");
    const QByteArray &indices = quantised.indices;
    const QByteArray &entries = quantised.palette;
    pixels.reset();
    const QByteArray encoded = png::encode_palette_png(width, height, indices, entries, 9);
    return png::replace_ancillary_chunks(encoded, png_metadata_chunks(metadata));
}

}  // namespace

ImageMetadataSet _image_metadata_save_options(const VImage &img, const QString &ext,
                                              const QList<png::Chunk> &png_source)
{
    ImageMetadataSet set;
    if (ext == QLatin1String(".png")) {
        for (const png::Chunk &chunk : png_source) {
            if (chunk.type == "iCCP") {
                set.png_chunks.append(chunk);
                const qsizetype nul = chunk.data.indexOf('\0');
                if (nul > 0 && chunk.data.size() > nul + 2) {
                    if (auto profile = png::zlib_inflate(chunk.data.mid(nul + 2)); profile && !profile->isEmpty())
                        set.icc = *profile;
                }
            } else if (chunk.type == "pHYs") {
                // Written back as it was; only one in pixels per metre is a
                // resolution, the other gives the pixels' aspect ratio alone.
                if (chunk.data.size() == 9)
                    set.png_chunks.append(chunk);
                if (chunk.data.size() == 9 && chunk.data[8] == 1) {
                    auto u32 = [&](int at) {
                        return double((quint32(quint8(chunk.data[at])) << 24) | (quint32(quint8(chunk.data[at + 1])) << 16)
                                      | (quint32(quint8(chunk.data[at + 2])) << 8) | quint32(quint8(chunk.data[at + 3])));
                    };
                    set.dpi = std::make_pair(u32(0) * 0.0254, u32(4) * 0.0254);
                }
            } else if (chunk.type == "eXIf") {
                if (!chunk.data.isEmpty()) {
                    set.png_chunks.append(chunk);
                    set.exif = chunk.data;
                }
            } else if (chunk.type == "sRGB" || chunk.type == "gAMA" || chunk.type == "cHRM") {
                set.png_chunks.append(chunk);
            } else if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt") {
                if (auto text = png::decode_text_chunk(chunk)) {
                    png::encode_text_chunk(*text);  // throws when the chunk cannot be built
                    set.png_text.append(*text);
                }
            }
        }
        return set;
    }

    if (auto exif = _image_blob_field(img, VIPS_META_EXIF_NAME)) {
        if (exif->startsWith(EXIF_IDENTIFIER))
            exif->remove(0, EXIF_IDENTIFIER.size());
        if (!exif->isEmpty())
            set.exif = *exif;
    }
    if (auto icc = _image_blob_field(img, VIPS_META_ICC_NAME))
        set.icc = *icc;
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        set.dpi = std::make_pair(img.xres() * 25.4, img.yres() * 25.4);
    return set;
}

QByteArray _save_png_compressed(const VImage &img, const nlohmann::ordered_json &compression_settings,
                                const ImageMetadataSet &metadata, std::optional<bool> visible_alpha)
{
    const CompressionSettings settings =
        _overlay_compression_settings(compression_settings.is_object() ? compression_settings : nullptr);
    const nlohmann::ordered_json &mode_value = settings[KEY_PNG_MODE];
    const QString mode = _json_truth(mode_value) ? _json_text(mode_value).trimmed().toLower() : QStringLiteral("lossless");

    const bool alpha = visible_alpha ? *visible_alpha : _has_visible_alpha(img);
    const VImage base = (img.has_alpha() && !alpha) ? without_alpha(img) : img;
    if (mode == QLatin1String("lossless"))
        return encode_png_lossless(base, settings, metadata);
    return encode_png_palette(base, alpha, _png_quality_color_count(settings[KEY_PNG_QUALITY]), metadata);
}

namespace {

// A marker segment of a JPEG file's header: its marker and where it lies
// (from its 0xFF byte to the end of its payload).
struct JpegSegment {
    quint8 marker = 0;
    qsizetype start = 0;
    qsizetype end = 0;
};

// The segments from the start-of-image marker to the first scan, and where
// that scan's marker lies; nothing when the header is not well formed.
std::optional<std::pair<QList<JpegSegment>, qsizetype>> jpeg_header_segments(const QByteArray &jpeg)
{
    QList<JpegSegment> segments;
    qsizetype scan = -1;
    bool well_formed = true;
    walk_jpeg_markers(jpeg.constData(), jpeg.size(), [&](const JpegMarker &marker) {
        if (marker.code == 0xDA) {
            scan = marker.start;
            return false;
        }
        const bool no_length = marker.end == marker.start + 2;
        if (no_length || marker.end > jpeg.size()) {
            well_formed = false;  // no such marker belongs in a header, or the segment is cut
            return false;
        }
        segments.append({marker.code, marker.start, marker.end});
        return true;
    });
    if (!well_formed || scan < 0 || scan + 4 > jpeg.size())
        return std::nullopt;
    return std::make_pair(segments, scan);
}

bool segment_is(const QByteArray &jpeg, const JpegSegment &segment, quint8 marker, const QByteArray &identifier)
{
    return segment.marker == marker && segment.end - segment.start >= 4 + identifier.size() &&
           jpeg.mid(segment.start + 4, identifier.size()) == identifier;
}

const QByteArray JFIF_IDENTIFIER = QByteArray("JFIF\0", 5);

// The metadata segments a re-encode carries from its source byte for byte:
// every APP1 segment (the EXIF block, also when it runs over several
// segments, the XMP packet and its extension segments), every APP13 segment
// (IPTC and the rest of the Photoshop block) and every comment. The
// encoder's own versions of them are dropped. The color profile (APP2) is
// the encoder's, written from the same bytes.
bool is_carried_metadata(quint8 marker) { return marker == 0xE1 || marker == 0xED || marker == 0xFE; }

// True when a metadata segment (APPn or a comment) comes after the start of
// the first scan: the picture's decode and encode do not see it, and the
// new file would lose it.
bool metadata_after_first_scan(const QByteArray &jpeg)
{
    bool scan_seen = false;
    bool found = false;
    walk_jpeg_markers(jpeg.constData(), jpeg.size(), [&](const JpegMarker &marker) {
        if (marker.code == 0xDA) {
            scan_seen = true;
            return true;
        }
        if (scan_seen && ((marker.code >= 0xE0 && marker.code <= 0xEF) || marker.code == 0xFE)) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

QByteArray jpeg_with_source_headers(const QByteArray &encoded, const QByteArray &source)
{
    const auto source_header = jpeg_header_segments(source);
    const auto encoded_header = jpeg_header_segments(encoded);
    if (!source_header || !encoded_header)
        throw std::runtime_error("cannot read the header of the JPEG");
    if (metadata_after_first_scan(source))
        throw std::runtime_error("the JPEG holds metadata after its picture data begins");
    QByteArray jfif, metadata;
    for (const JpegSegment &segment : source_header->first) {
        const QByteArrayView bytes(source.constData() + segment.start, segment.end - segment.start);
        if (jfif.isEmpty() && segment_is(source, segment, 0xE0, JFIF_IDENTIFIER))
            jfif = bytes.toByteArray();
        else if (is_carried_metadata(segment.marker))
            metadata += bytes;
    }
    // The JFIF header comes first, right after the start of the image, and
    // the EXIF block follows it, as both standards place them; the carried
    // segments keep the order the source gave them (a split EXIF block stays
    // in one run of segments).
    QByteArray out = encoded.left(2) + jfif + metadata;
    out.reserve(encoded.size() + jfif.size() + metadata.size());
    for (const JpegSegment &segment : encoded_header->first) {
        if (segment_is(encoded, segment, 0xE0, JFIF_IDENTIFIER) || is_carried_metadata(segment.marker))
            continue;
        out += QByteArrayView(encoded.constData() + segment.start, segment.end - segment.start);
    }
    out += QByteArrayView(encoded.constData() + encoded_header->second, encoded.size() - encoded_header->second);
    return out;
}

quint32 riff_le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8) |
           (quint32(quint8(bytes[at + 2])) << 16) | (quint32(quint8(bytes[at + 3])) << 24);
}

QByteArray riff_le32_bytes(quint32 value)
{
    const char b[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    return QByteArray(b, 4);
}

// The chunks of a WebP file, as (type, payload); nothing when it is not one.
std::optional<QList<std::pair<QByteArray, QByteArray>>> webp_chunks(const QByteArray &webp)
{
    if (webp.size() < 12 || !webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP")
        return std::nullopt;
    QList<std::pair<QByteArray, QByteArray>> chunks;
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        const qsizetype length = qsizetype(riff_le32(webp, pos + 4));
        if (length > webp.size() - pos - 8)
            return std::nullopt;
        chunks.append({webp.mid(pos, 4), webp.mid(pos + 8, length)});
        pos += 8 + length + (length % 2);
    }
    if (pos < webp.size() - 1)
        return std::nullopt;
    return chunks;
}

QByteArray webp_with_source_exif(const QByteArray &encoded, const QByteArray &source)
{
    const auto source_chunks = webp_chunks(source);
    const auto encoded_chunks = webp_chunks(encoded);
    if (!source_chunks || !encoded_chunks)
        throw std::runtime_error("cannot read the chunks of the WebP file");
    std::optional<QByteArray> exif;
    for (const auto &[type, payload] : *source_chunks) {
        if (type == "EXIF") {
            exif = payload;
            // The container holds the TIFF data alone; a writer that put the
            // JPEG identifier in front of it is not followed.
            if (exif->startsWith(EXIF_IDENTIFIER))
                exif->remove(0, EXIF_IDENTIFIER.size());
            break;
        }
    }
    bool extended = false;
    bool placed = false;
    QList<std::pair<QByteArray, QByteArray>> chunks;
    for (const auto &[type, payload] : *encoded_chunks) {
        if (type == "VP8X")
            extended = true;
        if (type == "EXIF") {
            if (exif && !placed)
                chunks.append({type, *exif});
            placed = true;
            continue;
        }
        if (type == "XMP " && exif && !placed) {
            chunks.append({QByteArray("EXIF"), *exif});  // EXIF goes before XMP
            placed = true;
        }
        chunks.append({type, payload});
    }
    if (exif && !placed)
        chunks.append({QByteArray("EXIF"), *exif});
    if (!exif && !placed)
        return encoded;  // neither has one
    if (!extended)
        throw std::runtime_error("the WebP encoding has no room for an EXIF block");
    QByteArray out("RIFF\0\0\0\0WEBP", 12);
    for (auto &[type, payload] : chunks) {
        if (type == "VP8X" && !payload.isEmpty()) {
            constexpr char EXIF_FLAG = 0x08;
            payload[0] = exif ? char(payload[0] | EXIF_FLAG) : char(payload[0] & ~EXIF_FLAG);
        }
        out += type + riff_le32_bytes(quint32(payload.size())) + payload;
        if (payload.size() % 2)
            out += '\0';
    }
    out.replace(4, 4, riff_le32_bytes(quint32(out.size() - 8)));
    return out;
}

}  // namespace

QByteArray _with_source_exif(const QByteArray &encoded, const QByteArray &source)
{
    if (encoded.startsWith(QByteArray("\xFF\xD8", 2)))
        return jpeg_with_source_headers(encoded, source);
    if (encoded.startsWith("RIFF"))
        return webp_with_source_exif(encoded, source);
    return encoded;
}

JpegLayout _jpeg_layout(const QByteArray &jpeg)
{
    JpegLayout layout;
    const auto *b = reinterpret_cast<const quint8 *>(jpeg.constData());
    const qsizetype size = jpeg.size();
    qsizetype picture_end = -1;
    walk_jpeg_markers(jpeg.constData(), size, [&](const JpegMarker &marker) {
        if (marker.code == 0xD9)
            picture_end = marker.end;
        else if (marker.code == 0xD8)
            return false;  // a second start of an image inside the first
        else if (marker.code == 0xE2 && marker.end - marker.start >= 8 && marker.start + 8 <= size &&
                 std::memcmp(b + marker.start + 4, "MPF\0", 4) == 0)
            layout.multi_picture = true;
        return true;
    });
    if (picture_end < 0)
        return layout;  // the picture has no end: truncated, or not well formed
    layout.valid = true;
    for (qsizetype i = picture_end; i < size; ++i) {
        if (b[i] != 0x00 && b[i] != 0xFF) {
            layout.trailing_bytes = size - picture_end;
            break;
        }
    }
    return layout;
}

bool _png_is_animated(const QList<png::Chunk> &chunks)
{
    for (const png::Chunk &chunk : chunks) {
        if (chunk.type == "acTL")
            return true;
        if (chunk.type == "IDAT")
            return false;
    }
    return false;
}

std::optional<QByteArray> _image_blob_field(const vips::VImage &img, const char *name)
{
    if (img.get_typeof(name) == 0)
        return std::nullopt;
    size_t length = 0;
    const void *data = img.get_blob(name, &length);
    if (!data || length == 0)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

}  // namespace tidyfold
