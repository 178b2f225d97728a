// The vision plug-in for real: the YuNet detector from the shared models folder
// on the shared face photos, and a recogniser model written by the test.
#include "people/face_engine_loader.h"
#include "people/face_pipeline.h"
#include "people/onnx_fixture.h"
#include "support/shared_data.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <cmath>

using namespace tidyfold;

namespace {

// The model and the photos live in a shared folder that may be absent on a machine; initTestCase
// checks for them before anything uses them.
QString detector_model() { return testing::shared_data_path(QStringLiteral("models/face_detection_yunet_2026may.onnx")); }
QString face_photo(const char *name) { return testing::shared_data_path(QStringLiteral("testdata/faces/") + name); }

// A JPEG whose pixels are stored turned a quarter to the left and whose EXIF
// Orientation (6) says to turn them a quarter to the right for showing.
QByteArray jpeg_with_orientation_6(const QImage &upright)
{
    // In Qt a negative angle turns to the left, and the quarter turn swaps width and height. A
    // reader that ignores the Orientation tag would therefore see the picture lying on its side.
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 92);
    // Little-endian TIFF block with one IFD0 entry: Orientation (0x0112), SHORT, 1, 6.
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x01\0", 2) +
                            QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) + QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length field of a JPEG segment counts its own two bytes but not the marker: 6 + 26 bytes
    // of payload give 34. It is written high byte first, unlike the TIFF block inside.
    const int length = int(payload.size()) + 2;
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    // The segment goes straight after the two bytes that start the JPEG, ahead of everything the
    // encoder wrote.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

}  // namespace

class VisionPluginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots, which all use the engines made here. A failure or a skip
    // at this point keeps them from running.
    void initTestCase()
    {
        m_library.setFileName(qEnvironmentVariable("TIDYFOLD_BIN_DIR") +
                              QStringLiteral("/components/tidyfold_vision/libtidyfold_vision.so"));
        QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
        m_factory = vision_engines_factory(m_library);
        // The plug-in is loaded and asked for its version before the skip below, so a broken
        // plug-in fails even where the models are absent.
        QVERIFY(!vision_opencv_version(m_library).isEmpty());
        if (!QFile::exists(detector_model()) || !QFile::exists(face_photo("astronaut.png")))
            QSKIP(qPrintable(QStringLiteral("The face detector model and face photos are not here (looked in %1); "
                                            "the real-model tests are skipped.")
                                 .arg(testing::shared_data_folder())));
        QVERIFY(m_dir.isValid());
        m_recognizer = m_dir.filePath(QStringLiteral("recognizer.onnx"));
        // Only the detector comes from the shared folder; the recogniser is written afresh into
        // the temporary folder.
        QVERIFY(testing::write_test_recognizer_model(m_recognizer));
        m_engines = _create_people_face_engines(m_factory, detector_model(), m_recognizer);
    }

    void a_model_that_cannot_be_read_fails_creation()
    {
        const QString broken = m_dir.filePath(QStringLiteral("broken.onnx"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a model");
        // Closing writes the bytes out before the plug-in opens the file.
        file.close();
        // The recogniser passed along is the good one, so the exception has to come from the
        // detector file.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, _create_people_face_engines(m_factory, broken, m_recognizer));
    }

    void finds_one_face_and_no_face()
    {
        // Takes the same steps as the pipeline: load, prepare, detect. The image stays owned here
        // while the detector works on a plain pointer to it.
        auto faces_in = [this](const QString &path) {
            auto image = _prepare_people_face_image(*m_engines, _load_cv_color_image(*m_engines, path));
            return _detect_faces_in_image(m_engines.get(), image.get());
        };
        const auto astronaut = faces_in(face_photo("astronaut.png"));
        QCOMPARE(astronaut.size(), std::size_t(1));
        // In a YuNet row, index 14 is the confidence and indexes 2 and 3 are the width and height
        // of the box in pixels.
        QVERIFY(astronaut[0][14] >= 0.8f);
        QVERIFY(astronaut[0][2] > 20 && astronaut[0][3] > 20);
        // No face is an empty list and not an error.
        QVERIFY(faces_in(face_photo("no-face-baboon.jpg")).empty());
    }

    void turned_photos_are_read_upright_and_gifs_are_no_image()
    {
        QImage upright(face_photo("astronaut.png"));
        QVERIFY(!upright.isNull());
        const QString turned = m_dir.filePath(QStringLiteral("turned.jpg"));
        {
            // The inner block closes the file, so it is complete when the engines load it.
            QFile f(turned);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(jpeg_with_orientation_6(upright));
        }
        auto image = _load_cv_color_image(*m_engines, turned);
        QVERIFY(image);
        QCOMPARE(image->width(), upright.width());
        QCOMPARE(image->height(), upright.height());
        QCOMPARE(_detect_faces_in_image(m_engines.get(), image.get()).size(), std::size_t(1));

        // A valid 1x1 GIF: the engines have no GIF decoder, so it is no image.
        const QString gif = m_dir.filePath(QStringLiteral("face.gif"));
        {
            QFile f(gif);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00"
                               "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                               43));
        }
        // Qt can read the file, which proves the GIF is valid; the refusal on the next line is
        // then due to the engines.
        QVERIFY(!QImage(gif).isNull());
        QVERIFY(!_load_cv_color_image(*m_engines, gif));
    }

    void features_of_one_face_match_themselves()
    {
        auto image = _prepare_people_face_image(*m_engines,
                                                _load_cv_color_image(*m_engines, face_photo("astronaut.png")));
        const auto faces = _detect_faces_in_image(m_engines.get(), image.get());
        QCOMPARE(faces.size(), std::size_t(1));
        auto [feature, count] = _extract_face_feature(*m_engines, *image, faces[0]);
        QVERIFY(feature);
        QVERIFY(count >= 2 && count <= 4);
        QCOMPARE(feature->size(), std::size_t(128));
        // Sums the squares of the 128 values. The root must be 1, since features are handed out
        // scaled to unit length.
        double n = 0;
        for (float v : *feature)
            n += double(v) * v;
        QVERIFY(std::abs(std::sqrt(n) - 1.0) < 1e-4);

        // A unit vector matched with itself scores 1; the tolerance of 1e-4 leaves room for float
        // rounding.
        const auto score = m_engines->match(*feature, *feature);
        QVERIFY(score && std::abs(*score - 1.0) < 1e-4);
        const FaceMatchSummary summary =
            _people_reference_match_summary({*feature}, {*feature}, *m_engines, _people_match_threshold(90));
        QVERIFY(summary.all_refs_present);
        // Features of different length, 128 against 3 values, give no score instead of an
        // exception.
        QVERIFY(!m_engines->match(*feature, FaceFeature{1, 2, 3}));
    }

private:
    QLibrary m_library;
    PeopleFaceEnginesFactory m_factory;
    QTemporaryDir m_dir;
    QString m_recognizer;
    // Declared last and so destroyed first, before the temporary folder that holds its recogniser
    // model is removed.
    std::unique_ptr<PeopleFaceEngines> m_engines;
};

TIDYFOLD_TEST_CLASS(VisionPluginTest);
#include "test_vision_plugin.moc"
