#pragma once
// What decoding an image costs in memory, worked out from its header alone,
// for the budgets that bound the decodes taking place at the same time. The
// decoders' real working sets are counted, not the file's size:
//  - a progressive JPEG (or any JPEG whose components come in several scans)
//    keeps every DCT coefficient of the picture until its last scan, 2 bytes
//    a sample of each component at that component's sampling, however much
//    the loader shrinks the output;
//  - a baseline JPEG streams: a few rows of blocks, at the loader's shrink;
//  - PNG, WebP, TIFF, GIF and every other format are counted at their whole
//    decoded frame, at their band count and bit depth; an interlaced PNG
//    twice over, an animated GIF or WebP with its canvas besides;
//  - plus the picture the caller keeps whole, when it keeps one.
// An image whose header declares more pixels than the program's limit is
// never decoded, so it costs only the reading of its header. One whose header
// cannot be read at all is charged the dearest decode the limit lets through:
// a decoder may still make out what these readers could not. Safe on any
// thread.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tidyfold {

enum class ImageCoding { BaselineJpeg, ProgressiveJpeg, Png, Gif, Webp, Other };

// What a header says that decides a decode's cost.
struct ImageDecodeHeader {
    ImageCoding coding = ImageCoding::Other;
    qint64 width = 0;
    qint64 height = 0;
    // JPEG: the components and their sampling factors (1..4 each).
    int components = 0;
    int h_sampling[4] = {1, 1, 1, 1};
    int v_sampling[4] = {1, 1, 1, 1};
    // Other formats: bands and bytes a sample of the decoded frame.
    int bands = 3;
    int bytes_per_sample = 1;
    bool interlaced = false;  // PNG (Adam7)
    bool animated = false;    // GIF or WebP of several frames (or that may hold several)
};

// How a caller decodes.
struct DecodeUse {
    // The JPEG loader's shrink while loading (1, 2, 4 or 8); other formats
    // are decoded at their stored size.
    int jpeg_shrink = 1;
    // The caller keeps the decoded picture whole at this many bytes a pixel
    // (at the size it is decoded to); 0 when it takes the picture in strips.
    int kept_bytes_per_pixel = 0;
    // The decoder turns a whole frame into at least this many bytes a pixel
    // (a reader making its own 32-bit picture before scaling it); 0 for none.
    int frame_bytes_per_pixel = 0;
};

// The header of the image at path: read from the file's first bytes for
// JPEG, PNG and WebP, from the screen and first frame for GIF, and from the image
// library's header reading for the rest. A JPEG the quick reading gives up on
// (a stray byte before a marker, thousands of segments) is read by the JPEG
// library's own header reading, and any file none of these make out by the
// image library's. Nothing when the file is missing, unreadable or not an
// image any of them knows.
std::optional<ImageDecodeHeader> read_image_decode_header(const QString &path);

// True when the header declares more pixels than the program's limit (either
// side alone may pass it); such an image is never decoded.
bool image_header_above_pixel_limit(const ImageDecodeHeader &header);

// Bytes one decode holds at its peak.
qint64 image_decode_cost(const ImageDecodeHeader &header, const DecodeUse &use = {});

// What a decode may hold when nothing of its header is known: the dearest
// picture within the pixel limit, at full size, with the kept picture.
qint64 unknown_image_decode_cost(const DecodeUse &use = {});

// The same from the file; unknown_image_decode_cost when its header cannot
// be read.
qint64 image_decode_cost(const QString &path, const DecodeUse &use = {});

// The JPEG loader's shrink that keeps both sides at least `min_side` (8, 4, 2
// or 1; sides are floor(side / shrink)).
int jpeg_shrink_for_min_side(qint64 width, qint64 height, int min_side);

}  // namespace tidyfold
