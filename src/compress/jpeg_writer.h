#pragma once
// A JPEG writer for what the image library's encoder cannot do: 4:2:2 chroma
// subsampling (two luma samples across per chroma sample, full height).
#include <QByteArray>
#include <optional>
#include <utility>

namespace tidyfold {

struct JpegWriteOptions {
    int quality = 80;
    bool progressive = true;
    bool subsample_422 = true;                    // color images only
    std::optional<std::pair<int, int>> dpi;       // JFIF density in dots per inch
    QByteArray exif;                              // APP1 payload, "Exif\0\0" first; empty: none
    QByteArray xmp;                               // XMP packet; empty: none
    QByteArray icc;                               // color profile; empty: none
};

// Encodes 8-bit grey (bands 1) or RGB (bands 3) pixels, row after row, with
// optimised Huffman tables. Throws std::runtime_error on failure, including
// metadata too large for its JPEG segment.
QByteArray _write_jpeg(const unsigned char *pixels, int width, int height, int bands, const JpegWriteOptions &options);

}  // namespace tidyfold
