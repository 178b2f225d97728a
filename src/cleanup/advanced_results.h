#pragma once
// The results of the four cleanup scans as the Advanced Cleanup tab keeps them,
// the texts their rows and summary lines show, and the refresh that drops files
// which have left the disk. Qt Core only.
#include "cleanup/media_scans.h"
#include "cleanup/quality_scan.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tidyfold {

// Result kinds: which scan's result the tab shows ("" when none).
inline const QString RESULT_KIND_SCREENSHOTS = QStringLiteral("screenshots");
inline const QString RESULT_KIND_LARGE = QStringLiteral("large");
inline const QString RESULT_KIND_QUALITY = QStringLiteral("quality");
inline const QString RESULT_KIND_JUNK = QStringLiteral("junk");

struct AdvancedResults {
    QStringList screenshot_hits;
    QList<LargeHit> large_hits;
    QList<QualityHit> quality_hits;
    QStringList junk_hits;
    QString advanced_active_result_kind;

    bool operator==(const AdvancedResults &) const = default;
};

// Counts of the quality hits whose flags text holds each word (one hit may
// count twice; a hit that is only low-res counts in none).
struct QualityCounts {
    qint64 total = 0;
    qint64 blurry = 0;
    qint64 dark = 0;
    qint64 corrupted = 0;
};
QualityCounts quality_counts(const QList<QualityHit> &hits);

// Row texts of the result lists.
QString quality_row_text(const QualityHit &hit);  // "[flags] path"
QString large_row_text(const LargeHit &hit);      // "<size> | path"

// Dashboard result lines.
QString screenshot_result_line(qint64 count);
QString large_result_line(const QList<LargeHit> &hits);
QString quality_result_line(const QualityCounts &counts);
QString junk_result_line(qint64 count);

// The first `limit` paths of each kind of hit.
QStringList large_paths(const QList<LargeHit> &hits);
QStringList quality_paths(const QList<QualityHit> &hits, qsizetype limit);

// Whether a listed file is still there: any entry under its path counts, a
// folder too (a file replaced by a folder of its name stays listed; the trash
// never takes a folder from a list of files). A path whose status cannot be
// read counts as gone.
bool listed_file_exists(const QString &path);

// Drops every hit whose file is gone from all four lists, in place, testing on
// several threads when there are many. Returns true when anything was dropped.
bool prune_missing_hits(AdvancedResults &results);

}  // namespace tidyfold
