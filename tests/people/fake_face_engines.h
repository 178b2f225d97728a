#pragma once
// Face engines for tests that need no models: an "image" is a byte string
// "IMG w h" optionally followed by " id,id,..." naming the faces in it, largest
// first (a negative id is a face whose feature fails); features are unit
// vectors that carry an id (fake_feature), so they survive normalisation; a
// face's feature carries its face id, a reference person's its person id, and
// match scores come from a table keyed by (person id, face id) (a missing pair
// is a failed score computation).
#include "people/face_engine.h"

#include <QList>
#include <cmath>
#include <map>
#include <utility>
#include <utility>

namespace tidyfold::testing {

inline FaceFeature fake_feature(int id) { return {float(std::cos(id * 0.01)), float(std::sin(id * 0.01))}; }
inline int fake_feature_id(const FaceFeature &f)
{
    return f.size() == 2 ? int(std::lround(std::atan2(f[1], f[0]) / 0.01)) : int(f.empty() ? -1 : f[0]);
}

class FakeFaceImage : public FaceImage {
public:
    FakeFaceImage(int w, int h, QList<int> faces = {}) : ids(std::move(faces)), m_w(w), m_h(h) {}
    int width() const override { return m_w; }
    int height() const override { return m_h; }
    QList<int> ids;

private:
    int m_w, m_h;
};

class FakeFaceEngines : public PeopleFaceEngines {
public:
    std::shared_ptr<FaceImage> decode_color_image(const QByteArray &bytes) override
    {
        const QList<QByteArray> parts = bytes.trimmed().split(' ');
        if (parts.size() < 3 || parts.size() > 4 || parts[0] != "IMG")
            return nullptr;
        QList<int> ids;
        if (parts.size() == 4)
            for (const QByteArray &id : parts[3].split(','))
                ids << id.toInt();
        return std::make_shared<FakeFaceImage>(parts[1].toInt(), parts[2].toInt(), ids);
    }
    std::shared_ptr<FaceImage> resize_area(const FaceImage &image, int w, int h) override
    {
        if (fail_resize)
            return nullptr;
        return std::make_shared<FakeFaceImage>(w, h, static_cast<const FakeFaceImage &>(image).ids);
    }
    std::vector<DetectedFace> detect(const FaceImage &image) override
    {
        const QList<int> &ids = static_cast<const FakeFaceImage &>(image).ids;
        if (ids.isEmpty())
            return rows;
        std::vector<DetectedFace> out;
        float side = 100.0f;
        for (int id : ids) {
            DetectedFace r(15, 0.0f);
            r[0] = float(id);
            r[2] = r[3] = side--;
            r[14] = 0.95f;
            out.push_back(r);
        }
        return out;
    }
    std::vector<FaceFeature> variant_features(const FaceImage &image, const DetectedFace &face) override
    {
        if (static_cast<const FakeFaceImage &>(image).ids.isEmpty())
            return variants;
        if (face[0] < 0)
            return {};
        return {fake_feature(int(face[0]))};
    }
    std::optional<double> match(const FaceFeature &reference, const FaceFeature &face) override
    {
        const auto it = scores.find({fake_feature_id(reference), fake_feature_id(face)});
        if (it == scores.end())
            return std::nullopt;
        return it->second;
    }

    bool fail_resize = false;
    std::vector<DetectedFace> rows;
    std::vector<FaceFeature> variants;
    std::map<std::pair<int, int>, double> scores;  // (person id, face id) -> cosine score
};

}  // namespace tidyfold::testing
