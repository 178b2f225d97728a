#pragma once
// The grey picture the image measures work on: the similar-image fingerprint
// and quality score, and the quality scan's blur and darkness test.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tidyfold {

// A single-band 8-bit picture, rows top to bottom, each left to right, packed
// one after another.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

}  // namespace tidyfold
