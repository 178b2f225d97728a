// The people scan over fake engines: how photos are classified by the include
// flags, the result order, a whole run over a small library (the same at any
// thread count), its progress, a stop, and an engine that cannot be made.
#include "catalog/scan_catalog.h"
#include "people/fake_face_engines.h"
#include "people/face_pipeline.h"
#include "people/people_scan.h"
#include "support/budget_fixtures.h"
#include "support/media_fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::fake_feature;
using tidyfold::testing::FakeFaceEngines;

namespace {

// Reference ids start at 100, apart from the face ids 1, 2 and 3 in the photos, so a score table
// entry such as {100, 1} names one reference and one photo face without confusion.
constexpr int PERSON_A = 100;
constexpr int PERSON_B = 101;

// Builds by hand what matching would give, so classification is tested alone. `all_present` is
// taken as passed and not worked out from `matched`, so each data row must keep the two in step
// with its number of references.
FaceMatchSummary summary_of(QList<int> matched, bool all_present, double best = 0.9)
{
    FaceMatchSummary s;
    for (int m : matched)
        s.matched_ref_indices.insert(m);
    s.all_refs_present = all_present;
    s.best_score = best;
    return s;
}

// Features and names are parallel lists: index 0 is Ann with id 100, index 1 is Ben with id 101,
// and matched_ref_indices points into both. The root, the models, the threshold and the factory
// are left to the caller.
PeopleScanSnapshot snapshot_with(int references, bool individual, bool group, bool exact)
{
    PeopleScanSnapshot s;
    s.include_individual = individual;
    s.include_group = group;
    s.include_exact_group = exact;
    for (int r = 0; r < references; ++r) {
        s.reference_features.push_back(fake_feature(PERSON_A + r));
        s.reference_names << (r == 0 ? QStringLiteral("Ann") : QStringLiteral("Ben"));
    }
    return s;
}

// Creates missing folders such as "sub" first. The file is closed on return, so a scan started
// afterwards reads the full content. QVERIFY leaves only this function; the calling test runs on.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Fake engines that count the images handed to them for decoding.
struct CountingEngines : FakeFaceEngines {
    // Shared, so that the test can still read it after the scan and several engines can add to one
    // total; atomic, because a scan may decode on several threads. It must be set before the first
    // decode, as the factory in counting_snapshot does.
    std::shared_ptr<std::atomic<int>> count;
    std::shared_ptr<FaceImage> decode_color_image(const QByteArray &bytes) override
    {
        ++*count;
        return FakeFaceEngines::decode_color_image(bytes);
    }
};

// One reference person (face id 1 matches), every kind of hit, one thread;
// `decodes` counts what the engines were given.
PeopleScanSnapshot counting_snapshot(const QString &root, const std::shared_ptr<std::atomic<int>> &decodes)
{
    PeopleScanSnapshot snapshot = snapshot_with(1, true, true, true);
    snapshot.root = root;
    snapshot.threads = 1;
    snapshot.threshold = 0.5;
    // The scan wants model files that exist, while the fake factory ignores both paths. Callers
    // therefore have to write a.jpg into the root before they scan.
    snapshot.detector_model = snapshot.recognizer_model = QDir(root).filePath(QStringLiteral("a.jpg"));
    // The counter is captured by value, so the factory keeps it alive for as long as the snapshot
    // is in use.
    snapshot.factory = [decodes](const QString &, const QString &) {
        auto engines = std::make_unique<CountingEngines>();
        engines->count = decodes;
        // Reference 100 scores 0.9 against face 1, above the threshold of 0.5, so a photo holding
        // only face 1 is an individual hit.
        engines->scores = {{{PERSON_A, 1}, 0.9}};
        return std::unique_ptr<PeopleFaceEngines>(std::move(engines));
    };
    return snapshot;
}

}  // namespace

class PeopleScanTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs classification() once for each row. The rows pin these rules: an individual hit
    // needs exactly one face; a group needs several faces and every reference present; an exact
    // group needs as many faces as references, and at least two references. Where group and exact
    // group both fit and both are wanted, exact wins.
    void classification_data()
    {
        QTest::addColumn<int>("references");
        QTest::addColumn<int>("faces");
        QTest::addColumn<QList<int>>("matched");
        QTest::addColumn<bool>("all_present");
        QTest::addColumn<QString>("flags");  // I, G, E
        QTest::addColumn<QString>("expected");  // "individual", a group kind, or ""
        QTest::newRow("one face, one person") << 1 << 1 << QList<int>{0} << true << "IGE" << "individual";
        // The only reference is present, so this is a group, but two faces against one reference
        // rule out an exact one.
        QTest::newRow("two faces, one person matched") << 1 << 2 << QList<int>{0} << true << "IGE" << "Group";
        QTest::newRow("two faces, one person, individual only") << 1 << 2 << QList<int>{0} << true << "I" << "";
        QTest::newRow("both people on two faces") << 2 << 2 << QList<int>{0, 1} << true << "IGE" << "Exact Group";
        // With exact groups switched off the same photo is still reported, as a plain group.
        QTest::newRow("both people on two faces, group only") << 2 << 2 << QList<int>{0, 1} << true << "G" << "Group";
        QTest::newRow("both people on two faces, exact only") << 2 << 2 << QList<int>{0, 1} << true << "E"
                                                              << "Exact Group";
        QTest::newRow("both people on two faces, individual only") << 2 << 2 << QList<int>{0, 1} << true << "I" << "";
        QTest::newRow("both people among three faces") << 2 << 3 << QList<int>{0, 1} << true << "IGE" << "Group";
        QTest::newRow("both people among three faces, exact only") << 2 << 3 << QList<int>{0, 1} << true << "E" << "";
        QTest::newRow("one of two people on two faces") << 2 << 2 << QList<int>{1} << false << "IGE" << "";
        // A photo with a single face needs just one of the references, unlike a group, which needs
        // them all.
        QTest::newRow("one of two people on one face") << 2 << 1 << QList<int>{1} << false << "I" << "individual";
        // One face equals one reference here, yet a single person does not make an exact group,
        // and individual hits are off.
        QTest::newRow("one person is never an exact group") << 1 << 1 << QList<int>{0} << true << "E" << "";
        QTest::newRow("nobody matched") << 1 << 1 << QList<int>{} << false << "IGE" << "";
    }
    void classification()
    {
        QFETCH(int, references);
        QFETCH(int, faces);
        QFETCH(QList<int>, matched);
        QFETCH(bool, all_present);
        QFETCH(QString, flags);
        QFETCH(QString, expected);
        const PeopleScanSnapshot snapshot = snapshot_with(references, flags.contains(QLatin1Char('I')),
                                                          flags.contains(QLatin1Char('G')),
                                                          flags.contains(QLatin1Char('E')));
        const PeopleClassification c =
            _classify_people_photo(QStringLiteral("/p.jpg"), faces, summary_of(matched, all_present), snapshot);
        // A photo lands in one list at most, so it cannot be reported twice.
        QVERIFY(!(c.individual && c.group));
        QString got;
        if (c.individual) {
            got = QStringLiteral("individual");
            QVERIFY(c.individual->group_kind.isEmpty());
        } else if (c.group) {
            got = c.group->group_kind;
        }
        QCOMPARE(got, expected);
        // Takes whichever hit is set; for rows that expect nothing it is empty and the detail
        // checks are passed over.
        const auto &hit = c.individual ? c.individual : c.group;
        if (hit) {
            QCOMPARE(hit->face_count, faces);
            QCOMPARE(hit->matched_people, int(matched.size()));
            // Index 1 has to give Ben: names are looked up by reference index, not by position
            // among the matches.
            if (matched == QList<int>{1})
                QCOMPARE(hit->matched_reference_names, QStringList{QStringLiteral("Ben")});
        }
    }

    void hits_sort_by_score_then_name_ignoring_case()
    {
        QList<PeopleHit> hits;
        // The three photos at 0.6 tell the name rule apart: a comparison that minds case would put
        // B.jpg before a.jpg. The higher score puts z.jpg first despite its name.
        for (const auto &[path, score] : std::vector<std::pair<const char *, double>>{
                 {"/l/c.jpg", 0.6}, {"/l/B.jpg", 0.6}, {"/l/z.jpg", 0.9}, {"/l/a.jpg", 0.6}}) {
            PeopleHit h;
            h.path = QString::fromLatin1(path);
            h.score = score;
            hits << h;
        }
        _sort_people_hits(hits);
        QStringList order;
        for (const PeopleHit &h : hits)
            order << h.path;
        QCOMPARE(order, (QStringList{"/l/z.jpg", "/l/a.jpg", "/l/B.jpg", "/l/c.jpg"}));
    }

    void a_whole_scan_finds_the_people_at_any_thread_count()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Face ids: 1 is Ann, 2 is Ben, 3 is a stranger, -1 a face without a feature.
        write_file(root + "/solo_ann.jpg", "IMG 800 600 1");
        write_file(root + "/sub/both.jpg", "IMG 800 600 1,2");
        write_file(root + "/sub/crowd.jpg", "IMG 800 600 3,1,2");
        write_file(root + "/half.jpg", "IMG 800 600 1,3");
        write_file(root + "/stranger.png", "IMG 800 600 3");
        write_file(root + "/broken.jpg", "not an image");
        write_file(root + "/nofeature.jpg", "IMG 800 600 -1");
        write_file(root + "/notes.txt", "IMG 800 600 1");

        // Every run gets a fresh catalog and feature cache, so the run with four threads has to
        // work out its results anew and cannot borrow them from the first.
        auto run = [&](int threads, const CancelEvent &cancel = {}) {
            PeopleScanSnapshot snapshot = snapshot_with(2, true, true, true);
            snapshot.root = root;
            // The expected hits need a threshold above 0.1, so that the stranger is not taken for
            // Ann, and no higher than 0.7, so that Ben still counts.
            snapshot.threshold = _people_match_threshold(90);
            snapshot.threads = threads;
            snapshot.detector_model = root + "/solo_ann.jpg";  // any existing files do
            snapshot.recognizer_model = root + "/half.jpg";
            snapshot.factory = [](const QString &, const QString &) {
                auto engines = std::make_unique<FakeFaceEngines>();
                engines->scores = {{{PERSON_A, 1}, 0.9}, {{PERSON_B, 2}, 0.7}, {{PERSON_A, 3}, 0.1}};
                return std::unique_ptr<PeopleFaceEngines>(std::move(engines));
            };
            ScanCatalog catalog;
            return _run_people_scan(snapshot, cancel, {}, catalog, std::make_shared<PeopleFeatureCache>());
        };

        const PeopleScanResult one = run(1);
        QVERIFY(!one.error);
        // Only solo_ann.jpg is left as an individual hit: stranger.png scores 0.1, broken.jpg and
        // nofeature.jpg give nothing to match, and notes.txt is passed over although its text is
        // the same as Ann's photo.
        QCOMPARE(one.individual.size(), 1);
        QCOMPARE(one.individual[0].path, root + "/solo_ann.jpg");
        QCOMPARE(one.individual[0].matched_reference_names, QStringList{QStringLiteral("Ann")});
        // half.jpg is missing here because Ann stands beside a stranger and Ben is absent, so not
        // every reference is present.
        QCOMPARE(one.group.size(), 2);
        QCOMPARE(one.group[0].path, root + "/sub/both.jpg");  // equal scores: by name
        QCOMPARE(one.group[0].group_kind, PEOPLE_GROUP_KIND_EXACT);
        QCOMPARE(one.group[1].group_kind, PEOPLE_GROUP_KIND_GROUP);
        QCOMPARE(one.group[1].face_count, 3);
        // The score of a group is its best match, Ann's 0.9, and not an average with Ben's 0.7.
        QCOMPARE(one.group[1].score, 0.9);

        // Threads may finish photos in any order, so whole hits are compared, place by place, to
        // show that the order does not leak into the result.
        const PeopleScanResult four = run(4);
        QCOMPARE(four.individual, one.individual);
        QCOMPARE(four.group, one.group);

        const CancelEvent cancel = make_cancel_event();
        // Set before the scan begins. A stop gives empty lists and no error, so callers have to
        // tell it from a scan without hits by the event itself.
        cancel->set();
        const PeopleScanResult stopped = run(2, cancel);
        QVERIFY(stopped.individual.isEmpty() && stopped.group.isEmpty() && !stopped.error);
    }

    void progress_reports_first_every_25th_and_last()
    {
        QTemporaryDir dir;
        // These photos declare no faces, since progress counts photos and not hits. Sixty is no
        // multiple of 25, so the final report is one of its own.
        for (int i = 0; i < 60; ++i)
            write_file(dir.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), "IMG 10 10");
        PeopleScanSnapshot snapshot = snapshot_with(1, true, true, true);
        snapshot.root = dir.path();
        snapshot.threads = 3;
        snapshot.detector_model = snapshot.recognizer_model = dir.filePath(QStringLiteral("p00.jpg"));
        snapshot.factory = [](const QString &, const QString &) {
            return std::unique_ptr<PeopleFaceEngines>(new FakeFaceEngines);
        };
        // Guards the list in case reports come from worker threads. The comparison below also
        // demands that they arrive in rising order.
        std::mutex lock;
        QList<QList<qint64>> calls;
        ScanCatalog catalog;
        _run_people_scan(
            snapshot, {},
            [&](qint64 current, qint64 total, int start, int end) {
                std::lock_guard<std::mutex> guard(lock);
                calls << QList<qint64>{current, total, start, end};
            },
            catalog, nullptr);
        // Two passes over the 60 photos, the first mapped to the range 5 to 20 and the second to
        // 20 to 95. Each reports photos 1, 25, 50 and 60.
        QCOMPARE(calls, (QList<QList<qint64>>{{1, 60, 5, 20},
                                              {25, 60, 5, 20},
                                              {50, 60, 5, 20},
                                              {60, 60, 5, 20},
                                              {1, 60, 20, 95},
                                              {25, 60, 20, 95},
                                              {50, 60, 20, 95},
                                              {60, 60, 20, 95}}));
    }

    void engines_that_cannot_be_made_end_with_the_error()
    {
        QTemporaryDir dir;
        PeopleScanSnapshot snapshot = snapshot_with(1, true, true, true);
        snapshot.root = dir.path();
        // Neither file exists, and no factory is set. The detector is the one named in the error,
        // and the error comes even though the folder holds no photos.
        snapshot.detector_model = dir.filePath(QStringLiteral("gone.onnx"));
        snapshot.recognizer_model = dir.filePath(QStringLiteral("gone2.onnx"));
        ScanCatalog catalog;
        const PeopleScanResult result = _run_people_scan(snapshot, {}, {}, catalog, nullptr);
        // value_or turns an absent error into an empty string, so the comparison fails with a
        // message instead of reading an empty optional.
        QCOMPARE(result.error.value_or(QString()), QStringLiteral("Missing face detector model: ") +
                                                        snapshot.detector_model);
    }

    void cached_photos_are_not_decoded_again()
    {
        QTemporaryDir dir;
        write_file(dir.filePath(QStringLiteral("a.jpg")), "IMG 10 10 1");
        auto decodes = std::make_shared<std::atomic<int>>(0);
        const PeopleScanSnapshot snapshot = counting_snapshot(dir.path(), decodes);
        auto cache = std::make_shared<PeopleFeatureCache>();
        ScanCatalog catalog;
        // Both scans share one cache. The second must find the hit again from the stored features,
        // with the decode count still at 1.
        QCOMPARE(_run_people_scan(snapshot, {}, {}, catalog, cache).individual.size(), 1);
        QCOMPARE(_run_people_scan(snapshot, {}, {}, catalog, cache).individual.size(), 1);
        QCOMPARE(decodes->load(), 1);
    }

    // A photo whose header declares more than the pixel limit never reaches
    // the engines (a 15000 x 15000 PNG took 787 MB decoded), and the scan goes on.
    void photos_above_the_pixel_limit_are_not_decoded()
    {
        QTemporaryDir dir;
        write_file(dir.filePath(QStringLiteral("a.jpg")), "IMG 10 10 1");
        write_file(dir.filePath(QStringLiteral("b huge.png")),
                   tidyfold::testing::image_declaring_size("png", 15000, 15000));
        // 60000 x 60000 is 3,600,000,000 pixels, more than a signed 32-bit integer holds, so the
        // limit has to be checked in a wider type.
        write_file(dir.filePath(QStringLiteral("c claims.jpg")),
                   tidyfold::testing::image_declaring_size("jpeg", 60000, 60000));
        auto decodes = std::make_shared<std::atomic<int>>(0);
        ScanCatalog catalog;
        const PeopleScanResult result = _run_people_scan(counting_snapshot(dir.path(), decodes), {}, {}, catalog, {});
        QCOMPARE(result.individual.size(), 1);
        // The one decode is a.jpg, which also shows that the oversized photos did not end the
        // scan.
        QCOMPARE(decodes->load(), 1);
        // The loader called on its own refuses the photo as well, so the limit does not depend on
        // going through a scan.
        FakeFaceEngines engines;
        QVERIFY(!_load_cv_color_image(engines, dir.filePath(QStringLiteral("b huge.png"))));
    }

    // Photos whose headers declare 14000 x 14000 progressive pictures: each
    // decode keeps some 600 MB of coefficients however much it shrinks, so
    // the budget lets one decode at a time, however the header hides it.
    // Each holds the decoded color picture besides.
    void photos_keep_to_the_scan_budget_data() { tidyfold::testing::add_header_disguise_rows(); }
    void photos_keep_to_the_scan_budget()
    {
        QFETCH(tidyfold::testing::HeaderDisguise, disguise);
        QTemporaryDir dir;
        // The helper returns what it wrote; two large files are the least that could be decoded
        // side by side.
        QCOMPARE(tidyfold::testing::write_declared_progressive_jpegs(dir.path(), 2, 14000, 14000, disguise).size(), 2);
        write_file(dir.filePath(QStringLiteral("a.jpg")), "IMG 10 10 1");
        auto decodes = std::make_shared<std::atomic<int>>(0);
        PeopleScanSnapshot snapshot = counting_snapshot(dir.path(), decodes);
        // With four threads both large photos could be taken up at once, so only the budget keeps
        // them apart.
        snapshot.threads = 4;
        // Made before the scan, so that it is in place while the photos are decoded.
        const tidyfold::testing::BudgetRecorder recorder;
        ScanCatalog catalog;
        _run_people_scan(snapshot, {}, {}, catalog, nullptr);
        // Six bytes for each of 196,000,000 pixels make 1,176,000,000 for one photo: the
        // coefficients and the color picture together. An empty text means the budget held;
        // otherwise the text becomes the failure message.
        const QString fault = recorder.fault(6LL * 14000 * 14000, PEOPLE_SCAN_MEMORY_BUDGET_BYTES);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

TIDYFOLD_TEST_CLASS(PeopleScanTest);
#include "test_people_scan.moc"
