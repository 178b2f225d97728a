// The face pipeline around the engines, over fake engines: image loading and
// shrinking, the order of detected faces, feature fusion, the similarity
// threshold and the one-to-one assignment of faces to reference people.
#include "people/face_pipeline.h"
#include "support/test_main.h"
#include "people/fake_face_engines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace tidyfold;
using tidyfold::testing::FakeFaceEngines;
using ScoreTable = std::map<std::pair<int, int>, double>;
// Lets a score table travel through a QVariant test column. The macro needs the alias, because the
// commas in the map type would split its argument.
Q_DECLARE_METATYPE(ScoreTable)

namespace {

// Builds a 15-value detector row with only the fields these tests use: width at 2, height at 3 and
// score at 14. The tag at 0 tells rows apart after sorting.
DetectedFace row(float w, float h, float score, float tag = 0)
{
    DetectedFace r(15, 0.0f);
    r[0] = tag;
    r[2] = w;
    r[3] = h;
    r[14] = score;
    return r;
}

double norm(const FaceFeature &f)
{
    double s = 0;
    for (float v : f)
        s += double(v) * v;
    return std::sqrt(s);
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs before its namesake, which
// is then repeated for each row of the table.
class FacePipelineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The longer side is brought down to 1600 and the other follows in proportion: 4000 * 1600 /
    // 6000 is 1066.67, so 6000x4000 becomes 1600x1067.
    void prepared_size_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("out_w");  // -1: unchanged
        QTest::addColumn<int>("out_h");
        QTest::newRow("at the limit") << 1600 << 1200 << -1 << -1;
        QTest::newRow("one over") << 1601 << 1201 << 1600 << 1200;
        QTest::newRow("4000x3000") << 4000 << 3000 << 1600 << 1200;
        QTest::newRow("6000x4000") << 6000 << 4000 << 1600 << 1067;
        QTest::newRow("portrait") << 3024 << 4032 << 1200 << 1600;
        // The scaled height is exactly 2.5 here and 3.5 in the next row. Rounding halves to the
        // even neighbour gives 2 and 4, where rounding halves up would give 3 and 4.
        QTest::newRow("half to even down") << 3200 << 5 << 1600 << 2;
        QTest::newRow("half to even up") << 3200 << 7 << 1600 << 4;
        // The scaled height is 0.32, which would round to 0 and leave an image without pixels, so
        // 1 is the floor.
        QTest::newRow("never below one") << 5000 << 1 << 1600 << 1;
        QTest::newRow("small") << 10 << 10 << -1 << -1;
    }
    void prepared_size()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, out_w);
        QFETCH(int, out_h);
        FakeFaceEngines engines;
        auto image = engines.decode_color_image(QByteArray("IMG ") + QByteArray::number(w) + " " +
                                                QByteArray::number(h));
        auto prepared = _prepare_people_face_image(engines, image);
        QVERIFY(prepared);
        if (out_w < 0) {
            QCOMPARE(prepared.get(), image.get());  // the same image, no copy
        } else {
            QCOMPARE(prepared->width(), out_w);
            QCOMPARE(prepared->height(), out_h);
        }
        // A failed resize falls back to the full-size image instead of losing it; only a null
        // input gives null.
        engines.fail_resize = true;
        QCOMPARE(_prepare_people_face_image(engines, image).get(), image.get());
        QVERIFY(!_prepare_people_face_image(engines, nullptr));
    }

    void loading_gives_no_image_for_bad_input()
    {
        QTemporaryDir dir;
        FakeFaceEngines engines;
        const QString good = dir.filePath(QStringLiteral("Åsa på stranden ✓.jpg"));
        const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
        const QString text = dir.filePath(QStringLiteral("note.jpg"));
        {
            // The inner block closes the file, so its bytes are flushed before the loader reads
            // it.
            QFile f(good);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("IMG 640 480");
        }
        // The temporary QFile creates the file and closes it at the end of the statement, leaving
        // it with no bytes.
        QFile(empty).open(QIODevice::WriteOnly);
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // These words split into three parts, as a valid fake image does, so the decoder turns
            // them down for the first word and not for the count.
            f.write("not an image");
        }
        QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));

        const auto image = _load_cv_color_image(engines, good);
        QVERIFY(image);
        QCOMPARE(image->width(), 640);
        for (const QString &path : {QString(), dir.filePath(QStringLiteral("missing.jpg")), empty, text,
                                    dir.filePath(QStringLiteral("folder.jpg"))})
            QVERIFY2(!_load_cv_color_image(engines, path), qPrintable(path));
    }

    // Rows below a score of 0.80 are dropped and the rest sorted by area, largest first. Tag 2 has
    // 400, tag 5 has 200, and tags 1 and 4 have 100 each; tag 4's higher score does not move it
    // ahead of tag 1.
    void detected_faces_are_filtered_and_ordered()
    {
        std::vector<DetectedFace> rows = {
            row(10, 10, 0.95f, 1),  row(20, 20, 0.80f, 2),  row(50, 50, 0.79f, 3),
            row(10, 10, 0.99f, 4),  DetectedFace(14, 0.99f), row(5, 40, 0.9f, 5),
        };
        const auto out = _filter_detected_faces(rows);
        QList<int> tags;
        for (const auto &r : out)
            tags << int(r[0]);
        // 0.80 stays, 0.79 and the short row go; equal areas keep the detector's order.
        QCOMPARE(tags, (QList<int>{2, 5, 1, 4}));

        FakeFaceEngines engines;
        // The fake returns these rows for an image that names no faces, which is why the images
        // below carry only a size.
        engines.rows = rows;
        QVERIFY(_detect_faces_in_image(&engines, nullptr).empty());
        QVERIFY(_detect_faces_in_image(nullptr, engines.decode_color_image("IMG 5 5").get()).empty());
        QCOMPARE(_detect_faces_in_image(&engines, engines.decode_color_image("IMG 5 5").get()).size(), std::size_t(4));
        // The fake would return its rows here too, so the empty result shows that an image without
        // width is rejected whatever the detector offers.
        QVERIFY(_detect_faces_in_image(&engines, engines.decode_color_image("IMG 0 5").get()).empty());
    }

    void features_normalise_and_fuse()
    {
        QVERIFY(!_normalize_face_feature(std::nullopt));
        // A zero vector has no length to divide by, so it comes back as it is.
        QCOMPARE(*_normalize_face_feature(FaceFeature{0, 0, 0}), (FaceFeature{0, 0, 0}));
        QCOMPARE(*_normalize_face_feature(FaceFeature{2, 0}), (FaceFeature{1, 0}));

        QVERIFY(!_fuse_face_features({}));
        QVERIFY(!_fuse_face_features({std::nullopt, std::nullopt}));
        QCOMPARE(*_fuse_face_features({FaceFeature{0, 3, 4}}), (FaceFeature{0, 0.6f, 0.8f}));
        // Opposite directions cancel out: the zero vector comes back unscaled.
        QCOMPARE(*_fuse_face_features({FaceFeature{1, 0}, FaceFeature{-1, 0}}), (FaceFeature{0, 0}));
        // Every entry weighs the same, whatever its length.
        const FaceFeature fused = *_fuse_face_features({FaceFeature{1, 1}, FaceFeature{10, 10}, std::nullopt});
        QVERIFY(std::abs(norm(fused) - 1.0) < 1e-6);
        QVERIFY(std::abs(fused[0] - fused[1]) < 1e-7);
        // Averaging the raw vectors would point almost wholly along the second axis; scaling each
        // to unit length first makes both components equal.
        const FaceFeature mixed = *_fuse_face_features({FaceFeature{1, 0}, FaceFeature{0, 100}});
        QVERIFY(std::abs(mixed[0] - mixed[1]) < 1e-6);
    }

    void feature_extraction_counts_the_variants()
    {
        FakeFaceEngines engines;
        auto image = engines.decode_color_image("IMG 100 100");
        engines.variants = {FaceFeature{1, 0}, FaceFeature{}, FaceFeature{0, 1}};  // one failed variant
        // The count covers only the variants that gave a feature, so the empty one in the middle
        // leaves 2 of 3 and does not spoil the fused result.
        auto [feature, count] = _extract_face_feature(engines, *image, row(10, 10, 0.9f));
        QCOMPARE(count, 2);
        QVERIFY(feature);
        QVERIFY(std::abs(norm(*feature) - 1.0) < 1e-6);
        engines.variants.clear();  // alignment failed
        auto [none, zero] = _extract_face_feature(engines, *image, row(10, 10, 0.9f));
        QVERIFY(!none);
        QCOMPARE(zero, 0);
    }

    // The expected values lie on a straight line from 0.18 at 1 percent to 0.52 at 100: 0.18 +
    // 0.34 * (percent - 1) / 99. For 25 that is 0.18 + 0.34 * 24 / 99, or about 0.26242.
    void threshold_follows_the_similarity_percent_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("threshold");
        QTest::newRow("1") << 1 << 0.18;
        QTest::newRow("25") << 25 << 0.2624242424;
        QTest::newRow("50") << 50 << 0.3482828283;
        QTest::newRow("75") << 75 << 0.4341414141;
        QTest::newRow("90") << 90 << 0.4856565657;
        QTest::newRow("100") << 100 << 0.52;
    }
    void threshold_follows_the_similarity_percent()
    {
        QFETCH(int, percent);
        QFETCH(double, threshold);
        QVERIFY(std::abs(_people_match_threshold(percent) - threshold) < 1e-9);
    }

    // Score keys are (person, face), and matched lists the indices of the people who got a face.
    // The test runs at 90 percent, a threshold of about 0.485657, so 0.4857 counts and 0.4856 does
    // not.
    void faces_are_assigned_one_to_one_data()
    {
        using Scores = ScoreTable;
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("faces");
        QTest::addColumn<QVariant>("scores");
        QTest::addColumn<QList<int>>("matched");
        QTest::addColumn<bool>("all_present");
        QTest::addColumn<double>("best");
        auto v = [](const Scores &s) { return QVariant::fromValue(s); };
        QTest::newRow("no faces") << 1 << 0 << v({}) << QList<int>{} << false << 0.0;
        // With nobody to look for, all_present is false rather than true by default.
        QTest::newRow("no people") << 0 << 1 << v({}) << QList<int>{} << false << 0.0;
        QTest::newRow("at the threshold counts") << 1 << 1 << v({{{0, 0}, 0.4857}}) << QList<int>{0} << true << 0.4857;
        QTest::newRow("just below never counts") << 1 << 1 << v({{{0, 0}, 0.4856}}) << QList<int>{} << false << 0.0;
        // Person 0 keeps the only face although person 1 scores higher on it, as person 0 has no
        // other face to move to. The best score still comes from person 1's pair, so it is not
        // limited to the assigned pairs.
        QTest::newRow("one face, two people") << 2 << 1 << v({{{0, 0}, 0.6}, {{1, 0}, 0.7}}) << QList<int>{0} << false
                                              << 0.7;
        // Person 1 can only use face 0, since 0.10 is below the threshold. Person 0 gives it up
        // and takes face 1 at 0.50, so both are matched; a plain first-come choice would leave
        // person 1 out.
        QTest::newRow("owner moves to its other face")
            << 2 << 2 << v({{{0, 0}, 0.60}, {{0, 1}, 0.50}, {{1, 0}, 0.70}, {{1, 1}, 0.10}}) << QList<int>{0, 1} << true
            << 0.70;
        QTest::newRow("one person, three faces") << 1 << 3 << v({{{0, 0}, 0.5}, {{0, 1}, 0.9}, {{0, 2}, 0.6}})
                                                 << QList<int>{0} << true << 0.9;
        // The pairs missing from the table make the fake's match return nothing, which must not
        // stop the remaining pairs from being assigned.
        QTest::newRow("failed score leaves only that pair out")
            << 2 << 2 << v({{{0, 0}, 0.9}, {{1, 1}, 0.8}}) << QList<int>{0, 1} << true << 0.9;
    }
    void faces_are_assigned_one_to_one()
    {
        using Scores = ScoreTable;
        QFETCH(int, people);
        QFETCH(int, faces);
        QFETCH(QVariant, scores);
        QFETCH(QList<int>, matched);
        QFETCH(bool, all_present);
        QFETCH(double, best);
        FakeFaceEngines engines;
        engines.scores = scores.value<Scores>();
        std::vector<FaceFeature> face_features, reference_features;
        // A feature with a single value is read by fake_feature_id as the id itself, so plain
        // indices serve as the score table's keys.
        for (int f = 0; f < faces; ++f)
            face_features.push_back({float(f)});
        for (int p = 0; p < people; ++p)
            reference_features.push_back({float(p)});
        const FaceMatchSummary summary = _people_reference_match_summary(face_features, reference_features, engines,
                                                                         _people_match_threshold(90));
        // Sorting makes the comparison independent of the order in which the container hands out
        // its values.
        QList<int> got = summary.matched_ref_indices.values();
        std::sort(got.begin(), got.end());
        QCOMPARE(got, matched);
        QCOMPARE(summary.all_refs_present, all_present);
        QCOMPARE(summary.best_score, best);
    }

    void engine_creation_names_the_missing_model()
    {
        QTemporaryDir dir;
        const QString detector = dir.filePath(QStringLiteral("detector.onnx"));
        const QString recognizer = dir.filePath(QStringLiteral("recognizer.onnx"));
        int made = 0;
        PeopleFaceEnginesFactory factory = [&made](const QString &, const QString &) {
            ++made;
            return std::unique_ptr<PeopleFaceEngines>(new FakeFaceEngines);
        };
        // Turns the outcome into text: the exception's message on failure, an empty string on
        // success.
        auto error_of = [&] {
            try {
                _create_people_face_engines(factory, detector, recognizer);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        // Both files are absent at this point, so the message also fixes the order: the detector
        // is checked before the recogniser.
        QCOMPARE(error_of(), QStringLiteral("Missing face detector model: ") + detector);
        QFile(detector).open(QIODevice::WriteOnly);
        QCOMPARE(error_of(), QStringLiteral("Missing face recognizer model: ") + recognizer);
        // The factory must not run while either model is missing. Once both files exist it runs
        // exactly once, and empty files are enough because this factory never opens them.
        QCOMPARE(made, 0);
        QFile(recognizer).open(QIODevice::WriteOnly);
        QVERIFY(_create_people_face_engines(factory, detector, recognizer));
        QCOMPARE(made, 1);
    }
};

TIDYFOLD_TEST_CLASS(FacePipelineTest);
#include "test_face_pipeline.moc"
