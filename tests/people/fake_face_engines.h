#pragma once
// Face engines for tests that need no models: an "image" is any non-empty byte
// string starting with "IMG w h"; features are vectors whose first value names
// a face or a person, and match scores come from a table (a missing pair is a
// failed score computation).
#include "people/face_engine.h"

#include <QList>
#include <map>
#include <utility>

namespace tidyfold::testing {

class FakeFaceImage : public FaceImage {
public:
    FakeFaceImage(int w, int h) : m_w(w), m_h(h) {}
    int width() const override { return m_w; }
    int height() const override { return m_h; }

private:
    int m_w, m_h;
};

class FakeFaceEngines : public PeopleFaceEngines {
public:
    std::shared_ptr<FaceImage> decode_color_image(const QByteArray &bytes) override
    {
        const QList<QByteArray> parts = bytes.split(' ');
        if (parts.size() != 3 || parts[0] != "IMG")
            return nullptr;
        return std::make_shared<FakeFaceImage>(parts[1].toInt(), parts[2].toInt());
    }
    std::shared_ptr<FaceImage> resize_area(const FaceImage &, int w, int h) override
    {
        if (fail_resize)
            return nullptr;
        return std::make_shared<FakeFaceImage>(w, h);
    }
    std::vector<DetectedFace> detect(const FaceImage &) override { return rows; }
    std::vector<FaceFeature> variant_features(const FaceImage &, const DetectedFace &) override { return variants; }
    std::optional<double> match(const FaceFeature &reference, const FaceFeature &face) override
    {
        const auto it = scores.find({int(reference.at(0)), int(face.at(0))});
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
