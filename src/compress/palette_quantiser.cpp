#include "compress/palette_quantiser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tidyfold {

namespace {

std::uint32_t pixel_at(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The palette of an image with at most `max_colours` distinct colours (alpha
// counted unless ignored), each pixel mapped to its own colour; nothing when it
// has more.
std::optional<PaletteImage> exact_palette(const std::uint8_t *rgba, std::size_t pixels, int max_colours,
                                          bool ignore_alpha)
{
    std::unordered_map<std::uint32_t, std::uint8_t> entries;
    entries.reserve(std::size_t(max_colours) * 2);
    PaletteImage out;
    out.indices.resize(qsizetype(pixels));
    auto *indices = reinterpret_cast<std::uint8_t *>(out.indices.data());
    std::uint32_t last_colour = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t colour = pixel_at(rgba + 4 * i);
        if (ignore_alpha)
            colour |= 0xFF;
        if (!have_last || colour != last_colour) {
            auto it = entries.find(colour);
            if (it == entries.end()) {
                if (int(entries.size()) >= max_colours)
                    return std::nullopt;
                it = entries.emplace(colour, std::uint8_t(entries.size())).first;
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.palette.append(char((colour >> shift) & 0xFF));
            }
            last_colour = colour;
            last_index = it->second;
            have_last = true;
        }
        indices[i] = last_index;
    }
    return out;
}

int clamp_byte(int v) { return std::clamp(v, 0, 255); }

}  // namespace

PaletteImage _quantise_median_cut_dithered(const std::uint8_t *rgba, int width, int height, int max_colours)
{
    max_colours = std::clamp(max_colours, 1, 256);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (auto exact = exact_palette(rgba, pixels, max_colours, true))
        return *exact;

    // A histogram at 6 bits a channel, with the true colour sums of each bin.
    constexpr int BITS = 6;
    constexpr int BINS = 1 << (3 * BITS);
    struct Bin {
        std::uint32_t count = 0;
        std::uint64_t sum[3] = {0, 0, 0};
    };
    std::vector<Bin> bins(BINS);
    const auto key_of = [](int r, int g, int b) {
        return (std::uint32_t(r >> (8 - BITS)) << (2 * BITS)) | (std::uint32_t(g >> (8 - BITS)) << BITS) |
               std::uint32_t(b >> (8 - BITS));
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t *p = rgba + 4 * i;
        Bin &bin = bins[key_of(p[0], p[1], p[2])];
        ++bin.count;
        bin.sum[0] += p[0];
        bin.sum[1] += p[1];
        bin.sum[2] += p[2];
    }
    std::vector<std::uint32_t> keys;
    for (std::uint32_t k = 0; k < std::uint32_t(BINS); ++k)
        if (bins[k].count)
            keys.push_back(k);
    const auto channel = [](std::uint32_t key, int c) { return int((key >> (BITS * (2 - c))) & ((1 << BITS) - 1)); };

    // Boxes are ranges of `keys`; the box whose pixels spread widest (count
    // times its longest side) is cut at the median of that side.
    struct Box {
        std::size_t begin, end;
        std::uint64_t count;
        int axis, extent;
    };
    const auto make_box = [&](std::size_t begin, std::size_t end) {
        Box box{begin, end, 0, 0, -1};
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (std::size_t i = begin; i < end; ++i) {
            box.count += bins[keys[i]].count;
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], channel(keys[i], c));
                hi[c] = std::max(hi[c], channel(keys[i], c));
            }
        }
        for (int c = 0; c < 3; ++c)
            if (hi[c] - lo[c] > box.extent) {
                box.extent = hi[c] - lo[c];
                box.axis = c;
            }
        return box;
    };
    std::vector<Box> boxes{make_box(0, keys.size())};
    while (int(boxes.size()) < max_colours) {
        std::size_t best = boxes.size();
        double best_score = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const Box &box = boxes[b];
            if (box.end - box.begin < 2)
                continue;
            const double score = double(box.count) * double(box.extent + 1);
            if (score > best_score) {
                best_score = score;
                best = b;
            }
        }
        if (best == boxes.size())
            break;
        const Box box = boxes[best];
        std::stable_sort(keys.begin() + std::ptrdiff_t(box.begin), keys.begin() + std::ptrdiff_t(box.end),
                         [&](std::uint32_t a, std::uint32_t b) { return channel(a, box.axis) < channel(b, box.axis); });
        std::uint64_t seen = 0;
        std::size_t cut = box.begin + 1;
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            seen += bins[keys[i]].count;
            cut = i + 1;
            if (seen * 2 >= box.count)
                break;
        }
        boxes[best] = make_box(box.begin, cut);
        boxes.push_back(make_box(cut, box.end));
    }

    PaletteImage out;
    std::vector<std::array<int, 3>> palette;
    for (const Box &box : boxes) {
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += bins[keys[i]].sum[c];
        std::array<int, 3> colour{};
        for (int c = 0; c < 3; ++c)
            colour[std::size_t(c)] = int((sum[c] + box.count / 2) / std::max<std::uint64_t>(1, box.count));
        palette.push_back(colour);
        out.palette.append(char(colour[0])).append(char(colour[1])).append(char(colour[2])).append(char(255));
    }

    // Nearest entry per histogram bin (by its centre), found when first needed.
    std::vector<std::int16_t> nearest(BINS, -1);
    const auto nearest_of = [&](int r, int g, int b) {
        const std::uint32_t key = key_of(r, g, b);
        if (nearest[key] < 0) {
            const int half = 1 << (7 - BITS);
            const int cr = (channel(key, 0) << (8 - BITS)) + half, cg = (channel(key, 1) << (8 - BITS)) + half,
                      cb = (channel(key, 2) << (8 - BITS)) + half;
            int best = 0;
            int best_distance = std::numeric_limits<int>::max();
            for (std::size_t e = 0; e < palette.size(); ++e) {
                const int dr = palette[e][0] - cr, dg = palette[e][1] - cg, db = palette[e][2] - cb;
                const int d = dr * dr + dg * dg + db * db;
                if (d < best_distance) {
                    best_distance = d;
                    best = int(e);
                }
            }
            nearest[key] = std::int16_t(best);
        }
        return nearest[key];
    };

    // Floyd-Steinberg: each pixel's error goes 7/16 right, 3/16 down-left,
    // 5/16 down and 1/16 down-right (kept in sixteenths).
    out.indices.resize(qsizetype(pixels));
    auto *indices = reinterpret_cast<std::uint8_t *>(out.indices.data());
    std::vector<int> current(std::size_t(width + 2) * 3, 0), next(std::size_t(width + 2) * 3, 0);
    for (int y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t *p = rgba + 4 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            int value[3];
            for (int c = 0; c < 3; ++c) {
                const int carried = current[std::size_t(x + 1) * 3 + std::size_t(c)];
                value[c] = clamp_byte(p[c] + (carried >= 0 ? (carried + 8) / 16 : -((-carried + 8) / 16)));
            }
            const int index = nearest_of(value[0], value[1], value[2]);
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::uint8_t(index);
            for (int c = 0; c < 3; ++c) {
                const int error = value[c] - palette[std::size_t(index)][std::size_t(c)];
                current[std::size_t(x + 2) * 3 + std::size_t(c)] += error * 7;
                next[std::size_t(x) * 3 + std::size_t(c)] += error * 3;
                next[std::size_t(x + 1) * 3 + std::size_t(c)] += error * 5;
                next[std::size_t(x + 2) * 3 + std::size_t(c)] += error;
            }
        }
        std::swap(current, next);
    }
    return out;
}

PaletteImage _quantise_fast_octree(const std::uint8_t *rgba, int width, int height, int max_colours)
{
    max_colours = std::clamp(max_colours, 1, 256);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (auto exact = exact_palette(rgba, pixels, max_colours, false))
        return *exact;

    // Fine cubes at 4 bits a channel, coarse cubes at 2 bits, with R, G, B and
    // A each a dimension.
    const auto fine_of = [](const std::uint8_t *p) {
        return (std::uint32_t(p[0] >> 4) << 12) | (std::uint32_t(p[1] >> 4) << 8) | (std::uint32_t(p[2] >> 4) << 4) |
               std::uint32_t(p[3] >> 4);
    };
    const auto coarse_of_fine = [](std::uint32_t fine) {
        return (((fine >> 14) & 3) << 6) | (((fine >> 10) & 3) << 4) | (((fine >> 6) & 3) << 2) | ((fine >> 2) & 3);
    };
    struct Cube {
        std::uint64_t count = 0;
        std::uint64_t sum[4] = {0, 0, 0, 0};
        void add(const Cube &other, int sign)
        {
            count = sign > 0 ? count + other.count : count - other.count;
            for (int c = 0; c < 4; ++c)
                sum[c] = sign > 0 ? sum[c] + other.sum[c] : sum[c] - other.sum[c];
        }
        std::array<int, 4> mean() const
        {
            std::array<int, 4> m{};
            for (int c = 0; c < 4; ++c)
                m[std::size_t(c)] = int((sum[c] + count / 2) / std::max<std::uint64_t>(1, count));
            return m;
        }
    };
    std::vector<Cube> fine(1 << 16);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t *p = rgba + 4 * i;
        Cube &cube = fine[fine_of(p)];
        ++cube.count;
        for (int c = 0; c < 4; ++c)
            cube.sum[c] += p[c];
    }
    std::vector<Cube> coarse(256);
    std::vector<std::uint32_t> used_fine;
    for (std::uint32_t k = 0; k < fine.size(); ++k)
        if (fine[k].count) {
            used_fine.push_back(k);
            coarse[coarse_of_fine(k)].add(fine[k], 1);
        }

    std::vector<std::int16_t> fine_entry(fine.size(), -1);
    std::vector<std::array<int, 4>> palette;
    const auto by_count = [](const std::vector<Cube> &cubes) {
        return [&cubes](std::uint32_t a, std::uint32_t b) {
            return cubes[a].count != cubes[b].count ? cubes[a].count > cubes[b].count : a < b;
        };
    };
    if (int(used_fine.size()) <= max_colours) {
        for (std::uint32_t k : used_fine) {
            fine_entry[k] = std::int16_t(palette.size());
            palette.push_back(fine[k].mean());
        }
    } else {
        std::vector<std::uint32_t> used_coarse;
        for (std::uint32_t k = 0; k < coarse.size(); ++k)
            if (coarse[k].count)
                used_coarse.push_back(k);
        if (int(used_coarse.size()) >= max_colours) {
            // More coarse cubes than entries: the most used ones get entries.
            std::stable_sort(used_coarse.begin(), used_coarse.end(), by_count(coarse));
            for (int e = 0; e < max_colours; ++e)
                palette.push_back(coarse[used_coarse[std::size_t(e)]].mean());
        } else {
            // Every coarse cube keeps an entry for its remaining pixels; the
            // entries left over go to the most used fine cubes.
            std::vector<std::uint32_t> ranked = used_fine;
            std::stable_sort(ranked.begin(), ranked.end(), by_count(fine));
            std::size_t slots = std::size_t(max_colours) - used_coarse.size();
            for (std::uint32_t k : ranked) {
                if (slots == 0)
                    break;
                Cube &parent = coarse[coarse_of_fine(k)];
                fine_entry[k] = std::int16_t(palette.size());
                palette.push_back(fine[k].mean());
                parent.add(fine[k], -1);
                if (parent.count == 0)
                    ++slots;  // the coarse cube needs no entry of its own any more
                --slots;
            }
            for (std::uint32_t k : used_coarse)
                if (coarse[k].count)
                    palette.push_back(coarse[k].mean());
        }
    }

    // A fine cube without an entry of its own takes the entry nearest to its
    // pixels' mean.
    const auto nearest_entry = [&](const std::array<int, 4> &m) {
        int best = 0;
        long best_distance = std::numeric_limits<long>::max();
        for (std::size_t e = 0; e < palette.size(); ++e) {
            long d = 0;
            for (int c = 0; c < 4; ++c) {
                const long delta = palette[e][std::size_t(c)] - m[std::size_t(c)];
                d += delta * delta;
            }
            if (d < best_distance) {
                best_distance = d;
                best = int(e);
            }
        }
        return std::int16_t(best);
    };
    for (std::uint32_t k : used_fine)
        if (fine_entry[k] < 0)
            fine_entry[k] = nearest_entry(fine[k].mean());

    PaletteImage out;
    for (const std::array<int, 4> &colour : palette)
        for (int c = 0; c < 4; ++c)
            out.palette.append(char(colour[std::size_t(c)]));
    out.indices.resize(qsizetype(pixels));
    auto *indices = reinterpret_cast<std::uint8_t *>(out.indices.data());
    for (std::size_t i = 0; i < pixels; ++i)
        indices[i] = std::uint8_t(fine_entry[fine_of(rgba + 4 * i)]);
    return out;
}

}  // namespace tidyfold
