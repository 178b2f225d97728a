#include "people/people_scan.h"

#include "app/constants.h"
#include "app/image_decode_cost.h"
#include "catalog/scan_catalog.h"
#include "platform/regular_file.h"
#include "engine/worker_pool.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <thread>

namespace tidyfold {

// ---------------------------------------------------------------- feature cache

void PeopleFeatureCache::use_models(const QString &models_signature)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (models_signature != m_models) {
        m_map.clear();
        m_models = models_signature;
    }
}

std::optional<PeoplePhotoFaces> PeopleFeatureCache::find(const QString &signature)
{
    if (signature.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_lock);
    if (const PeoplePhotoFaces *found = m_map.find_and_touch(signature))
        return *found;
    return std::nullopt;
}

void PeopleFeatureCache::put(const QString &signature, PeoplePhotoFaces faces)
{
    if (signature.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    _bounded_cache_put(m_map, signature, std::move(faces), m_limit);
}

void PeopleFeatureCache::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_map.clear();
}

std::size_t PeopleFeatureCache::size()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_map.size();
}

// ---------------------------------------------------------------- classification

PeopleClassification _classify_people_photo(const QString &path, int face_count, const FaceMatchSummary &summary,
                                            const PeopleScanSnapshot &snapshot)
{
    PeopleClassification out;
    QList<int> matched = summary.matched_ref_indices.values();
    std::sort(matched.begin(), matched.end());
    const int matched_people = int(matched.size());
    if (matched_people == 0)
        return out;
    const int references = int(snapshot.reference_features.size());

    const bool individual = snapshot.include_individual && face_count == 1;
    const bool exact_group = snapshot.include_exact_group && references > 1 && face_count == references &&
                             summary.all_refs_present;
    const bool group = references <= 1
                           ? (snapshot.include_group && face_count > 1 && matched_people >= 1)
                           : (snapshot.include_group && face_count > 1 && summary.all_refs_present);
    if (!individual && !exact_group && !group)
        return out;

    PeopleHit hit;
    hit.path = path;
    hit.score = summary.best_score;
    hit.face_count = face_count;
    hit.matched_people = matched_people;
    for (int index : matched)
        if (index >= 0 && index < snapshot.reference_names.size())
            hit.matched_reference_names << snapshot.reference_names.at(index);

    if (exact_group) {
        hit.group_kind = PEOPLE_GROUP_KIND_EXACT;
        out.group = hit;
    } else if (group) {
        hit.group_kind = PEOPLE_GROUP_KIND_GROUP;
        out.group = hit;
    }
    if (individual) {
        hit.group_kind.clear();
        out.individual = hit;
    }
    return out;
}

void _sort_people_hits(QList<PeopleHit> &hits)
{
    std::stable_sort(hits.begin(), hits.end(), [](const PeopleHit &a, const PeopleHit &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.path.toLower() < b.path.toLower();
    });
}

int people_scan_thread_count(int requested)
{
    if (requested > 0)
        return requested;
    const unsigned hw = std::thread::hardware_concurrency();
    const int by_memory = int(std::max<qint64>(1, PEOPLE_SCAN_MEMORY_BUDGET_BYTES / PEOPLE_SCAN_BYTES_PER_THREAD));
    return std::clamp(int(hw == 0 ? 2u : hw), 1, by_memory);
}

// ---------------------------------------------------------------- the worker

namespace {

// The file signature of each model; a change of either file empties the cache.
QString models_signature(const PeopleScanSnapshot &snapshot)
{
    return _path_signature_key(snapshot.detector_model) + QLatin1Char('\n') +
           _path_signature_key(snapshot.recognizer_model);
}

PeoplePhotoFaces analyse_photo(PeopleFaceEngines &engines, const QString &path)
{
    PeoplePhotoFaces out;
    const std::shared_ptr<FaceImage> image = _prepare_people_face_image(engines, _load_cv_color_image(engines, path));
    if (!image)
        return out;
    const std::vector<DetectedFace> faces = _detect_faces_in_image(&engines, image.get());
    out.face_count = int(faces.size());
    for (const DetectedFace &face : faces) {
        auto [feature, count] = _extract_face_feature(engines, *image, face);
        (void)count;
        if (feature)
            out.features.push_back(std::move(*feature));
    }
    return out;
}

// Emits a stage's progress for the first item, every 25th and the last, never
// going back when threads finish out of order.
class StageProgress {
public:
    StageProgress(std::function<void(qint64, qint64, int, int)> emit, qint64 total, int start, int end)
        : m_emit(std::move(emit)), m_total(total), m_start(start), m_end(end)
    {
    }
    void reached(qint64 number)
    {
        if (!m_emit || m_total <= 0)
            return;
        if (!(number == 1 || number % PEOPLE_PROGRESS_EVERY == 0 || number == m_total))
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        if (number <= m_last)
            return;
        m_last = number;
        m_emit(number, m_total, m_start, m_end);
    }

private:
    std::function<void(qint64, qint64, int, int)> m_emit;
    qint64 m_total;
    int m_start, m_end;
    std::mutex m_lock;
    qint64 m_last = 0;
};

// The catalog's image paths under the library, with progress from 5 to 20 %;
// nothing when the scan was cancelled meanwhile.
std::optional<QStringList> gather_image_paths(const PeopleScanSnapshot &snapshot, const CancelEvent &cancel,
                                              const std::function<void(qint64, qint64, int, int)> &progress,
                                              ScanCatalog &catalog)
{
    const qint64 catalog_count = catalog._scan_entry_count(snapshot.root, IMAGE_EXTENSIONS, cancel);
    QStringList files;
    StageProgress gathering(progress, catalog_count, 5, 20);
    qint64 number = 0;
    for (const QString &path : catalog._iter_files(snapshot.root, IMAGE_EXTENSIONS, cancel)) {
        if (is_cancelled(cancel))
            return std::nullopt;
        ++number;
        files << path;
        gathering.reached(number);
    }
    if (is_cancelled(cancel))
        return std::nullopt;
    return files;
}

// The engine pairs of a scan: each photo borrows one and hands it back after;
// a new pair is made only when every pair made so far is in use.
class EnginePairs {
public:
    EnginePairs(const PeopleScanSnapshot &snapshot, std::unique_ptr<PeopleFaceEngines> first)
        : m_snapshot(snapshot)
    {
        m_idle.push_back(std::move(first));
    }
    // A pair on loan, handed back when the lease ends, also when the work on
    // the photo throws.
    class Lease {
    public:
        Lease(EnginePairs &pairs, std::unique_ptr<PeopleFaceEngines> engines)
            : m_pairs(pairs), m_engines(std::move(engines))
        {
        }
        ~Lease() { m_pairs.release(std::move(m_engines)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        PeopleFaceEngines &operator*() const { return *m_engines; }

    private:
        EnginePairs &m_pairs;
        std::unique_ptr<PeopleFaceEngines> m_engines;
    };

    Lease acquire()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_idle.empty()) {
                auto e = std::move(m_idle.back());
                m_idle.pop_back();
                return Lease(*this, std::move(e));
            }
        }
        return Lease(*this, _create_people_face_engines(m_snapshot.factory, m_snapshot.detector_model,
                                                        m_snapshot.recognizer_model));
    }

private:
    void release(std::unique_ptr<PeopleFaceEngines> e)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_idle.push_back(std::move(e));
    }

    const PeopleScanSnapshot &m_snapshot;
    std::mutex m_lock;
    std::vector<std::unique_ptr<PeopleFaceEngines>> m_idle;
};

// One photo's part of the scan, on any thread of the pool: its faces (from the
// cache or found afresh) matched against the references. Nothing when the
// date filter leaves it out or it holds no usable face.
class PhotoClassifier {
public:
    PhotoClassifier(const PeopleScanSnapshot &snapshot, const std::shared_ptr<PeopleFeatureCache> &cache,
                    EnginePairs &engines)
        : m_snapshot(snapshot), m_cache(cache), m_engines(engines)
    {
    }

    std::optional<PeopleClassification> operator()(const QString &path)
    {
        if (m_snapshot.date_matches && !m_snapshot.date_matches(path))
            return std::nullopt;
        const QString signature = m_cache ? _path_signature_key(path) : QString();
        std::optional<PeoplePhotoFaces> faces = m_cache ? m_cache->find(signature) : std::nullopt;
        const EnginePairs::Lease engines = m_engines.acquire();
        return classify(path, signature, faces, *engines);
    }

    std::atomic<qint64> examined{0};
    std::atomic<qint64> faces_found{0};

private:
    std::optional<PeopleClassification> classify(const QString &path, const QString &signature,
                                                 std::optional<PeoplePhotoFaces> &faces, PeopleFaceEngines &engines)
    {
        if (!faces) {
            faces = analyse_photo(engines, path);
            if (m_cache)
                m_cache->put(signature, *faces);
        }
        ++examined;
        faces_found += faces->face_count;
        if (faces->face_count == 0 || faces->features.empty())
            return std::nullopt;
        const FaceMatchSummary summary = _people_reference_match_summary(faces->features, m_snapshot.reference_features,
                                                                         engines, m_snapshot.threshold);
        return _classify_people_photo(path, faces->face_count, summary, m_snapshot);
    }

    const PeopleScanSnapshot &m_snapshot;
    const std::shared_ptr<PeopleFeatureCache> &m_cache;
    EnginePairs &m_engines;
};

// What a photo holds while it is worked on: its file's bytes, and its decode
// into a color picture kept whole, 3 bytes a pixel of the size its header
// declares, with what the decoder keeps besides (all the coefficients of a
// progressive JPEG); the picture prepared for the detector is small beside
// it. A file whose header does not tell is charged the dearest decode.
qint64 photo_cost(ScanCatalog &catalog, const QString &path)
{
    DecodeUse use;
    use.kept_bytes_per_pixel = 3;
    const std::optional<ImageDecodeHeader> header = read_image_decode_header(path);
    if (!header)
        return catalog._scan_entry_size(path) + unknown_image_decode_cost(use);
    if (image_header_above_pixel_limit(*header))
        return 0;  // not decoded
    return std::max<qint64>(8LL * 1024 * 1024, catalog._scan_entry_size(path) + image_decode_cost(*header, use));
}

}  // namespace

PeopleScanResult _run_people_scan(const PeopleScanSnapshot &snapshot, const CancelEvent &cancel,
                                  const std::function<void(qint64, qint64, int, int)> &progress,
                                  ScanCatalog &catalog, const std::shared_ptr<PeopleFeatureCache> &cache)
{
    PeopleScanResult result;
    std::unique_ptr<PeopleFaceEngines> first_engines;
    try {
        first_engines = _create_people_face_engines(snapshot.factory, snapshot.detector_model,
                                                    snapshot.recognizer_model);
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    if (cache)
        cache->use_models(models_signature(snapshot));

    const std::optional<QStringList> gathered = gather_image_paths(snapshot, cancel, progress, catalog);
    if (!gathered)
        return {};
    const QStringList &files = *gathered;

    // Scanning: the photos go through the bounded pool, each worked on with an
    // engine pair of its own thread's (pairs are made as threads need them and
    // handed back after each photo); outcomes and progress arrive in file
    // order, so neither depends on the number of threads.
    const qint64 total = files.size();
    StageProgress scanning(progress, total, 20, 95);
    std::vector<std::optional<PeopleClassification>> outcomes(std::size_t(files.size()));
    EnginePairs engines(snapshot, std::move(first_engines));
    PhotoClassifier classify(snapshot, cache, engines);

    auto work = [&](std::size_t i) { return classify(files.at(qsizetype(i))); };
    auto deliver = [&](std::size_t i, std::optional<PeopleClassification> &&outcome) {
        scanning.reached(qint64(i) + 1);
        if (!outcome && platform::holds_other_than_regular_file(files.at(qsizetype(i))))
            catalog._log_passed_over(files.at(qsizetype(i)));
        outcomes[i] = std::move(outcome);
    };
    // Each photo's cost is taken once, the first time the pool asks.
    auto cost = [&](std::size_t i) { return photo_cost(catalog, files.at(qsizetype(i))); };
    WorkerPoolOptions pool;
    pool.threads = people_scan_thread_count(snapshot.threads);
    pool.memory_budget = PEOPLE_SCAN_MEMORY_BUDGET_BYTES;
    pool.cancel = cancel;
    const bool finished = run_bounded_pool<std::optional<PeopleClassification>>(
        std::size_t(files.size()), work, deliver, cost, pool);
    if (!finished || is_cancelled(cancel))
        return {};

    for (const auto &outcome : outcomes) {
        if (!outcome)
            continue;
        if (outcome->group)
            result.group << *outcome->group;
        if (outcome->individual)
            result.individual << *outcome->individual;
    }
    result.photos_examined = classify.examined;
    result.faces_detected = classify.faces_found;
    _sort_people_hits(result.individual);
    _sort_people_hits(result.group);
    return result;
}

}  // namespace tidyfold
