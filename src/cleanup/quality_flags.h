#pragma once
// The quality-issue test of one photo: whether it looks blurry, dark or of low
// resolution. A pure measure over grey pixels; it reads no file and keeps no
// state, so it runs on any thread.
#include "dupsim/grey_image.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace tidyfold {

// The longest side the measure looks at; larger photos are reduced to it.
inline constexpr int QUALITY_EVALUATION_SIDE = 1024;

// The integer luma of one pixel: (299 R + 587 G + 114 B) / 1000.
inline std::uint8_t luma_601(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return std::uint8_t((299u * r + 587u * g + 114u * b) / 1000u);
}

// Packed 8-bit pixels of `bands` channels (1 or 2: grey and alpha; 3 or 4: RGB
// and alpha) to grey; alpha is ignored.
GreyImage grey_from_pixels(const std::uint8_t *data, int width, int height, int bands);
// One row of such pixels to `width` grey values at `grey`.
void grey_row_from_pixels(const std::uint8_t *data, int width, int bands, std::uint8_t *grey);

// The size the measure evaluates a photo of full size w x h at: the longer side
// brought down to at most 1024, each side truncated, never below 1.
struct EvaluationSize {
    int width = 0;
    int height = 0;
};
EvaluationSize quality_evaluation_size(int full_width, int full_height);

// Reduces `grey` to width x height (each at most the source's) with a tent
// filter whose support widens with the reduction, so every source pixel counts.
GreyImage reduce_grey_tent(const GreyImage &grey, int width, int height);

// The grey level at fraction p of a 256-bin histogram holding `total` pixels:
// the level of the pixel at position trunc(total * p) in ascending order.
int _hist_percentile(const std::array<std::int64_t, 256> &hist, std::int64_t total, double p);

// The flag words of a photo, in the order "blurry", "dark", "low-res".
// `grey` is the photo in grey, at its full size or already reduced towards the
// evaluation size (a decoder may shrink on load); full_width x full_height is
// the photo's size as its header gives it, used for the reduction's target and
// the low-resolution rule. An empty image gives no flags.
QStringList _quality_issue_flags(const GreyImage &grey, int full_width, int full_height, bool include_low_res = true);
// The same for a grey image of the photo's full size.
inline QStringList _quality_issue_flags(const GreyImage &grey, bool include_low_res = true)
{
    return _quality_issue_flags(grey, grey.width, grey.height, include_low_res);
}

}  // namespace tidyfold
