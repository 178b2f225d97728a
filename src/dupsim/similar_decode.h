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

// Takes the grey rows of a decode as they come, top to bottom.
class GreyRowSink {
public:
    virtual ~GreyRowSink() = default;
    // Called once before the first row: the size stored in the file and the
    // size of the rows that follow (smaller when shrunk while loading).
    // Returning false ends the decode there.
    virtual bool start(int stored_width, int stored_height, int width, int height) = 0;
    // Row y of `width` grey values (BT.601 luma: 0.299 R + 0.587 G + 0.114 B,
    // alpha ignored), valid during the call only.
    virtual void row(int y, const std::uint8_t *grey) = 0;
};

// The image at path as grey, handed to `sink` strip by strip, so that the
// decode holds a few rows at a time whatever the image's size. min_side 0
// decodes at full resolution; otherwise the loader may shrink by a power of
// two as long as both sides stay at least min_side. False when the file is
// missing, not an image, too large or does not decode (the sink may then have
// seen some rows), or when the sink ended the decode.
bool decode_grey_rows(const QString &path, int min_side, GreyRowSink &sink);

// How a decode treats damage, and what it tells of the file besides its rows.
struct GreyDecodeOptions {
    int min_side = 0;            // as above
    bool fail_on_error = false;  // a damaged picture fails the decode instead of being filled in (a JPEG only when cut short: its data check judges the rest)
    int *pages = nullptr;        // when given: the number of frames the file holds (1 for a still image)
};
bool decode_grey_rows(const QString &path, const GreyDecodeOptions &options, GreyRowSink &sink);

// Bytes one decode_grey_rows of the image at path with this min_side holds at
// its peak, from the file's header (image_decode_cost.h): the rows pass in
// strips, so it is what the decoder itself keeps.
qint64 grey_decode_cost(const QString &path, int min_side);

}  // namespace tidyfold
