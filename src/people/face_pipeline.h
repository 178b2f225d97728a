#pragma once
// The People Finder's face pipeline around the engines: loading a photo,
// shrinking it to the size detection works on, ordering the detected faces,
// fusing variant features into one unit vector, and deciding which reference
// people one photo shows. Stateless; runs on the caller's thread.
#include "people/face_engine.h"

#include <QSet>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tidyfold {

// Makes the engine pair of one operation: tests the two model paths (the
// detector's first) and creates the engines through the factory. Throws
// std::runtime_error "Missing face detector model: <path>" or "Missing face
// recognizer model: <path>", or the factory's own error.
std::unique_ptr<PeopleFaceEngines> _create_people_face_engines(const PeopleFaceEnginesFactory &factory,
                                                               const QString &detector_model_path,
                                                               const QString &recognizer_model_path);

// Reads the whole file with the program's own file access and decodes it; null
// for an empty path, a missing or unreadable file, a folder, an empty file or
// data the engines cannot decode. Never throws.
std::shared_ptr<FaceImage> _load_cv_color_image(PeopleFaceEngines &engines, const QString &path);

// The size an image of w x h is shrunk to so that its longer side is at most
// PEOPLE_FACE_MAX_IMAGE_SIDE (halves rounded to even, never below one pixel);
// none when it is small enough already.
std::optional<std::pair<int, int>> _people_prepared_size(int width, int height);
// The image itself when small enough or when the resize fails, else the shrunk
// copy; null for null.
std::shared_ptr<FaceImage> _prepare_people_face_image(PeopleFaceEngines &engines,
                                                      const std::shared_ptr<FaceImage> &image);

// Drops rows shorter than 15 values or scored below PEOPLE_FACE_SCORE_THRESHOLD,
// then orders by box area, largest first, keeping the detector's order for equal areas.
std::vector<DetectedFace> _filter_detected_faces(std::vector<DetectedFace> rows);
std::vector<DetectedFace> _detect_faces_in_image(PeopleFaceEngines *engines, const FaceImage *image);

// Unit-length copy; a vector of norm at most 1e-9 (or not a number) is returned unscaled.
std::optional<FaceFeature> _normalize_face_feature(const std::optional<FaceFeature> &feature);
// The normalised mean of the normalised usable entries; none when none is usable.
std::optional<FaceFeature> _fuse_face_features(const std::vector<std::optional<FaceFeature>> &features);
// The fused feature of one face and how many variant features went into it (0 to 4).
std::pair<std::optional<FaceFeature>, int> _extract_face_feature(PeopleFaceEngines &engines, const FaceImage &image,
                                                                 const DetectedFace &face);

// Which reference people one photo shows.
struct FaceMatchSummary {
    QSet<int> matched_ref_indices;
    bool all_refs_present = false;
    double best_score = 0.0;
};

// The cosine-score threshold for a face-similarity percent (1 to 100, clamped).
double _people_match_threshold(int similarity_percent);
// Scores every (reference person, face) pair, keeps those at or above the
// threshold and assigns faces to people one to one (maximum matching, earlier
// people preferred).
FaceMatchSummary _people_reference_match_summary(const std::vector<FaceFeature> &face_features,
                                                 const std::vector<FaceFeature> &reference_features,
                                                 PeopleFaceEngines &engines, double threshold);

}  // namespace tidyfold
