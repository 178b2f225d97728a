#include "dupsim/similar_fingerprint.h"

#include "compress/image_integrity.h"

#include <QVariant>
#include <algorithm>
#include <array>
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

namespace {

// The 8 x 8 reduce of rows as they arrive: each row goes to 8 columns at once,
// the columns to 8 rows at the end, so only the 8-column rows are kept.
class Reduce8x8 final : public GreyRowSink {
public:
    static constexpr int N = 8;

    bool start(int stored_width, int stored_height, int width, int height) override
    {
        m_stored = QSize(stored_width, stored_height);
        m_height = height;
        m_tx = lanczos_taps(width, N);
        m_rows.assign(std::size_t(height) * N, 0.0);
        m_received = 0;
        return true;
    }
    void row(int y, const std::uint8_t *grey) override
    {
        // Horizontal pass: the row to 8 columns.
        for (int x = 0; x < N; ++x) {
            const Taps &t = m_tx[std::size_t(x)];
            double v = 0.0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                v += t.weights[k] * grey[std::size_t(t.first) + k];
            m_rows[std::size_t(y) * N + std::size_t(x)] = v;
        }
        ++m_received;
    }
    bool complete() const { return m_height > 0 && m_received == m_height; }
    QSize stored_size() const { return m_stored; }

    GreyImage finish() const
    {
        const auto ty = lanczos_taps(m_height, N);
        GreyImage out;
        out.width = N;
        out.height = N;
        out.pixels.resize(N * N);
        for (int y = 0; y < N; ++y) {
            const Taps &t = ty[std::size_t(y)];
            for (int x = 0; x < N; ++x) {
                double v = 0.0;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    v += t.weights[k] * m_rows[(std::size_t(t.first) + k) * N + std::size_t(x)];
                out.pixels[std::size_t(y) * N + std::size_t(x)] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
        }
        return out;
    }

private:
    QSize m_stored;
    int m_height = 0;
    int m_received = 0;
    std::vector<Taps> m_tx;
    std::vector<double> m_rows;
};

// The quality score's sums over rows as they arrive: the 3 x 3 edge filter
// needs the row above and below, so three rows are kept and each row is summed
// once the next one is in (the last one at the end).
class ScoreSums final : public GreyRowSink {
public:
    bool start(int stored_width, int stored_height, int width, int height) override
    {
        m_stored_width = stored_width;
        m_stored_height = stored_height;
        m_width = width;
        m_height = height;
        for (auto &row : m_ring)
            row.assign(std::size_t(width), 0);
        return true;
    }
    void row(int y, const std::uint8_t *grey) override
    {
        std::copy_n(grey, m_width, m_ring[std::size_t(y % 3)].data());
        m_received = y + 1;
        if (y >= 1)
            sum_row(y - 1);
    }

    // Megapixels + edge variance / 120 - |mean grey - 128| / 90; 0.0 unless
    // every row arrived.
    double score()
    {
        if (m_height <= 0 || m_width <= 0 || m_received != m_height)
            return 0.0;
        sum_row(m_height - 1);
        const double count = double(m_width) * double(m_height);
        const double sharpness = (m_sum_sq - m_sum * m_sum / count) / count;
        const double brightness = m_brightness_sum / count;
        const double megapixels = double(m_stored_width) * double(m_stored_height) / 1000000.0;
        return megapixels + sharpness / 120.0 - std::fabs(brightness - 128.0) / 90.0;
    }

private:
    const std::uint8_t *ring_row(int y) const { return m_ring[std::size_t(y % 3)].data(); }

    // 3 x 3 find-edges (8 in the centre, -1 around), clamped to 0..255; the
    // outermost pixels repeat the border.
    void sum_row(int y)
    {
        const int w = m_width;
        const std::uint8_t *up = ring_row(std::max(0, y - 1));
        const std::uint8_t *mid = ring_row(y);
        const std::uint8_t *down = ring_row(std::min(m_height - 1, y + 1));
        // Whole numbers, summed exactly per row; the totals stay far below
        // 2^53, so summing them as doubles is exact too.
        std::uint64_t sum = 0;
        std::uint64_t sum_sq = 0;
        std::uint64_t brightness = 0;
        const auto add = [&](int l, int x, int r) {
            const int around = up[l] + up[x] + up[r] + mid[l] + mid[r] + down[l] + down[x] + down[r];
            const int v = std::clamp(8 * int(mid[x]) - around, 0, 255);
            sum += unsigned(v);
            sum_sq += unsigned(v * v);
        };
        add(0, 0, std::min(w - 1, 1));
        // The inner pixels without the border tests, so that the loop vectorises.
        for (int x = 1; x < w - 1; ++x) {
            const int around = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] +
                               down[x + 1];
            const int v = std::clamp(8 * int(mid[x]) - around, 0, 255);
            sum += unsigned(v);
            sum_sq += unsigned(v * v);
        }
        if (w > 1)
            add(w - 2, w - 1, w - 1);
        for (int x = 0; x < w; ++x)
            brightness += mid[x];
        m_sum += double(sum);
        m_sum_sq += double(sum_sq);
        m_brightness_sum += double(brightness);
    }

    int m_stored_width = 0;
    int m_stored_height = 0;
    int m_width = 0;
    int m_height = 0;
    int m_received = 0;
    std::array<std::vector<std::uint8_t>, 3> m_ring;
    double m_sum = 0.0;
    double m_sum_sq = 0.0;
    double m_brightness_sum = 0.0;
};

}  // namespace

GreyImage reduce_to_8x8(const GreyImage &img)
{
    Reduce8x8 reduce;
    reduce.start(img.width, img.height, img.width, img.height);
    for (int y = 0; y < img.height; ++y)
        reduce.row(y, img.pixels.data() + std::size_t(y) * std::size_t(img.width));
    return reduce.finish();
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

double _image_quality_score(const QString &file_path)
{
    ScoreSums sums;
    if (!decode_grey_rows(file_path, 0, sums))
        return 0.0;
    return sums.score();
}

MemberQuality _score_and_check_member(const QString &file_path)
{
    MemberQuality quality;
    if (verify_image_structure(file_path).isEmpty()) {
        ScoreSums sums;
        GreyDecodeOptions strict;
        strict.fail_on_error = true;
        int pages = 1;
        strict.pages = &pages;
        if (decode_grey_rows(file_path, strict, sums)) {
            quality.score = sums.score();
            // Only the first frame was decoded: further frames are checked
            // too, and a JPEG's data is read on to its end marker.
            quality.intact = pages <= 1 ? verify_jpeg_data_at(file_path).isEmpty()
                                        : verify_image_strict(file_path).isEmpty();
            return quality;
        }
        // The strict decode also fails on what the check does not judge (a
        // layout the grey conversion cannot take): the check decides.
        quality.intact = verify_image_strict(file_path).isEmpty();
    }
    quality.score = _image_quality_score(file_path);
    return quality;
}

SimilarFingerprinter::SimilarFingerprinter(MediaMetadata media)
    : m_media(std::move(media)), m_caches(m_media.caches())
{
}

qint64 SimilarFingerprinter::_fingerprint_cost(const QString &file_path) const
{
    const QString key = _path_signature_key(file_path);
    if (!key.isEmpty()) {
        const std::lock_guard<std::mutex> lock(m_caches->_cache_lock);
        if (const QVariant *hit = m_caches->_similar_fp_cache.find_and_touch(key); hit && hit->canConvert<SimilarFingerprint>())
            return 0;
    }
    return grey_decode_cost(file_path, HASH_DECODE_MIN_SIDE);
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

    Reduce8x8 reduce;
    const bool decoded = decode_grey_rows(file_path, HASH_DECODE_MIN_SIDE, reduce);
    m_decodes->fetch_add(1);
    if (!decoded || !reduce.complete())
        return std::nullopt;
    SimilarFingerprint fp;
    fp.path = file_path;
    fp.hash = average_hash(reduce.finish());
    fp.size = reduce.stored_size();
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
