#pragma once
// The two palette quantisers of the reduced-palette PNG mode, working on 8-bit
// RGBA pixels in row order.
#include <QByteArray>
#include <cstdint>

namespace tidyfold {

struct PaletteImage {
    QByteArray indices;  // one palette index per pixel
    QByteArray palette;  // four bytes (R, G, B, A) per entry, at most the colors asked for
};

// Median cut over the colors (alpha ignored, every entry opaque), then
// Floyd-Steinberg error diffusion onto the palette. An image with no more
// colors than asked keeps them exactly.
PaletteImage _quantise_median_cut_dithered(const std::uint8_t *rgba, int width, int height, int max_colors);

// Fast octree over the colors with their alpha: the most used fine cubes get
// entries of their own, the coarse cubes one each for the rest of their pixels,
// and every pixel takes the entry nearest to its fine cube; no dithering. An image with no more colors than asked keeps them
// exactly.
PaletteImage _quantise_fast_octree(const std::uint8_t *rgba, int width, int height, int max_colors);

}  // namespace tidyfold
