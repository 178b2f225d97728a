/*
 * Builds the counts, row texts and summary lines for the cleanup results, and removes hits whose
 * files are gone. The text functions only read the hits passed to them. Pruning runs each of the
 * four lists through one shared template, which collects the paths, tests them in parallel and
 * rebuilds the list only if something is missing.
 */
#include "cleanup/advanced_results.h"

#include "engine/parallel.h"
#include "ops/format.h"

#include <QFile>

#include <sys/stat.h>
#include <vector>

namespace tidyfold {

QualityCounts quality_counts(const QList<QualityHit> &hits)
{
    QualityCounts counts;
    counts.total = hits.size();
    for (const QualityHit &hit : hits) {
        // Each word is searched for as a case-sensitive substring and independently of the others,
        // so the three counts need not add up to total.
        counts.blurry += hit.flags.contains(QLatin1String("blurry")) ? 1 : 0;
        counts.dark += hit.flags.contains(QLatin1String("dark")) ? 1 : 0;
        counts.corrupted += hit.flags.contains(QLatin1String("corrupted")) ? 1 : 0;
    }
    return counts;
}

QString quality_row_text(const QualityHit &hit)
{
    return QLatin1Char('[') + hit.flags + QStringLiteral("] ") + hit.path;
}

QString large_row_text(const LargeHit &hit) { return _format_size(double(hit.size)) + QStringLiteral(" | ") + hit.path; }

QString screenshot_result_line(qint64 count) { return QStringLiteral("Results: %1 screenshot(s)").arg(count); }

QString large_result_line(const QList<LargeHit> &hits)
{
    // Sizes are summed as integers and turned to double only for formatting, so the additions
    // themselves do not round.
    qint64 total = 0;
    for (const LargeHit &hit : hits)
        total += hit.size;
    return QStringLiteral("Results: top %1 large file(s), total %2").arg(hits.size()).arg(_format_size(double(total)));
}

QString quality_result_line(const QualityCounts &c)
{
    return QStringLiteral("Results: %1 issue(s) | blurry: %2 | dark: %3 | corrupted: %4")
        .arg(c.total)
        .arg(c.blurry)
        .arg(c.dark)
        .arg(c.corrupted);
}

QString junk_result_line(qint64 count) { return QStringLiteral("Results: %1 probable junk file(s)").arg(count); }

QStringList large_paths(const QList<LargeHit> &hits)
{
    QStringList paths;
    for (const LargeHit &hit : hits)
        paths.append(hit.path);
    return paths;
}

QStringList quality_paths(const QList<QualityHit> &hits, qsizetype limit)
{
    QStringList paths;
    // A limit of zero or less gives an empty list, and one beyond the size gives all the paths.
    for (qsizetype i = 0; i < hits.size() && i < limit; ++i)
        paths.append(hits.at(i).path);
    return paths;
}

bool listed_file_exists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {

// Existence of every path, tested in parallel chunks.
std::vector<char> existence(const QStringList &paths)
{
    // Elements are char rather than bool because vector<bool> packs its flags into shared bits,
    // which threads working on neighbouring chunks could not write independently.
    std::vector<char> present(std::size_t(paths.size()), 0);
    parallel_chunks(std::size_t(paths.size()), catalog_thread_count(), [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t i = begin; i < end; ++i)
            present[i] = listed_file_exists(paths.at(qsizetype(i))) ? 1 : 0;
    }, 2048);
    return present;
}

// Keeps the items whose path still exists, in their old order, and tells whether any were dropped.
// path_of gets the path out of an item, which lets plain path lists and hit structs share the
// code.
template <class T, class PathOf>
bool keep_present(QList<T> &items, PathOf path_of)
{
    QStringList paths;
    paths.reserve(items.size());
    for (const T &item : items)
        paths.append(path_of(item));
    const std::vector<char> present = existence(paths);
    QList<T> kept;
    kept.reserve(items.size());
    // present has one flag per item at the same index, so items must not change between collecting
    // the paths and this loop.
    for (qsizetype i = 0; i < items.size(); ++i)
        if (present[std::size_t(i)])
            kept.append(items.at(i));
    const bool changed = kept.size() != items.size();
    if (changed)
        items = std::move(kept);
    return changed;
}

}  // namespace

bool prune_missing_hits(AdvancedResults &results)
{
    // Screenshot and junk hits are plain paths, so the item is its own path.
    const auto self = [](const QString &p) -> const QString & { return p; };
    bool changed = keep_present(results.screenshot_hits, self);
    // The call stands to the left of || on purpose: with changed first, a loss among the
    // screenshots would short-circuit and leave the later lists unpruned.
    changed = keep_present(results.large_hits, [](const LargeHit &h) -> const QString & { return h.path; }) || changed;
    changed = keep_present(results.quality_hits, [](const QualityHit &h) -> const QString & { return h.path; }) || changed;
    changed = keep_present(results.junk_hits, self) || changed;
    return changed;
}

}  // namespace tidyfold
