#pragma once
// Decoding an image to 8-bit grey for the image measures (the similar-image
// fingerprint and quality score, the quality scan): the size stored in the
// file's header, no EXIF rotation, the first frame only, and an optional
// shrink while loading (JPEG DCT scaling) when only a small picture is needed.
// Images above the program's pixel limit are not decoded at all. Safe on any thread.
#include "app/constants.h"
#include "dupsim/grey_image.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tidyfold {

struct DecodedGrey {
    int stored_width = 0;   // as stored in the file (before any shrink)
    int stored_height = 0;
    GreyImage grey;         // BT.601 luma (0.299 R + 0.587 G + 0.114 B), alpha ignored
};

// The image at path as grey. min_side 0 decodes at full resolution; otherwise
// the loader may shrink by a power of two as long as both sides stay at least
// min_side. Nothing when the file is missing, not an image, too large or does
// not decode.
std::optional<DecodedGrey> decode_grey(const QString &path, int min_side = 0);

}  // namespace tidyfold
