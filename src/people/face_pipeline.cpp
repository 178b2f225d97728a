/*
 * Takes a photo from its file bytes to the decision which reference people it shows: decode,
 * shrink, detect, reduce each face to one unit vector, then pair faces with people. The engine
 * calls that decode, resize, detect, extract and match are wrapped, so an exception in them
 * becomes a null, empty or absent result, or the unshrunk image; creating the engines is the step
 * that reports failure by throwing. Detector rows are filtered before their values are used.
 */
#include "people/face_pipeline.h"

#include "app/image_header.h"
#include "platform/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace tidyfold {

std::unique_ptr<PeopleFaceEngines> _create_people_face_engines(const PeopleFaceEnginesFactory &factory,
                                                               const QString &detector_model_path,
                                                               const QString &recognizer_model_path)
{
    if (!QFileInfo::exists(detector_model_path))
        throw std::runtime_error(("Missing face detector model: " + detector_model_path).toStdString());
    if (!QFileInfo::exists(recognizer_model_path))
        throw std::runtime_error(("Missing face recognizer model: " + recognizer_model_path).toStdString());
    // Calling an empty std::function would throw std::bad_function_call, so this gives a readable
    // message first.
    if (!factory)
        throw std::runtime_error("The face recognition engines are not loaded.");
    std::unique_ptr<PeopleFaceEngines> engines = factory(detector_model_path, recognizer_model_path);
    if (!engines)
        throw std::runtime_error("The face recognition engines could not be created.");
    return engines;
}

std::shared_ptr<FaceImage> _load_cv_color_image(PeopleFaceEngines &engines, const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return nullptr;
    // The engines decode whatever a file's header declares: one above the
    // program's pixel limit is not read at all.
    if (image_header_exceeds_pixel_limit(path))
        return nullptr;
    QByteArray bytes;
    if (!platform::read_regular_file(path, &bytes) || bytes.isEmpty())
        return nullptr;
    try {
        return engines.decode_color_image(bytes);
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::pair<int, int>> _people_prepared_size(int width, int height)
{
    const int longest = std::max({width, height, 1});
    if (longest <= PEOPLE_FACE_MAX_IMAGE_SIDE)
        return std::nullopt;
    // One factor for both sides keeps the proportions. If the limit were 1000, an image of 4000 x
    // 1 would scale by 0.25, and its height, 0.25 rounded to 0, would be raised to 1.
    const double scale = double(PEOPLE_FACE_MAX_IMAGE_SIDE) / double(longest);
    // std::nearbyint rounds halves to the even neighbour in the default mode.
    const int w = std::max(1, int(std::nearbyint(double(width) * scale)));
    const int h = std::max(1, int(std::nearbyint(double(height) * scale)));
    return std::make_pair(w, h);
}

std::shared_ptr<FaceImage> _prepare_people_face_image(PeopleFaceEngines &engines,
                                                      const std::shared_ptr<FaceImage> &image)
{
    if (!image)
        return nullptr;
    const auto size = _people_prepared_size(image->width(), image->height());
    if (!size)
        return image;
    try {
        std::shared_ptr<FaceImage> resized = engines.resize_area(*image, size->first, size->second);
        return resized ? resized : image;
    } catch (...) {
        return image;
    }
}

std::vector<DetectedFace> _filter_detected_faces(std::vector<DetectedFace> rows)
{
    std::vector<DetectedFace> kept;
    kept.reserve(rows.size());
    for (DetectedFace &row : rows) {
        // This has to come before the score test and the sort, which index into the row without a
        // check.
        if (int(row.size()) < DETECTED_FACE_VALUES)
            continue;
        // The negated >= also drops a NaN score, since a comparison with NaN is false; a plain <
        // would let it through.
        if (!(row[DETECTED_FACE_SCORE_INDEX] >= float(PEOPLE_FACE_SCORE_THRESHOLD)))
            continue;
        kept.push_back(std::move(row));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const DetectedFace &a, const DetectedFace &b) { return a[2] * a[3] > b[2] * b[3]; });
    return kept;
}

std::vector<DetectedFace> _detect_faces_in_image(PeopleFaceEngines *engines, const FaceImage *image)
{
    if (!engines || !image || image->width() <= 0 || image->height() <= 0)
        return {};
    try {
        return _filter_detected_faces(engines->detect(*image));
    } catch (...) {
        return {};
    }
}

std::optional<FaceFeature> _normalize_face_feature(const std::optional<FaceFeature> &feature)
{
    if (!feature)
        return std::nullopt;
    FaceFeature out = *feature;
    // Summed in double, where the square of any finite float still fits.
    double sum = 0.0;
    for (float v : out)
        sum += double(v) * double(v);
    // For example (3, 4) has norm 5 and becomes (0.6, 0.8).
    const double norm = std::sqrt(sum);
    if (norm > 1e-9) {
        for (float &v : out)
            v = float(double(v) / norm);
    }
    return out;
}

std::optional<FaceFeature> _fuse_face_features(const std::vector<std::optional<FaceFeature>> &features)
{
    std::vector<FaceFeature> usable;
    // Scaling each entry to unit length first gives the variants equal weight in the mean,
    // whatever their original lengths. The dereference is valid because normalising returns none
    // only when given none.
    for (const auto &entry : features)
        if (entry)
            usable.push_back(*_normalize_face_feature(entry));
    if (usable.empty())
        return std::nullopt;
    // The first usable entry fixes the length: a shorter one adds to the leading values only, and
    // the surplus of a longer one is ignored.
    FaceFeature sum(usable.front().size(), 0.0f);
    for (const FaceFeature &f : usable)
        for (std::size_t i = 0; i < sum.size() && i < f.size(); ++i)
            sum[i] += f[i];
    for (float &v : sum)
        v /= float(usable.size());
    // A mean of unit vectors is usually shorter than 1: (1, 0) and (0, 1) average to (0.5, 0.5),
    // which this second scaling turns into about (0.707, 0.707).
    return _normalize_face_feature(sum);
}

std::pair<std::optional<FaceFeature>, int> _extract_face_feature(PeopleFaceEngines &engines, const FaceImage &image,
                                                                 const DetectedFace &face)
{
    std::vector<FaceFeature> collected;
    try {
        collected = engines.variant_features(image, face);
    } catch (...) {
        return {std::nullopt, 0};
    }
    // Empty features are kept out of both the mean and the returned count, so the count says how
    // many vectors the mean rests on.
    std::vector<std::optional<FaceFeature>> entries;
    for (FaceFeature &f : collected)
        if (!f.empty())
            entries.emplace_back(std::move(f));
    if (entries.empty())
        return {std::nullopt, 0};
    return {_fuse_face_features(entries), int(entries.size())};
}

double _people_match_threshold(int similarity_percent)
{
    const int pct = std::clamp(similarity_percent, 1, 100);
    // Linear from the minimum score at 1 percent to the maximum at 100, in 99 equal steps; 50
    // percent lies 49/99, about 0.495, of the way up.
    return PEOPLE_FACE_MATCH_SCORE_MIN +
           (PEOPLE_FACE_MATCH_SCORE_MAX - PEOPLE_FACE_MATCH_SCORE_MIN) * (double(pct - 1) / 99.0);
}

namespace {

std::optional<double> match_or_none(PeopleFaceEngines &engines, const FaceFeature &reference, const FaceFeature &face)
{
    // A pair that cannot be scored counts as no match instead of ending the whole comparison.
    try {
        return engines.match(reference, face);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

FaceMatchSummary _people_reference_match_summary(const std::vector<FaceFeature> &face_features,
                                                 const std::vector<FaceFeature> &reference_features,
                                                 PeopleFaceEngines &engines, double threshold)
{
    FaceMatchSummary summary;
    // Returning here also keeps all_refs_present false for an empty reference list; the size
    // comparison at the end would otherwise find 0 equal to 0.
    if (face_features.empty() || reference_features.empty())
        return summary;

    // The highest accepted score over all pairs, even of a pair the assignment does not use; it
    // stays 0.0 when no pair reaches the threshold.
    double best = 0.0;
    std::vector<std::vector<std::pair<int, double>>> candidates(reference_features.size());
    for (std::size_t r = 0; r < reference_features.size(); ++r) {
        for (std::size_t f = 0; f < face_features.size(); ++f) {
            const std::optional<double> score = match_or_none(engines, reference_features[r], face_features[f]);
            if (!score || std::isnan(*score))
                continue;
            if (*score >= threshold) {
                candidates[r].emplace_back(int(f), *score);
                if (*score > best)
                    best = *score;
            }
        }
        // Each person's strongest face is tried first, but matching more people takes precedence:
        // a person may be moved to a weaker face to make room for another.
        std::stable_sort(candidates[r].begin(), candidates[r].end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
    }

    // Augmenting paths: a person takes a free face, or a face whose owner can
    // move to another of its candidates.
    std::map<int, int> owner;  // face position -> reference position
    // Say person 0 accepts faces 0 and 1, and person 1 accepts only face 0. Person 0 takes face 0;
    // person 1 finds it owned, the nested call moves person 0 to face 1, and both are matched.
    std::function<bool(int, std::vector<bool> &)> assign = [&](int person, std::vector<bool> &visited) {
        for (const auto &[face, score] : candidates[std::size_t(person)]) {
            (void)score;
            if (visited[std::size_t(face)])
                continue;
            // Marked before the nested call, so one attempt never tries a face twice and the
            // recursion ends.
            visited[std::size_t(face)] = true;
            const auto it = owner.find(face);
            if (it == owner.end() || assign(it->second, visited)) {
                // The face changes hands only after its former owner has found another, so a
                // person once matched stays matched and can be recorded at once.
                owner[face] = person;
                return true;
            }
        }
        return false;
    };
    for (std::size_t r = 0; r < reference_features.size(); ++r) {
        // The marks belong to one attempt; carried over, they would close faces to later people.
        std::vector<bool> visited(face_features.size(), false);
        if (assign(int(r), visited))
            summary.matched_ref_indices.insert(int(r));
    }
    summary.all_refs_present = summary.matched_ref_indices.size() == qsizetype(reference_features.size());
    summary.best_score = best;
    return summary;
}

}  // namespace tidyfold
