#pragma once
// The similar-image scan: the first SIMILAR_IMAGE_CAP catalogued images of the
// library get a fingerprint (decoded on several threads); images of one pixel
// size and capture day are grouped greedily in capture-time order when their
// hashes lie within SIMILAR_HAMMING_THRESHOLD of the group's base (and, when
// both carry the camera's own time, within SIMILAR_TIME_WINDOW_SECONDS); every
// group member gets a quality score and the best scoring member is the group's
// suggested best. Runs on a worker thread.
#include "dupsim/similar_fingerprint.h"
#include "ops/cancel_event.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace tidyfold {

class ScanCatalog;

inline constexpr int SIMILAR_IMAGE_CAP = 3000;
inline constexpr int SIMILAR_HAMMING_THRESHOLD = 6;
inline constexpr double SIMILAR_TIME_WINDOW_SECONDS = 300.0;

struct SimilarScanResult {
    // Each group: its base first, then the images it claimed in capture-time order.
    QList<QStringList> groups;
    QStringList best_paths;          // one per group, a member of it
    QHash<QString, double> scores;   // the quality score of every group member
    QSet<QString> damaged;           // members that fail the strict image check
    QHash<QString, QString> signatures;  // path signature of every member when it was checked
    qint64 images = 0;               // images fingerprinted (or tried)
    qint64 left_out = 0;             // catalogued images beyond the cap, not looked at
};

// Greedy grouping of the rows (in gathering order). Each group lists row
// indices: base first, then the rows it claimed. Nothing when cancelled.
// progress(bucket number, bucket count) follows every bucket.
std::optional<std::vector<std::vector<int>>> _group_similar_rows(
    const std::vector<SimilarFingerprint> &rows, const CancelEvent &cancel_event = {},
    const std::function<void(qint64, qint64)> &progress = {});

struct SimilarScanReport {
    // (current, total, start percent, end percent) of the phase running.
    std::function<void(qint64, qint64, int, int)> progress;
    std::function<void(const QString &text, const QString &color)> log;
};

// The whole scan of the folder. The empty result when cancelled.
SimilarScanResult run_similar_scan(ScanCatalog &catalog, const QString &folder, const CancelEvent &cancel_event,
                                   const SimilarScanReport &report = {}, int threads = 0);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::SimilarScanResult)
