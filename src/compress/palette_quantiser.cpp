/*
 * Reduces RGBA pixels to at most 256 palette entries and one index byte per pixel, in two ways.
 * Both entry points first try exact_palette, and an image with too many colors goes on to a lossy
 * path. The dithered path bins pixels in a histogram, cuts its keys into boxes, averages each box
 * into an entry and maps pixels one by one, spreading their error. The octree path counts pixels
 * in fine and coarse RGBA cubes, shares the entries out between the two sizes and maps whole fine
 * cubes.
 */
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

// The palette of an image with at most `max_colors` distinct colors (alpha
// counted unless ignored), each pixel mapped to its own color; nothing when it
// has more.
std::optional<PaletteImage> exact_palette(const std::uint8_t *rgba, std::size_t pixels, int max_colors,
                                          bool ignore_alpha)
{
    std::unordered_map<std::uint32_t, std::uint8_t> entries;
    entries.reserve(std::size_t(max_colors) * 2);
    PaletteImage out;
    out.indices.resize(qsizetype(pixels));
    auto *indices = reinterpret_cast<std::uint8_t *>(out.indices.data());
    // Remembers the previous pixel's color, so that a run of equal pixels costs one map lookup.
    // have_last keeps the first pixel from matching the initial 0, which is itself a possible
    // color.
    std::uint32_t last_color = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t color = pixel_at(rgba + 4 * i);
        if (ignore_alpha)
            color |= 0xFF;
        if (!have_last || color != last_color) {
            auto it = entries.find(color);
            if (it == entries.end()) {
                // Tested before a new color is added, so exactly max_colors colors still succeed.
                // With the callers' clamp to 256 the highest index is 255 and fits the byte.
                if (int(entries.size()) >= max_colors)
                    return std::nullopt;
                it = entries.emplace(color, std::uint8_t(entries.size())).first;
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.palette.append(char((color >> shift) & 0xFF));
            }
            last_color = color;
            last_index = it->second;
            have_last = true;
        }
        indices[i] = last_index;
    }
    return out;
}

int clamp_byte(int v) { return std::clamp(v, 0, 255); }

// ---------------------------------------------------------------- median cut

// A histogram at 6 bits a channel, with the true color sums of each bin.
constexpr int BITS = 6;
constexpr int BINS = 1 << (3 * BITS);

// Keeps the top 6 bits of each channel in an 18-bit key, red highest: (200, 100, 50) becomes 50,
// 25, 12 and the key 50 * 4096 + 25 * 64 + 12 = 206412.
std::uint32_t key_of(int r, int g, int b)
{
    return (std::uint32_t(r >> (8 - BITS)) << (2 * BITS)) | (std::uint32_t(g >> (8 - BITS)) << BITS) |
           std::uint32_t(b >> (8 - BITS));
}

int channel(std::uint32_t key, int c) { return int((key >> (BITS * (2 - c))) & ((1 << BITS) - 1)); }

struct Bin {
    std::uint32_t count = 0;
    std::uint64_t sum[3] = {0, 0, 0};
};

struct Histogram {
    std::vector<Bin> bins = std::vector<Bin>(BINS);
    std::vector<std::uint32_t> keys;  // of the bins in use, in key order until boxes cut them
};

Histogram color_histogram(const std::uint8_t *rgba, std::size_t pixels)
{
    Histogram h;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t *p = rgba + 4 * i;
        Bin &bin = h.bins[key_of(p[0], p[1], p[2])];
        ++bin.count;
        bin.sum[0] += p[0];
        bin.sum[1] += p[1];
        bin.sum[2] += p[2];
    }
    for (std::uint32_t k = 0; k < std::uint32_t(BINS); ++k)
        if (h.bins[k].count)
            h.keys.push_back(k);
    return h;
}

// A range of the histogram's keys, with its pixel count and longest side.
struct Box {
    std::size_t begin, end;
    std::uint64_t count;
    int axis, extent;
};

Box make_box(const Histogram &h, std::size_t begin, std::size_t end)
{
    // Starting the extent at -1 lets red win even when its side is 0, so a one-key box gets axis 0
    // and extent 0. The strict comparison below settles ties for the earlier channel. Sides are
    // measured in 6-bit steps.
    Box box{begin, end, 0, 0, -1};
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        box.count += h.bins[h.keys[i]].count;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], channel(h.keys[i], c));
            hi[c] = std::max(hi[c], channel(h.keys[i], c));
        }
    }
    for (int c = 0; c < 3; ++c)
        if (hi[c] - lo[c] > box.extent) {
            box.extent = hi[c] - lo[c];
            box.axis = c;
        }
    return box;
}

// The box whose pixels spread widest (count times its longest side) is cut
// at the median of that side, until there are `max_colors` boxes or none can
// be cut. Reorders the keys within each box.
std::vector<Box> median_cut_boxes(Histogram &h, int max_colors)
{
    std::vector<Box> boxes{make_box(h, 0, h.keys.size())};
    while (int(boxes.size()) < max_colors) {
        std::size_t best = boxes.size();
        double best_score = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const Box &box = boxes[b];
            // A single key cannot be split. Two or more keys are distinct and so differ in some
            // channel, which gives the box a side to cut.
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
        // A copy, because boxes[best] is overwritten and push_back may move the vector while the
        // old begin and end are still needed.
        const Box box = boxes[best];
        // Only this box's slice is reordered, so the ranges of the other boxes stay valid. Ties
        // keep their former order, which makes the result repeatable.
        std::stable_sort(h.keys.begin() + std::ptrdiff_t(box.begin), h.keys.begin() + std::ptrdiff_t(box.end),
                         [&](std::uint32_t a, std::uint32_t b) { return channel(a, box.axis) < channel(b, box.axis); });
        std::uint64_t seen = 0;
        // The cut falls after the first key at which half the pixels are reached, with at least
        // one key on either side. Counts 5, 1, 1, 1 cut after the first key (5 * 2 >= 8); counts
        // 1, 1, 6 run to the loop's end and leave the last key alone.
        std::size_t cut = box.begin + 1;
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            seen += h.bins[h.keys[i]].count;
            cut = i + 1;
            if (seen * 2 >= box.count)
                break;
        }
        boxes[best] = make_box(h, box.begin, cut);
        boxes.push_back(make_box(h, cut, box.end));
    }
    return boxes;
}

// Each box's entry: the mean color of its pixels.
std::vector<std::array<int, 3>> box_means(const Histogram &h, const std::vector<Box> &boxes)
{
    std::vector<std::array<int, 3>> palette;
    for (const Box &box : boxes) {
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += h.bins[h.keys[i]].sum[c];
        // The sums hold full 8-bit values, so the mean is not limited to 6-bit steps. Adding half
        // the count rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2 = 4.
        std::array<int, 3> color{};
        for (int c = 0; c < 3; ++c)
            color[std::size_t(c)] = int((sum[c] + box.count / 2) / std::max<std::uint64_t>(1, box.count));
        palette.push_back(color);
    }
    return palette;
}

// The nearest entry for each histogram bin (by its centre), found when first
// needed.
class NearestByBin {
public:
    // Holds the palette by reference: it must outlive this object and stay unchanged, or the
    // remembered answers go stale.
    explicit NearestByBin(const std::vector<std::array<int, 3>> &palette) : m_palette(palette) {}

    int operator()(int r, int g, int b)
    {
        const std::uint32_t key = key_of(r, g, b);
        if (m_nearest[key] < 0) {
            // Half a bin's width, 2 for 6-bit channels: channel value 50 covers 200..203 and is
            // compared as 202. Every color of the bin then shares the entry found for that centre.
            const int half = 1 << (7 - BITS);
            const int cr = (channel(key, 0) << (8 - BITS)) + half, cg = (channel(key, 1) << (8 - BITS)) + half,
                      cb = (channel(key, 2) << (8 - BITS)) + half;
            int best = 0;
            int best_distance = std::numeric_limits<int>::max();
            for (std::size_t e = 0; e < m_palette.size(); ++e) {
                const int dr = m_palette[e][0] - cr, dg = m_palette[e][1] - cg, db = m_palette[e][2] - cb;
                const int d = dr * dr + dg * dg + db * db;
                if (d < best_distance) {
                    best_distance = d;
                    best = int(e);
                }
            }
            m_nearest[key] = std::int16_t(best);
        }
        return m_nearest[key];
    }

private:
    const std::vector<std::array<int, 3>> &m_palette;
    // -1 marks a bin not yet looked up, so the type must be signed and still hold entries up to
    // 255.
    std::vector<std::int16_t> m_nearest = std::vector<std::int16_t>(BINS, -1);
};

// Floyd-Steinberg: each pixel's error goes 7/16 right, 3/16 down-left,
// 5/16 down and 1/16 down-right (kept in sixteenths).
void dither_onto_palette(const std::uint8_t *rgba, int width, int height,
                         const std::vector<std::array<int, 3>> &palette, std::uint8_t *indices)
{
    NearestByBin nearest_of(palette);
    // Cells are shifted by one and padded at both ends: pixel x reads cell x + 1, and the shares
    // that the first pixel sends left and the last sends right land in padding that is never read.
    // That spares the loop any edge checks.
    std::vector<int> current(std::size_t(width + 2) * 3, 0), next(std::size_t(width + 2) * 3, 0);
    for (int y = 0; y < height; ++y) {
        // From the second row on, the swap below leaves the finished row's sums here; they must
        // not leak into the row after.
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t *p = rgba + 4 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            int value[3];
            for (int c = 0; c < 3; ++c) {
                const int carried = current[std::size_t(x + 1) * 3 + std::size_t(c)];
                // Rounds sixteenths to whole steps, alike for both signs: an error of -10 puts -70
                // on the right neighbour, which alone reads as -((70 + 8) / 16) = -4. The error is
                // taken from the clamped value, so what the clamp cuts off is not carried further.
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
}

// ---------------------------------------------------------------- octree

// Fine cubes at 4 bits a channel, coarse cubes at 2 bits, with R, G, B and
// A each a dimension.
std::uint32_t fine_of(const std::uint8_t *p)
{
    return (std::uint32_t(p[0] >> 4) << 12) | (std::uint32_t(p[1] >> 4) << 8) | (std::uint32_t(p[2] >> 4) << 4) |
           std::uint32_t(p[3] >> 4);
}

// Takes the top two bits of each 4-bit channel: fine 0xABCD has 10, 10, 11, 11 on top and falls in
// coarse cube 0xAF. A coarse cube thus covers 4^4 = 256 fine cubes.
std::uint32_t coarse_of_fine(std::uint32_t fine)
{
    return (((fine >> 14) & 3) << 6) | (((fine >> 10) & 3) << 4) | (((fine >> 6) & 3) << 2) | ((fine >> 2) & 3);
}

struct Cube {
    std::uint64_t count = 0;
    std::uint64_t sum[4] = {0, 0, 0, 0};
    // A sign of 0 or less subtracts. The fields are unsigned, so only a cube that was added before
    // may be taken out again.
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

struct Cubes {
    std::vector<Cube> fine = std::vector<Cube>(1 << 16);
    std::vector<Cube> coarse = std::vector<Cube>(256);
    std::vector<std::uint32_t> used_fine;  // in key order
};

Cubes count_cubes(const std::uint8_t *rgba, std::size_t pixels)
{
    Cubes cubes;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t *p = rgba + 4 * i;
        Cube &cube = cubes.fine[fine_of(p)];
        ++cube.count;
        for (int c = 0; c < 4; ++c)
            cube.sum[c] += p[c];
    }
    for (std::uint32_t k = 0; k < cubes.fine.size(); ++k)
        if (cubes.fine[k].count) {
            cubes.used_fine.push_back(k);
            cubes.coarse[coarse_of_fine(k)].add(cubes.fine[k], 1);
        }
    return cubes;
}

// Most used first; the lower key first among equals.
auto by_count(const std::vector<Cube> &cubes)
{
    return [&cubes](std::uint32_t a, std::uint32_t b) {
        return cubes[a].count != cubes[b].count ? cubes[a].count > cubes[b].count : a < b;
    };
}

// The palette's entries; each fine cube given an entry of its own has it in
// `fine_entry`. Takes the given fine cubes' pixels out of their coarse cubes.
std::vector<std::array<int, 4>> octree_palette(Cubes &cubes, int max_colors, std::vector<std::int16_t> &fine_entry)
{
    std::vector<std::array<int, 4>> palette;
    // fine_entry must arrive with a slot for each fine cube, all at -1; a slot left at -1 tells
    // the caller to search for the nearest entry.
    if (int(cubes.used_fine.size()) <= max_colors) {
        for (std::uint32_t k : cubes.used_fine) {
            fine_entry[k] = std::int16_t(palette.size());
            palette.push_back(cubes.fine[k].mean());
        }
        return palette;
    }
    std::vector<std::uint32_t> used_coarse;
    for (std::uint32_t k = 0; k < cubes.coarse.size(); ++k)
        if (cubes.coarse[k].count)
            used_coarse.push_back(k);
    if (int(used_coarse.size()) >= max_colors) {
        // More coarse cubes than entries: the most used ones get entries.
        std::stable_sort(used_coarse.begin(), used_coarse.end(), by_count(cubes.coarse));
        for (int e = 0; e < max_colors; ++e)
            palette.push_back(cubes.coarse[used_coarse[std::size_t(e)]].mean());
        return palette;
    }
    // Every coarse cube keeps an entry for its remaining pixels; the entries
    // left over go to the most used fine cubes.
    std::vector<std::uint32_t> ranked = cubes.used_fine;
    std::stable_sort(ranked.begin(), ranked.end(), by_count(cubes.fine));
    // At the start of each turn, entries made, coarse cubes still holding pixels and free entries
    // sum to max_colors. With 256 entries and 100 used coarse cubes, 156 are free at first.
    std::size_t free_entries = std::size_t(max_colors) - used_coarse.size();
    for (std::uint32_t k : ranked) {
        if (free_entries == 0)
            break;
        Cube &parent = cubes.coarse[coarse_of_fine(k)];
        fine_entry[k] = std::int16_t(palette.size());
        palette.push_back(cubes.fine[k].mean());
        // Leaves the coarse mean to the pixels without an entry of their own. Once none remain,
        // the entry held back for that coarse cube is released, so this turn costs no free entry.
        parent.add(cubes.fine[k], -1);
        if (parent.count == 0)
            ++free_entries;  // the coarse cube needs no entry of its own any more
        --free_entries;
    }
    for (std::uint32_t k : used_coarse)
        if (cubes.coarse[k].count)
            palette.push_back(cubes.coarse[k].mean());
    return palette;
}

// Squared distance over R, G, B and A with equal weight. The lowest index wins a tie, and an empty
// palette gives 0.
std::int16_t nearest_entry(const std::vector<std::array<int, 4>> &palette, const std::array<int, 4> &m)
{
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
}

}  // namespace

PaletteImage _quantise_median_cut_dithered(const std::uint8_t *rgba, int width, int height, int max_colors)
{
    // At most 256 entries, so that each index fits its byte, and at least one for the pixels to
    // map to.
    max_colors = std::clamp(max_colors, 1, 256);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // Pixels that differ only in alpha count as one color here, as in the rest of this path. An
    // image without pixels also ends here, with an empty palette, so the steps below see at least
    // one pixel.
    if (auto exact = exact_palette(rgba, pixels, max_colors, true))
        return *exact;

    Histogram histogram = color_histogram(rgba, pixels);
    const std::vector<Box> boxes = median_cut_boxes(histogram, max_colors);
    const std::vector<std::array<int, 3>> palette = box_means(histogram, boxes);

    PaletteImage out;
    for (const std::array<int, 3> &color : palette)
        out.palette.append(char(color[0])).append(char(color[1])).append(char(color[2])).append(char(255));
    out.indices.resize(qsizetype(pixels));
    dither_onto_palette(rgba, width, height, palette, reinterpret_cast<std::uint8_t *>(out.indices.data()));
    return out;
}

PaletteImage _quantise_fast_octree(const std::uint8_t *rgba, int width, int height, int max_colors)
{
    max_colors = std::clamp(max_colors, 1, 256);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (auto exact = exact_palette(rgba, pixels, max_colors, false))
        return *exact;

    Cubes cubes = count_cubes(rgba, pixels);
    std::vector<std::int16_t> fine_entry(cubes.fine.size(), -1);
    const std::vector<std::array<int, 4>> palette = octree_palette(cubes, max_colors, fine_entry);
    // A fine cube without an entry of its own takes the entry nearest to its
    // pixels' mean.
    for (std::uint32_t k : cubes.used_fine)
        if (fine_entry[k] < 0)
            fine_entry[k] = nearest_entry(palette, cubes.fine[k].mean());

    PaletteImage out;
    for (const std::array<int, 4> &color : palette)
        for (int c = 0; c < 4; ++c)
            out.palette.append(char(color[std::size_t(c)]));
    out.indices.resize(qsizetype(pixels));
    auto *indices = reinterpret_cast<std::uint8_t *>(out.indices.data());
    // Each pixel's fine cube is in used_fine, so by now its entry is 0 or more and the cast loses
    // nothing.
    for (std::size_t i = 0; i < pixels; ++i)
        indices[i] = std::uint8_t(fine_entry[fine_of(rgba + 4 * i)]);
    return out;
}

}  // namespace tidyfold
