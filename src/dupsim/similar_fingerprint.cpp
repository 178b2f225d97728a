#include "dupsim/similar_fingerprint.h"

#include <QVariant>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tidyfold {

namespace {

// The decode keeps at least this many pixels on each side for the 8 x 8 reduce,
// so the shrink while loading never decides the hash on its own.
constexpr int HASH_DECODE_MIN_SIDE = 64;

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Weights of one output position of a 1-D reduction from in_size to out_size.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Taps> lanczos_taps(int in_size, int out_size)
{
    const double scale = double(in_size) / out_size;
    const double filter_scale = std::max(1.0, scale);
    const double support = 3.0 * filter_scale;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(in_size, int(std::ceil(centre + support)));
        Taps &t = taps[std::size_t(o)];
        t.first = lo;
        double sum = 0.0;
        for (int i = lo; i < hi; ++i) {
            const double w = lanczos3((i + 0.5 - centre) / filter_scale);
            t.weights.push_back(w);
            sum += w;
        }
        if (sum != 0.0)
            for (double &w : t.weights)
                w /= sum;
    }
    return taps;
}

}  // namespace

std::vector<int> _pixel_values(const GreyImage &img)
{
    return std::vector<int>(img.pixels.begin(), img.pixels.end());
}

GreyImage reduce_to_8x8(const GreyImage &img)
{
    constexpr int N = 8;
    const auto tx = lanczos_taps(img.width, N);
    const auto ty = lanczos_taps(img.height, N);
    // Horizontal pass: every row to 8 columns.
    std::vector<double> rows(std::size_t(img.height) * N);
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t *row = img.pixels.data() + std::size_t(y) * std::size_t(img.width);
        for (int x = 0; x < N; ++x) {
            const Taps &t = tx[std::size_t(x)];
            double v = 0.0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                v += t.weights[k] * row[std::size_t(t.first) + k];
            rows[std::size_t(y) * N + std::size_t(x)] = v;
        }
    }
    GreyImage out;
    out.width = N;
    out.height = N;
    out.pixels.resize(N * N);
    for (int y = 0; y < N; ++y) {
        const Taps &t = ty[std::size_t(y)];
        for (int x = 0; x < N; ++x) {
            double v = 0.0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                v += t.weights[k] * rows[(std::size_t(t.first) + k) * N + std::size_t(x)];
            out.pixels[std::size_t(y) * N + std::size_t(x)] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

std::uint64_t average_hash(const GreyImage &thumb)
{
    const std::vector<int> values = _pixel_values(thumb);
    if (values.empty())
        return 0;
    double sum = 0.0;
    for (int v : values)
        sum += v;
    const double mean = sum / double(values.size());
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < values.size() && i < 64; ++i)
        if (values[i] >= mean)
            hash |= std::uint64_t(1) << i;
    return hash;
}

double quality_score_of(const DecodedGrey &decoded)
{
    const GreyImage &g = decoded.grey;
    const std::size_t n = g.pixels.size();
    if (n == 0 || g.width <= 0 || g.height <= 0)
        return 0.0;
    const int w = g.width;
    const int h = g.height;
    const std::uint8_t *p = g.pixels.data();
    // 3 x 3 find-edges (8 in the centre, -1 around), clamped to 0..255; the
    // outermost pixels repeat the border.
    double sum = 0.0, sum_sq = 0.0, brightness_sum = 0.0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *up = p + std::size_t(std::max(0, y - 1)) * std::size_t(w);
        const std::uint8_t *mid = p + std::size_t(y) * std::size_t(w);
        const std::uint8_t *down = p + std::size_t(std::min(h - 1, y + 1)) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(0, x - 1);
            const int r = std::min(w - 1, x + 1);
            const int around = up[l] + up[x] + up[r] + mid[l] + mid[r] + down[l] + down[x] + down[r];
            const int v = std::clamp(8 * int(mid[x]) - around, 0, 255);
            sum += v;
            sum_sq += double(v) * v;
            brightness_sum += mid[x];
        }
    }
    const double count = double(n);
    const double sharpness = (sum_sq - sum * sum / count) / count;
    const double brightness = brightness_sum / count;
    const double megapixels = double(decoded.stored_width) * double(decoded.stored_height) / 1000000.0;
    return megapixels + sharpness / 120.0 - std::fabs(brightness - 128.0) / 90.0;
}

double _image_quality_score(const QString &file_path)
{
    const auto decoded = decode_grey(file_path, 0);
    if (!decoded)
        return 0.0;
    return quality_score_of(*decoded);
}

SimilarFingerprinter::SimilarFingerprinter(MediaMetadata media)
    : m_media(std::move(media)), m_caches(m_media.caches())
{
}

std::optional<SimilarFingerprint> SimilarFingerprinter::_similar_fingerprint(const QString &file_path) const
{
    const QString key = _path_signature_key(file_path);
    if (!key.isEmpty()) {
        const std::lock_guard<std::mutex> lock(m_caches->_cache_lock);
        if (const QVariant *hit = m_caches->_similar_fp_cache.find_and_touch(key);
            hit && hit->canConvert<SimilarFingerprint>())
            return hit->value<SimilarFingerprint>();
    }

    const auto decoded = decode_grey(file_path, HASH_DECODE_MIN_SIDE);
    m_decodes->fetch_add(1);
    if (!decoded)
        return std::nullopt;
    SimilarFingerprint fp;
    fp.path = file_path;
    fp.hash = average_hash(reduce_to_8x8(decoded->grey));
    fp.size = QSize(decoded->stored_width, decoded->stored_height);
    fp.dt = m_media._get_file_date(file_path);
    if (!fp.dt.is_valid())
        return std::nullopt;
    fp.date = fp.dt.date();
    for (const MediaDateTime &exif : m_media._exif_media_datetimes(file_path)) {
        if (std::llabs(exif.civil_us() - fp.dt.civil_us()) <= 1000000) {
            fp.has_precise_time = true;
            break;
        }
    }

    if (!key.isEmpty()) {
        const std::lock_guard<std::mutex> lock(m_caches->_cache_lock);
        _bounded_cache_put(m_caches->_similar_fp_cache, key, QVariant::fromValue(fp), m_caches->_similar_fp_cache_limit);
    }
    return fp;
}

}  // namespace tidyfold
