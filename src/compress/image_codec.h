#pragma once
// The image re-encoder's work on an opened image: collecting the metadata to
// carry over, the PNG encodings (lossless and reduced palette) and the checks on
// a source file's layout. Used by image_compression.cpp and its tests.
#include "compress/png_chunks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vips/vips8>

namespace tidyfold {

// The metadata carried from a source image into its re-encoding. An entry is
// present only when the source had it and it is not empty.
struct ImageMetadataSet {
    std::optional<QByteArray> exif;                 // TIFF header first (no "Exif\0\0")
    std::optional<QByteArray> icc;                  // the embedded color profile, unchanged
    std::optional<std::pair<double, double>> dpi;   // dots per inch (JPEG and PNG only)
    QList<png::TextChunk> png_text;                 // PNG only, in file order
    // PNG only: the source's own iCCP, pHYs, eXIf, sRGB, gAMA and cHRM chunks,
    // written back as they were.
    QList<png::Chunk> png_chunks;
};

// Collects the metadata of `img` for an output of extension `ext` (lower case,
// with its dot). `png_source` holds the chunks of a PNG source. Throws
// std::invalid_argument when a text chunk cannot be built.
// A metadata blob of an image (EXIF, XMP, ICC); nothing when absent or empty.
std::optional<QByteArray> _image_blob_field(const vips::VImage &img, const char *name);

ImageMetadataSet _image_metadata_save_options(const vips::VImage &img, const QString &ext,
                                              const QList<png::Chunk> &png_source = {});

// Encodes `img` as a PNG by the PNG keys of `compression_settings` (laid over
// the defaults; a non-object counts as absent): lossless, keeping the bit depth
// and grey or color, or quantised to a palette. An alpha channel that is opaque
// everywhere is dropped. Returns the file's bytes; throws on failure.
// `visible_alpha`, when given, is what an earlier pass over the pixels found
// (see _has_visible_alpha), so that `img` is read only once and may be a
// streamed image.
QByteArray _save_png_compressed(const vips::VImage &img, const nlohmann::ordered_json &compression_settings,
                                const ImageMetadataSet &metadata, std::optional<bool> visible_alpha = std::nullopt);

// True when the image has an alpha channel with at least one pixel that is not
// fully opaque (an unreadable channel counts as such). Reads every pixel of an
// image with alpha.
bool _has_visible_alpha(const vips::VImage &img);

// The image library writes the EXIF block of a JPEG or WebP from the decoded
// image rather than as it came: it sets the resolution tags from the
// picture's own resolution (1 pixel per millimetre, that is 25.4 dpi, when the
// file gives none), the dimensions and the orientation, and it writes a JFIF
// density of its own. This puts the source's EXIF block back, byte for byte,
// and for a JPEG the source's JFIF header (density included) and every other
// APP1 segment (XMP and its extension segments, an EXIF block split over
// several segments), APP13 segment (IPTC, Photoshop) and comment, whatever
// the encoder wrote of them; what the source lacks, the result lacks too.
// `encoded` is the new encoding and `source` the file's bytes, both of one
// format; a PNG (whose chunks are carried by _save_png_compressed) comes back
// as it is. Throws std::runtime_error when the encoding cannot be read, and
// when a JPEG source holds metadata segments after its first scan (which its
// re-encode would lose).
QByteArray _with_source_exif(const QByteArray &encoded, const QByteArray &source);

// What a JPEG file holds besides its picture.
struct JpegLayout {
    bool valid = false;            // markers well formed up to the end of the picture
    bool multi_picture = false;    // an MPF segment announces further images
    qsizetype trailing_bytes = 0;  // bytes after the picture's end, other than padding
};
JpegLayout _jpeg_layout(const QByteArray &jpeg);

// True when a PNG chunk list describes an animated PNG.
bool _png_is_animated(const QList<png::Chunk> &chunks);

}  // namespace tidyfold
