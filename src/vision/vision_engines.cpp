// The vision plug-in: the People Finder's face engines over OpenCV. The main
// program never links OpenCV; it loads this library at run time and creates
// engine pairs through tidyfold_vision_create_face_engines.
//
// Detection runs the YuNet model through cv::dnn and decodes its outputs here:
// the model gives, per stride 8, 16 and 32, a class score, an objectness score,
// a box offset (dx, dy, log w, log h) and five landmark offsets for every cell.
#include "vision/vision_plugin.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect/face.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

namespace tidyfold {
namespace {

// Carries an OpenCV matrix through the FaceImage interface, so that callers need not know OpenCV.
// Copying a cv::Mat shares its pixels, so code that changes them must clone first.
class CvFaceImage : public FaceImage {
public:
    explicit CvFaceImage(cv::Mat image) : mat(std::move(image)) {}
    int width() const override { return mat.cols; }
    int height() const override { return mat.rows; }
    cv::Mat mat;
};

// The cast is unchecked: the image must be one that decode_color_image or resize_area of this
// plug-in returned.
const cv::Mat &mat_of(const FaceImage &image) { return static_cast<const CvFaceImage &>(image).mat; }

// NORM_INF is the largest absolute difference of any element, so 0 means equal in every value.
// Size and type are compared first because cv::norm throws when they differ.
bool same_image(const cv::Mat &a, const cv::Mat &b)
{
    try {
        if (a.size != b.size || a.type() != b.type())
            return false;
        return cv::norm(a, b, cv::NORM_INF) == 0.0;
    } catch (...) {
        return false;  // a comparison that cannot be made counts as a difference
    }
}

// One detector and one recognizer behind the engine interface. The constructor throws when a model
// cannot be loaded; afterwards OpenCV errors are caught in each method and come back as null, an
// empty list or nullopt. Both networks keep their input and results between calls, so one pair
// must not be used by two threads at once.
class OpenCvFaceEngines : public PeopleFaceEngines {
public:
    OpenCvFaceEngines(const std::string &detector_model, const std::string &recognizer_model)
    {
        m_detector = cv::dnn::readNetFromONNX(detector_model);
        if (m_detector.empty())
            throw std::runtime_error("The face detector model could not be read: " + detector_model);
        m_recognizer = cv::FaceRecognizerSF::create(recognizer_model, "");
        if (!m_recognizer)
            throw std::runtime_error("The face recognizer model could not be read: " + recognizer_model);
    }

    std::shared_ptr<FaceImage> decode_color_image(const QByteArray &bytes) override
    {
        if (bytes.isEmpty())
            return nullptr;
        try {
            // The matrix only borrows the bytes; the const_cast is needed because its constructor
            // takes a plain pointer, and imdecode just reads them. The decoded image has pixels of
            // its own, so bytes may go away after the call.
            const cv::Mat raw(1, int(bytes.size()), CV_8U, const_cast<char *>(bytes.constData()));
            // IMREAD_COLOR gives 8-bit BGR: grey images get three channels and alpha is dropped.
            // Bytes that are no readable image give an empty matrix.
            cv::Mat image = cv::imdecode(raw, cv::IMREAD_COLOR);
            if (image.empty() || image.channels() != 3)
                return nullptr;
            return std::make_shared<CvFaceImage>(std::move(image));
        } catch (...) {
            return nullptr;
        }
    }

    std::shared_ptr<FaceImage> resize_area(const FaceImage &image, int width, int height) override
    {
        try {
            cv::Mat out;
            // INTER_AREA averages the source pixels under each target pixel, which suits
            // shrinking. The two zeros let the scale follow from the size, so the caller must keep
            // the proportions; a width or height of 0 throws and ends as null.
            cv::resize(mat_of(image), out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
            if (out.empty())
                return nullptr;
            return std::make_shared<CvFaceImage>(std::move(out));
        } catch (...) {
            return nullptr;
        }
    }

    // An empty list means no face or a failed run; the caller cannot tell them apart.
    std::vector<DetectedFace> detect(const FaceImage &image) override
    {
        const cv::Mat &src = mat_of(image);
        if (src.empty() || src.cols <= 0 || src.rows <= 0)
            return {};
        try {
            return run_detector(src);
        } catch (...) {
            return {};
        }
    }

    // Aligns the face by its landmarks and computes a feature for up to four crops: plain,
    // mirrored, contrast-equalised, and equalised and mirrored. The coordinates in face must
    // belong to this very image, not to a resized copy. Duplicates and failed crops are left out,
    // so a feature's position does not tell which crop it came from.
    std::vector<FaceFeature> variant_features(const FaceImage &image, const DetectedFace &face) override
    {
        // The matrix below reads DETECTED_FACE_VALUES floats straight from the vector, so a
        // shorter one would be read past its end.
        if (int(face.size()) < DETECTED_FACE_VALUES)
            return {};
        cv::Mat aligned;
        try {
            const cv::Mat box(1, DETECTED_FACE_VALUES, CV_32F, const_cast<float *>(face.data()));
            m_recognizer->alignCrop(mat_of(image), box, aligned);
        } catch (...) {
            return {};
        }
        if (aligned.empty())
            return {};

        std::vector<cv::Mat> variants;
        // Keeps only crops that differ: the mirror of a perfectly symmetric crop equals the crop
        // and would just give the same feature twice. An empty matrix, the sign of a failed step,
        // is dropped here too.
        auto add_variant = [&variants](const cv::Mat &candidate) {
            if (candidate.empty() || candidate.total() == 0)
                return;
            for (const cv::Mat &existing : variants)
                if (same_image(existing, candidate))
                    return;
            variants.push_back(candidate.clone());
        };
        auto mirror = [](const cv::Mat &m) {
            cv::Mat out;
            try {
                // Flip code 1 swaps left and right.
                cv::flip(m, out, 1);
            } catch (...) {
                out.release();
            }
            return out;
        };
        add_variant(aligned);
        add_variant(mirror(aligned));
        const cv::Mat equalised = apply_clahe(aligned);
        add_variant(equalised);
        if (!equalised.empty())
            add_variant(mirror(equalised));

        std::vector<FaceFeature> features;
        for (const cv::Mat &variant : variants) {
            try {
                cv::Mat feature;
                m_recognizer->feature(variant, feature);
                if (feature.empty())
                    continue;
                cv::Mat as_float;
                // Flattened to one row of one channel and converted to float, as begin<float>
                // requires. The values are copied into a vector, so the next pass of the network
                // cannot change them.
                feature.reshape(1, 1).convertTo(as_float, CV_32F);
                features.emplace_back(as_float.begin<float>(), as_float.end<float>());
            } catch (...) {
                continue;
            }
        }
        return features;
    }

    std::optional<double> match(const FaceFeature &reference, const FaceFeature &face) override
    {
        // Features of different lengths cannot be compared. nullopt keeps that apart from a low
        // similarity, which is a real result.
        if (reference.empty() || reference.size() != face.size())
            return std::nullopt;
        try {
            const cv::Mat a(1, int(reference.size()), CV_32F, const_cast<float *>(reference.data()));
            const cv::Mat b(1, int(face.size()), CV_32F, const_cast<float *>(face.data()));
            // The cosine similarity: higher means more alike, and a feature compared with itself
            // gives about 1.
            return m_recognizer->match(a, b, cv::FaceRecognizerSF::FR_COSINE);
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    // Evens out local contrast on the lightness channel of Lab only, so that colours are not
    // shifted as they would be by equalising B, G and R one by one. The clip limit 2.0 restrains
    // the boost of noise in flat areas. A failure gives an empty matrix.
    static cv::Mat apply_clahe(const cv::Mat &aligned)
    {
        try {
            cv::Mat lab;
            cv::cvtColor(aligned, lab, cv::COLOR_BGR2Lab);
            std::vector<cv::Mat> channels;
            cv::split(lab, channels);
            cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
            cv::Mat l;
            clahe->apply(channels[0], l);
            channels[0] = l;
            cv::merge(channels, lab);
            cv::Mat out;
            cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
            return out;
        } catch (...) {
            return {};
        }
    }

    std::vector<DetectedFace> run_detector(const cv::Mat &src)
    {
        // The model takes the image padded to a multiple of 32 on the right and
        // bottom; coordinates of the padded image are those of the image.
        const int pad_w = ((src.cols - 1) / 32 + 1) * 32;
        // The minus one leaves exact multiples alone: 640 rows give (639 / 32 + 1) * 32 = 640,
        // while 641 give 672. A multiple of 32 also divides evenly by strides 8 and 16.
        const int pad_h = ((src.rows - 1) / 32 + 1) * 32;
        cv::Mat padded;
        cv::copyMakeBorder(src, padded, 0, pad_h - src.rows, 0, pad_w - src.cols, cv::BORDER_CONSTANT,
                           cv::Scalar(0, 0, 0));
        const cv::Mat blob = cv::dnn::blobFromImage(padded);
        m_detector.setInput(blob);
        // The order matters: three strides per kind of output, so stride i is found at i, i + 3, i
        // + 6 and i + 9 below. For stride 16 (i = 1) that is cls_16, obj_16, bbox_16 and kps_16.
        static const std::vector<cv::String> names = {"cls_8",  "cls_16",  "cls_32",  "obj_8",
                                                      "obj_16", "obj_32",  "bbox_8",  "bbox_16",
                                                      "bbox_32", "kps_8",  "kps_16",  "kps_32"};
        std::vector<cv::Mat> outs;
        m_detector.forward(outs, names);
        if (outs.size() != names.size())
            return {};

        std::vector<cv::Rect2d> boxes;
        std::vector<float> scores;
        std::vector<DetectedFace> rows;
        const int strides[] = {8, 16, 32};
        for (int i = 0; i < 3; ++i) {
            const int s = strides[i];
            // A padded image of 640 by 640 has 80 by 80 cells at stride 8, 40 by 40 at 16 and 20
            // by 20 at 32.
            const int cols = pad_w / s;
            const int grid_rows = pad_h / s;
            const std::size_t cells = std::size_t(cols) * std::size_t(grid_rows);
            const cv::Mat &cls = outs[std::size_t(i)];
            const cv::Mat &obj = outs[std::size_t(i) + 3];
            const cv::Mat &bbox = outs[std::size_t(i) + 6];
            const cv::Mat &kps = outs[std::size_t(i) + 9];
            // The loops below index raw pointers, so an output smaller than the grid must stop
            // here. It discards the whole run, including faces of earlier strides.
            if (cls.total() < cells || obj.total() < cells || bbox.total() < cells * 4 || kps.total() < cells * 10)
                return {};
            const float *cls_v = cls.ptr<float>();
            const float *obj_v = obj.ptr<float>();
            const float *bbox_v = bbox.ptr<float>();
            const float *kps_v = kps.ptr<float>();
            for (int r = 0; r < grid_rows; ++r) {
                for (int c = 0; c < cols; ++c) {
                    const std::size_t idx = std::size_t(r) * std::size_t(cols) + std::size_t(c);
                    const float cls_score = std::clamp(cls_v[idx], 0.0f, 1.0f);
                    const float obj_score = std::clamp(obj_v[idx], 0.0f, 1.0f);
                    // The geometric mean of both scores: 0.9 and 0.4 give sqrt(0.36) = 0.6. The
                    // clamping keeps the root's argument from being negative.
                    const float score = std::sqrt(cls_score * obj_score);
                    if (score < float(PEOPLE_FACE_SCORE_THRESHOLD))
                        continue;
                    const float *b = bbox_v + idx * 4;
                    // Offsets count in cells and sizes are logarithms. At stride 16, column 10
                    // with dx 0.5 gives cx = 10.5 * 16 = 168; log w = 0 gives w = 16, so the left
                    // edge is 160. Boxes are not clipped and may reach past the image.
                    const float cx = (float(c) + b[0]) * float(s);
                    const float cy = (float(r) + b[1]) * float(s);
                    const float w = std::exp(b[2]) * float(s);
                    const float h = std::exp(b[3]) * float(s);
                    DetectedFace row(DETECTED_FACE_VALUES, 0.0f);
                    row[0] = cx - w / 2.0f;
                    row[1] = cy - h / 2.0f;
                    row[2] = w;
                    row[3] = h;
                    const float *k = kps_v + idx * 10;
                    // The five points fill places 4 to 13 as x, y pairs; the last one (n = 4)
                    // lands in 12 and 13.
                    for (int n = 0; n < 5; ++n) {
                        row[std::size_t(4 + 2 * n)] = (float(c) + k[2 * n]) * float(s);
                        row[std::size_t(5 + 2 * n)] = (float(r) + k[2 * n + 1]) * float(s);
                    }
                    row[DETECTED_FACE_SCORE_INDEX] = score;
                    // boxes, scores and rows grow together, so the indices that NMSBoxes returns
                    // for boxes also pick the right rows.
                    boxes.emplace_back(row[0], row[1], row[2], row[3]);
                    scores.push_back(score);
                    rows.push_back(std::move(row));
                }
            }
        }
        std::vector<int> keep;
        // Neighbouring cells and other strides often report the same face. NMSBoxes goes from the
        // highest score down and drops a box that overlaps a kept one by more than the threshold;
        // the top-k limit cuts the candidates before that. The result is therefore ordered by
        // score, best first.
        cv::dnn::NMSBoxes(boxes, scores, float(PEOPLE_FACE_SCORE_THRESHOLD), float(PEOPLE_FACE_NMS_THRESHOLD), keep,
                          1.0f, PEOPLE_FACE_DETECTOR_TOP_K);
        std::vector<DetectedFace> out;
        out.reserve(keep.size());
        for (int k : keep)
            out.push_back(rows[std::size_t(k)]);
        return out;
    }

    cv::dnn::Net m_detector;
    cv::Ptr<cv::FaceRecognizerSF> m_recognizer;
};

void write_error(char *buffer, int size, const std::string &text)
{
    if (!buffer || size <= 0)
        return;
    // Leaves room for the terminator: a buffer of 8 bytes takes at most 7 of text, and longer text
    // is cut.
    const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace
}  // namespace tidyfold

extern "C" TIDYFOLD_VISION_EXPORT int tidyfold_vision_interface_version() { return TIDYFOLD_VISION_INTERFACE_VERSION; }

extern "C" TIDYFOLD_VISION_EXPORT tidyfold::PeopleFaceEngines *
tidyfold_vision_create_face_engines(const char *detector_model_utf8, const char *recognizer_model_utf8, char *error,
                                    int error_size)
{
    // No exception may leave through the C interface, so each becomes null plus a text. A null
    // path is replaced because std::string cannot be built from a null pointer.
    try {
        return new tidyfold::OpenCvFaceEngines(detector_model_utf8 ? detector_model_utf8 : "",
                                               recognizer_model_utf8 ? recognizer_model_utf8 : "");
    } catch (const std::exception &e) {
        tidyfold::write_error(error, error_size, e.what());
    } catch (...) {
        tidyfold::write_error(error, error_size, "unknown error");
    }
    return nullptr;
}

// A string literal inside the library: it must not be freed and is valid only while the library
// stays loaded.
extern "C" TIDYFOLD_VISION_EXPORT const char *tidyfold_vision_opencv_version() { return CV_VERSION; }
