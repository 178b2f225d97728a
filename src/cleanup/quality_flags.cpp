/*
 * Flags a picture as blurry, dark or low-res from grey-level statistics and its full dimensions.
 * Pixel bytes are first turned to grey, as a whole or row by row; the flagging step then reduces
 * that grey image to a common evaluation size, unless it already has it, and derives a histogram,
 * a mean and an edge map from it. The edge and brightness figures are also gathered per tile, so
 * that a verdict can depend on how much of the picture is affected. Fixed thresholds suit that one
 * scale, as resizing changes edge strength. Nothing is kept between calls.
 */
#include "cleanup/quality_flags.h"

#include <algorithm>
#include <cmath>

namespace tidyfold {

namespace {

// Contributions of source pixels to one output pixel of a one-dimensional resample.
struct TentTaps {
    // Source index that weights[0] applies to; weights[k] belongs to source pixel first + k.
    int first = 0;
    std::vector<float> weights;
};

// Maps each output pixel's centre back to the source and weighs the pixels around it by distance.
// For 4 pixels to 2, output 0 has its centre at 1.0 and a reach of 2: sources 0, 1 and 2 weigh
// 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
std::vector<TentTaps> tent_taps(int in_size, int out_size)
{
    std::vector<TentTaps> taps(static_cast<std::size_t>(out_size));
    const double scale = double(in_size) / double(out_size);
    // Never below 1, so that when enlarging the tent still spans neighbouring source pixels
    // instead of falling between them.
    const double filter_scale = std::max(1.0, scale);
    const double support = filter_scale;  // the tent reaches one source pixel per unit of reduction
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(centre - support + 0.5));
        const int hi = std::min(in_size, int(centre + support + 0.5));
        TentTaps &t = taps[std::size_t(i)];
        t.first = lo;
        double sum = 0.0;
        for (int x = lo; x < hi; ++x) {
            const double w = std::max(0.0, 1.0 - std::abs((x + 0.5 - centre) / filter_scale));
            t.weights.push_back(float(w));
            sum += w;
        }
        // Weights are brought to a sum of 1, also at the borders where part of the tent is cut
        // off; otherwise flat areas would change brightness.
        if (sum > 0.0)
            for (float &w : t.weights)
                w = float(w / sum);
        if (t.weights.empty()) {  // cannot happen for out <= in; keep one tap all the same
            t.first = std::clamp(int(centre), 0, in_size - 1);
            t.weights.push_back(1.0f);
        }
    }
    return taps;
}

// Rounds rather than truncates, so a float sum just under 255 stays 255.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

double population_variance(std::int64_t sum, std::int64_t sum_sq, std::int64_t n)
{
    if (n <= 0)
        return 0.0;
    // Mean square less squared mean, from running sums alone: the values 0 and 10 give (100 -
    // 100/2) / 2 = 25.
    return (double(sum_sq) - double(sum) * double(sum) / double(n)) / double(n);
}

}  // namespace

GreyImage grey_from_pixels(const std::uint8_t *data, int width, int height, int bands)
{
    GreyImage grey;
    if (width <= 0 || height <= 0 || bands <= 0)
        return grey;
    grey.width = width;
    grey.height = height;
    grey.pixels.resize(std::size_t(width) * std::size_t(height));
    // The picture is handled as one long row, so the source rows must follow each other without
    // padding.
    grey_row_from_pixels(data, width * height, bands, grey.pixels.data());
    return grey;
}

void grey_row_from_pixels(const std::uint8_t *data, int width, int bands, std::uint8_t *grey)
{
    const std::size_t n = std::size_t(std::max(0, width));
    const std::size_t step = std::size_t(std::max(1, bands));
    // With one or two bands the first is taken as grey; from three on, the first three give the
    // luma and further ones are skipped.
    if (bands < 3) {
        for (std::size_t i = 0; i < n; ++i)
            grey[i] = data[i * step];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t *p = data + i * step;
            grey[i] = luma_601(p[0], p[1], p[2]);
        }
    }
}

EvaluationSize quality_evaluation_size(int full_width, int full_height)
{
    if (full_width <= 0 || full_height <= 0)
        return {};
    const double scale = std::min(1.0, double(QUALITY_EVALUATION_SIDE) / double(std::max(full_width, full_height)));
    if (scale >= 1.0)
        return {full_width, full_height};
    // Truncation can bring the short side of a very narrow picture to 0, hence the minimum of 1.
    return {std::max(1, int(full_width * scale)), std::max(1, int(full_height * scale))};
}

GreyImage reduce_grey_tent(const GreyImage &grey, int width, int height)
{
    GreyImage out;
    if (grey.width <= 0 || grey.height <= 0 || width <= 0 || height <= 0)
        return out;
    // Rows first (source height x new width), then columns.
    const std::vector<TentTaps> htaps = tent_taps(grey.width, width);
    const std::vector<TentTaps> vtaps = tent_taps(grey.height, height);
    // The intermediate stays in float so that rounding happens once, after the second pass.
    std::vector<float> mid(std::size_t(width) * std::size_t(grey.height));
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t *row = grey.pixels.data() + std::size_t(y) * std::size_t(grey.width);
        float *dst = mid.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const TentTaps &t = htaps[std::size_t(x)];
            float acc = 0.0f;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                acc += t.weights[k] * float(row[std::size_t(t.first) + k]);
            dst[x] = acc;
        }
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * std::size_t(height));
    std::vector<float> acc(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const TentTaps &t = vtaps[std::size_t(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        // Whole weighted rows are added up, which reads the intermediate in memory order instead
        // of jumping down each column.
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const float *src = mid.data() + (std::size_t(t.first) + k) * std::size_t(width);
            for (int x = 0; x < width; ++x)
                acc[std::size_t(x)] += w * src[x];
        }
        std::uint8_t *dst = out.pixels.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            dst[x] = to_byte(acc[std::size_t(x)]);
    }
    return out;
}

int _hist_percentile(const std::array<std::int64_t, 256> &hist, std::int64_t total, double p)
{
    if (total <= 0)
        return 0;
    // A zero-based rank: 10 pixels at 0.75 give 7, the eighth darkest. The cap at total - 1 keeps
    // a p of 1 on the brightest level present, since the running count could never exceed total.
    const std::int64_t target =
        std::max<std::int64_t>(0, std::min<std::int64_t>(total - 1, std::int64_t(double(total) * p)));
    std::int64_t running = 0;
    for (int i = 0; i < 256; ++i) {
        running += hist[std::size_t(i)];
        if (running > target)
            return i;
    }
    return 255;
}

QStringList _quality_issue_flags(const GreyImage &grey, int full_width, int full_height, bool include_low_res)
{
    if (grey.width <= 0 || grey.height <= 0 || full_width <= 0 || full_height <= 0)
        return {};
    const EvaluationSize size = quality_evaluation_size(full_width, full_height);
    GreyImage reduced;
    // Points at the caller's image or at the local reduced one, so no copy is made when the size
    // already fits.
    const GreyImage *eval = &grey;
    if (grey.width != size.width || grey.height != size.height) {
        reduced = reduce_grey_tent(grey, size.width, size.height);
        eval = &reduced;
    }
    const int ew = eval->width;
    const int eh = eval->height;
    const std::int64_t px_count = std::int64_t(ew) * eh;

    std::array<std::int64_t, 256> hist{};
    for (const std::uint8_t v : eval->pixels)
        ++hist[v];
    const int p10 = _hist_percentile(hist, px_count, 0.1);
    const int p75 = _hist_percentile(hist, px_count, 0.75);
    const int p90 = _hist_percentile(hist, px_count, 0.9);
    const int contrast_span = p90 - p10;
    std::int64_t level_sum = 0;
    for (int i = 0; i < 256; ++i)
        level_sum += std::int64_t(i) * hist[std::size_t(i)];
    const double mean_brightness = double(level_sum) / double(px_count);

    // The 4 x 4 tiles; the last row and column take the remainder.
    const int tile_w = std::max(1, ew / 4);
    const int tile_h = std::max(1, eh / 4);
    std::vector<int> col_of(static_cast<std::size_t>(ew));
    for (int x = 0; x < ew; ++x)
        col_of[std::size_t(x)] = std::min(x / tile_w, 3);
    struct TileSums {
        std::int64_t count = 0, grey = 0, edge = 0, edge_sq = 0;
    };
    std::array<TileSums, 16> tiles{};

    // Edge map (8 at the centre, -1 at each neighbour, clipped to 0..255), with
    // the border's neighbours taken from the nearest pixel inside; its sums go
    // straight into the global and per-tile figures.
    std::int64_t edge_sum = 0;
    std::int64_t edge_sq = 0;
    const std::uint8_t *px = eval->pixels.data();
    for (int y = 0; y < eh; ++y) {
        const std::uint8_t *above = px + std::size_t(std::max(0, y - 1)) * std::size_t(ew);
        const std::uint8_t *row = px + std::size_t(y) * std::size_t(ew);
        const std::uint8_t *below = px + std::size_t(std::min(eh - 1, y + 1)) * std::size_t(ew);
        const int row_tile = std::min(y / tile_h, 3) * 4;
        for (int x = 0; x < ew; ++x) {
            const int l = std::max(0, x - 1);
            const int r = std::min(ew - 1, x + 1);
            const int neighbours = above[l] + above[x] + above[r] + row[l] + row[r] + below[l] + below[x] + below[r];
            // Flat areas give 0, and clipping keeps only pixels brighter than their surroundings:
            // a 200 among 100s gives 800, cut to 255, while a 100 next to it gives -100, cut to 0.
            const int v = std::clamp(8 * int(row[x]) - neighbours, 0, 255);
            edge_sum += v;
            edge_sq += std::int64_t(v) * v;
            TileSums &t = tiles[std::size_t(row_tile + col_of[std::size_t(x)])];
            ++t.count;
            t.grey += row[x];
            t.edge += v;
            t.edge_sq += std::int64_t(v) * v;
        }
    }
    const double global_edge_var = population_variance(edge_sum, edge_sq, px_count);

    int total_tiles = 0;
    int dark_tiles = 0;
    int blurry_tiles = 0;
    for (const TileSums &t : tiles) {
        // Tiles without pixels, found in pictures under 4 pixels wide or high, must not count
        // towards the ratios or be divided by.
        if (t.count == 0)
            continue;
        ++total_tiles;
        if (double(t.grey) / double(t.count) < 55.0)
            ++dark_tiles;
        if (population_variance(t.edge, t.edge_sq, t.count) < 45.0)
            ++blurry_tiles;
    }
    const double dark_ratio = total_tiles ? double(dark_tiles) / total_tiles : 0.0;
    const double blur_ratio = total_tiles ? double(blurry_tiles) / total_tiles : 0.0;

    // The brightness limits loosen as more tiles are dark: with all 16 tiles in use, the three
    // routes need 9, 11 and 12 dark ones. The percentile routes still catch a dark picture whose
    // few bright spots lift the mean.
    const bool is_dark = (mean_brightness < 62 && dark_ratio >= 0.55) || (p75 < 95 && dark_ratio >= 0.65)
                         || (p90 < 120 && dark_ratio >= 0.75);
    // The first two routes want weak edges or low contrast over most tiles; the last needs no tile
    // share, as both figures are low for the picture as a whole.
    const bool is_blurry = (global_edge_var < 120 && blur_ratio >= 0.65) || (contrast_span < 34 && blur_ratio >= 0.7)
                           || (global_edge_var < 85 && contrast_span < 42);

    QStringList flags;
    if (is_blurry)
        flags << QStringLiteral("blurry");
    if (is_dark)
        flags << QStringLiteral("dark");
    if (include_low_res) {
        // Uses the full dimensions, not the evaluated ones. Either limit is enough: 1000 x 800
        // fails on 0.8 megapixels, 3000 x 600 on its short side.
        const double mp = double(full_width) * double(full_height) / 1000000.0;
        if (mp < 0.9 || std::min(full_width, full_height) < 700)
            flags << QStringLiteral("low-res");
    }
    return flags;
}

}  // namespace tidyfold
