#pragma once
// The people scan: every image of the library folder is searched for the faces
// of the reference people and listed as an individual photo (one face) or a
// group photo (several faces; an exact group shows exactly the reference
// people). The worker reads only its snapshot, makes its own face engines (one
// pair per thread) and returns one PeopleScanResult.
#include "app/tab_keys.h"
#include "catalog/bounded_cache.h"
#include "ops/cancel_event.h"
#include "people/face_engine.h"
#include "people/face_pipeline.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tidyfold {

class ScanCatalog;

inline const QString PEOPLE_SCAN_LABEL = QStringLiteral("People scan");
inline const QString PEOPLE_GROUP_KIND_EXACT = QStringLiteral("Exact Group");
inline const QString PEOPLE_GROUP_KIND_GROUP = QStringLiteral("Group");
inline constexpr int PEOPLE_PROGRESS_EVERY = 25;
// Decoded photos are the memory cost of a scan thread (a 50 MP photo is about
// 150 MB decoded); the scan runs as many threads as this budget allows.
inline constexpr qint64 PEOPLE_SCAN_MEMORY_BUDGET_BYTES = 1200LL * 1024 * 1024;
inline constexpr qint64 PEOPLE_SCAN_BYTES_PER_THREAD = 150LL * 1024 * 1024;

struct PeopleHit {
    QString path;
    double score = 0.0;
    int face_count = 0;
    int matched_people = 0;
    QStringList matched_reference_names;
    // "Exact Group" or "Group" on hits of the group list; empty on individual hits.
    QString group_kind;
    bool operator==(const PeopleHit &) const = default;
};

struct PeopleScanResult {
    // Set only when the worker could not make its face engines; the lists are then empty.
    std::optional<QString> error;
    QList<PeopleHit> individual;
    QList<PeopleHit> group;
    // Counts for the log and the benchmark: photos that passed the date test
    // and were looked at, and the faces found in them.
    qint64 photos_examined = 0;
    qint64 faces_detected = 0;
};

// What one photo gave the face pipeline: the number of detected faces and the
// features of those faces whose feature could be extracted, in detection order.
struct PeoplePhotoFaces {
    int face_count = 0;
    std::vector<FaceFeature> features;
};

// Photo analyses kept between scans, keyed by the file's path signature; a
// change of the model files empties it. Shared by the scan threads.
class PeopleFeatureCache {
public:
    explicit PeopleFeatureCache(std::size_t limit = 8000) : m_limit(limit) {}
    void use_models(const QString &models_signature);
    std::optional<PeoplePhotoFaces> find(const QString &signature);
    void put(const QString &signature, PeoplePhotoFaces faces);
    void clear();
    std::size_t size();

private:
    std::mutex m_lock;
    std::size_t m_limit;
    QString m_models;
    LruMap<PeoplePhotoFaces> m_map;
};

// The values the scan start takes on the GUI thread and hands to the worker.
struct PeopleScanSnapshot {
    QString root;
    bool include_individual = true;
    bool include_group = true;
    bool include_exact_group = true;
    double threshold = 0.0;
    // The photo date test; null passes every photo.
    std::function<bool(const QString &path)> date_matches;
    std::vector<FaceFeature> reference_features;
    QStringList reference_names;  // one per reference feature
    PeopleFaceEnginesFactory factory;
    QString detector_model;
    QString recognizer_model;
    // Scan threads; 0 chooses by the cores and the memory budget.
    int threads = 0;
};

// The classification of one photo with its match summary, by the snapshot's
// include flags; at most one of the two is set.
struct PeopleClassification {
    std::optional<PeopleHit> individual;
    std::optional<PeopleHit> group;
};
PeopleClassification _classify_people_photo(const QString &path, int face_count, const FaceMatchSummary &summary,
                                            const PeopleScanSnapshot &snapshot);

// Score, highest first; equal scores by the lower-cased path; stable.
void _sort_people_hits(QList<PeopleHit> &hits);

int people_scan_thread_count(int requested);

// The worker. progress(current, total, start %, end %) reports each stage; it
// is called from the scan threads. Throws only for faults outside the
// per-photo pipeline. A cancelled run gives empty lists.
PeopleScanResult _run_people_scan(const PeopleScanSnapshot &snapshot, const CancelEvent &cancel,
                                  const std::function<void(qint64, qint64, int, int)> &progress,
                                  ScanCatalog &catalog, const std::shared_ptr<PeopleFeatureCache> &cache);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::PeopleScanResult)
