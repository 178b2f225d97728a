#pragma once
// The face engines of the People Finder behind one interface. The engines that
// run the detector and recogniser models live in the optional vision plug-in
// (the only code that calls OpenCV); the rest of the program, the scan and the
// matching included, sees only this interface, and tests put a fake in its place.
//
// One engine pair serves one operation (a scan run, one addition of reference
// photos) on the thread that created it; it is never shared between threads.
#include "app/constants.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tidyfold {

// The score, suppression, image-size and match-score constants are the
// program-wide ones of app/constants.h.
inline constexpr int PEOPLE_FACE_DETECTOR_TOP_K = 5000;
inline constexpr int PEOPLE_FACE_DETECTOR_INITIAL_SIZE = 320;

// One detector output row: box x, y, width, height; right eye, left eye, nose
// tip, right and left mouth corners (x, y each); the score at index 14.
// Coordinates are pixels of the prepared image.
using DetectedFace = std::vector<float>;
inline constexpr int DETECTED_FACE_VALUES = 15;
inline constexpr int DETECTED_FACE_SCORE_INDEX = 14;

// A recogniser feature vector.
using FaceFeature = std::vector<float>;

// A color image (8-bit BGR) decoded by the engines; opaque outside them.
class FaceImage {
public:
    virtual ~FaceImage() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class PeopleFaceEngines {
public:
    virtual ~PeopleFaceEngines() = default;

    // Decodes encoded image bytes as a color image; null when they are not an
    // image the engines can decode.
    virtual std::shared_ptr<FaceImage> decode_color_image(const QByteArray &bytes) = 0;
    // The image resized to width x height with area averaging; null on failure.
    virtual std::shared_ptr<FaceImage> resize_area(const FaceImage &image, int width, int height) = 0;
    // The detector's rows for the image, detected at the image's own size, with
    // the detector's score and suppression thresholds; empty on any failure.
    virtual std::vector<DetectedFace> detect(const FaceImage &image) = 0;
    // Aligns the face with the recogniser, builds the face's distinct variants
    // (as cropped, mirrored, contrast-equalised, mirrored and equalised) and
    // returns the recogniser's feature of each variant whose feature succeeded,
    // in that order. Empty when the alignment fails.
    virtual std::vector<FaceFeature> variant_features(const FaceImage &image, const DetectedFace &face) = 0;
    // The recogniser's cosine score of two features; none when it cannot be computed.
    virtual std::optional<double> match(const FaceFeature &reference, const FaceFeature &face) = 0;
};

// Creates an engine pair from the two model files; throws std::runtime_error
// with the engines' own text when a model cannot be read.
using PeopleFaceEnginesFactory =
    std::function<std::unique_ptr<PeopleFaceEngines>(const QString &detector_model, const QString &recognizer_model)>;

}  // namespace tidyfold
