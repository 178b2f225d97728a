#pragma once
// The similar-image fingerprint: a 64-bit average hash of the picture reduced
// to 8 x 8 grey pixels, the stored pixel size, the capture time and whether
// that time is the camera's own; cached per file signature in the shared
// fingerprint cache. Also the hash distance and the quality score that picks
// the best copy of a group. Callable from any thread.
#include "catalog/bounded_cache.h"
#include "catalog/media_dates.h"
#include "catalog/media_datetime.h"
#include "dupsim/similar_decode.h"

#include <QDate>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tidyfold {

struct SimilarFingerprint {
    QString path;
    std::uint64_t hash = 0;  // bit i belongs to grey pixel i (row-major) of the 8 x 8 picture
    QSize size;              // stored width and height, no EXIF orientation applied
    QDate date;              // the calendar day of dt
    MediaDateTime dt;        // the capture date and time (_get_file_date)
    bool has_precise_time = false;  // an EXIF date lies within 1 second of dt
    bool operator==(const SimilarFingerprint &) const = default;
};

// The values of a single-band picture in row-major order.
std::vector<int> _pixel_values(const GreyImage &img);

// The picture reduced to exactly 8 x 8 with an antialiased Lanczos-3 filter
// (the kernel widened by the reduction factor, so every source pixel counts).
GreyImage reduce_to_8x8(const GreyImage &img);

// Bit i set when value i of the 8 x 8 picture is at least the mean of all 64.
std::uint64_t average_hash(const GreyImage &thumb);

inline int _hamming(std::uint64_t a, std::uint64_t b) { return __builtin_popcountll(a ^ b); }

// Megapixels + edge variance / 120 - |mean grey - 128| / 90 on the full
// resolution grey picture, decoded strip by strip; 0.0 when anything fails.
double _image_quality_score(const QString &file_path);

// A group member's quality score and whether it passes the strict image check
// (verify_image_strict), mostly from one decode: the structural walk, then the
// score's own decode with damage failing it. A member that fails is decoded
// once more, leniently, so that it keeps the score the lenient decode gives.
struct MemberQuality {
    double score = 0.0;
    bool intact = false;
};
MemberQuality _score_and_check_member(const QString &file_path);

class SimilarFingerprinter {
public:
    explicit SimilarFingerprinter(MediaMetadata media);

    // The fingerprint, from the cache when the file's signature is unchanged;
    // nothing when the image cannot be opened, decoded or dated.
    std::optional<SimilarFingerprint> _similar_fingerprint(const QString &file_path) const;

    // Bytes working out the fingerprint holds at its peak: nothing when the
    // cache holds it, else the decode's cost from the file's header.
    qint64 _fingerprint_cost(const QString &file_path) const;

    // How many images were decoded for a fingerprint (tests and benchmarks).
    std::int64_t decodes() const { return m_decodes->load(); }

private:
    MediaMetadata m_media;
    std::shared_ptr<MetadataCaches> m_caches;
    std::shared_ptr<std::atomic<std::int64_t>> m_decodes = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::SimilarFingerprint)
