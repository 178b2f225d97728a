/*
 * Finds groups of similar images under a folder and returns them with their scores and damage
 * flags. The catalog is refreshed first, then paths are gathered up to a cap, fingerprinted in a
 * worker pool, grouped by _group_similar_rows and finally scored and checked member by member.
 * Each stage feeds the next: gathered paths become rows, and groups are lists of row indexes until
 * they are turned back into paths. Cancelling at any stage gives an empty result rather than a
 * partial one.
 */
#include "dupsim/similar_scan.h"

#include "app/constants.h"
#include "engine/worker_pool.h"
#include "catalog/scan_catalog.h"
#include "dupsim/duplicate_scan.h"
#include "dupsim/similar_best.h"
#include "dupsim/similar_decode.h"
#include "platform/regular_file.h"

#include <QDate>
#include <QSize>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace tidyfold {

namespace {

// True for the first item, each multiple of step and the last: with 60 items and a step of 25 that
// is 1, 25, 50 and 60.
bool report_step(qint64 number, qint64 total, qint64 step)
{
    return number == 1 || number % step == 0 || number == total;
}

bool is_cancelled_now(const CancelEvent &e) { return is_cancelled(e); }

// What the decodes of the scan may hold at once, in the fingerprint pass and
// in the pass of quality scores alike.
constexpr qint64 SIMILAR_MEMORY_BUDGET = qint64(1) << 30;

}  // namespace

// Returns groups of indexes into rows, each row in at most one group. An empty list means nothing
// similar was found, while nullopt means the scan was cancelled.
std::optional<std::vector<std::vector<int>>> _group_similar_rows(const std::vector<SimilarFingerprint> &rows,
                                                                  const CancelEvent &cancel_event,
                                                                  const std::function<void(qint64, qint64)> &progress)
{
    // Buckets of equal stored size and capture day, in first-occurrence order.
    struct BucketKey {
        int w, h;
        qint64 day;
        bool operator<(const BucketKey &o) const { return std::tie(w, h, day) < std::tie(o.w, o.h, o.day); }
    };
    std::map<BucketKey, int> bucket_of;
    std::vector<std::vector<int>> buckets;
    for (int i = 0; i < int(rows.size()); ++i) {
        const SimilarFingerprint &r = rows[std::size_t(i)];
        // The size is the stored one without orientation, so a 4000 x 3000 and a 3000 x 4000
        // picture never meet in one bucket.
        const BucketKey key{r.size.width(), r.size.height(), r.date.toJulianDay()};
        // The value offered is the index of the bucket about to be appended; when the key already
        // exists, try_emplace leaves its index alone and no bucket is added.
        auto [it, added] = bucket_of.try_emplace(key, int(buckets.size()));
        if (added)
            buckets.emplace_back();
        buckets[std::size_t(it->second)].push_back(i);
    }

    std::vector<std::vector<int>> groups;
    const qint64 m = qint64(buckets.size());
    constexpr std::int64_t window_us = std::int64_t(SIMILAR_TIME_WINDOW_SECONDS * 1000000.0);
    for (qint64 b = 0; b < m; ++b) {
        if (is_cancelled_now(cancel_event))
            return std::nullopt;
        std::vector<int> &bucket = buckets[std::size_t(b)];
        if (bucket.size() >= 2) {
            // Time order makes the earliest unclaimed image the base of each group; the stable
            // sort keeps rows with equal times in gathering order, so the outcome is repeatable.
            std::stable_sort(bucket.begin(), bucket.end(), [&](int a, int c) {
                return rows[std::size_t(a)].dt < rows[std::size_t(c)].dt;
            });
            std::vector<char> claimed(bucket.size(), 0);
            for (std::size_t i = 0; i < bucket.size(); ++i) {
                if (is_cancelled_now(cancel_event))
                    return std::nullopt;
                if (claimed[i])
                    continue;
                claimed[i] = 1;
                const SimilarFingerprint &base = rows[std::size_t(bucket[i])];
                std::vector<int> group{bucket[i]};
                for (std::size_t j = i + 1; j < bucket.size(); ++j) {
                    if (claimed[j])
                        continue;
                    const SimilarFingerprint &cand = rows[std::size_t(bucket[j])];
                    // The time window counts only when both times are precise. The loop skips
                    // rather than stops here, because a later candidate without a precise time may
                    // still match by hash.
                    if (base.has_precise_time && cand.has_precise_time &&
                        std::llabs(cand.dt.civil_us() - base.dt.civil_us()) > window_us)
                        continue;
                    // Candidates are compared with the base, not with each other. If B is near A
                    // and C is near B but too far from A, C stays unclaimed and may become a base
                    // itself.
                    if (_hamming(base.hash, cand.hash) <= SIMILAR_HAMMING_THRESHOLD) {
                        group.push_back(bucket[j]);
                        claimed[j] = 1;
                    }
                }
                if (group.size() > 1)
                    groups.push_back(std::move(group));
            }
        }
        if (progress && report_step(b + 1, m, 10))
            progress(b + 1, m);
    }
    return groups;
}

// Progress is reported in percentage bands: gathering 5 to 20, fingerprints 20 to 70, grouping 70
// to 95. Both callbacks in report may be left empty.
SimilarScanResult run_similar_scan(ScanCatalog &catalog, const QString &folder, const CancelEvent &cancel_event,
                                   const SimilarScanReport &report, int threads)
{
    // Decoding is all computation: one thread for every core.
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    auto progress = [&](qint64 current, qint64 total, int start, int end) {
        if (report.progress)
            report.progress(current, total, start, end);
    };

    // The disk as it is now: photos added since the last scan count too.
    if (!catalog._refresh_scan_catalog(folder, cancel_event))
        return {};
    // Count and gather: the first images in catalog order, up to the cap.
    const qint64 catalogued = catalog._scan_entry_count(folder, IMAGE_EXTENSIONS, cancel_event);
    const qint64 total = std::min<qint64>(SIMILAR_IMAGE_CAP, catalogued);
    QStringList gathered;
    qint64 number = 0;
    // Other names of one file (hard links: one device and inode) are one
    // image: only its first name is compared, as exact duplicates treat them.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_files;
    for (const QString &path : catalog._iter_files(folder, IMAGE_EXTENSIONS, cancel_event)) {
        if (is_cancelled(cancel_event))
            return {};
        // Counted before the hard link test, so a skipped second name is not reported as left out:
        // 10 catalogued names with one repeat give number 10, 9 gathered and 0 left out.
        ++number;
        const std::optional<ScanEntry> entry = catalog.stored_entry(path);
        // An inode of 0 in the catalog is treated as unknown, and the identity is then asked for
        // by path. A file whose identity cannot be found is kept, since it cannot be matched to
        // another name.
        const std::optional<FileIdentity> identity =
            entry && entry->inode != 0 ? FileIdentity{entry->device, entry->inode} : _file_identity_of(path);
        if (identity && !seen_files.insert({identity->device, identity->inode}).second)
            continue;
        gathered << path;
        // Skipped names raise number without using up the cap, so it can pass total; the min keeps
        // the reported value within range.
        if (total > 0 && report_step(number, total, 25))
            progress(std::min(number, total), total, 5, 20);
        if (gathered.size() >= SIMILAR_IMAGE_CAP)
            break;
    }
    if (is_cancelled(cancel_event))
        return {};
    SimilarScanResult result;
    result.images = gathered.size();
    result.left_out = std::max<qint64>(0, catalogued - number);
    if (result.left_out > 0 && report.log)
        report.log(QStringLiteral("Similar scan: only the first %1 images are compared per scan; %2 more image(s) "
                                  "were left out.")
                       .arg(gathered.size())
                       .arg(result.left_out),
                   QStringLiteral("#8A6A50"));

    // Fingerprints, several images at a time; rows keep the gathering order.
    const SimilarFingerprinter fingerprinter(catalog.media());
    const qint64 n = gathered.size();
    std::vector<SimilarFingerprint> rows;
    rows.reserve(std::size_t(n));
    WorkerPoolOptions pool;
    pool.threads = threads;
    pool.cancel = cancel_event;
    pool.memory_budget = SIMILAR_MEMORY_BUDGET;
    // The second function receives the results and appends to rows without a lock, so it depends
    // on the pool calling it one at a time and in index order. The last function gives the cost of
    // each image, which the pool weighs against the memory budget.
    const bool fingerprinted = run_bounded_pool<std::optional<SimilarFingerprint>>(
        std::size_t(n), [&](std::size_t i) { return fingerprinter._similar_fingerprint(gathered[qsizetype(i)]); },
        [&](std::size_t i, std::optional<SimilarFingerprint> &&fp) {
            // An image without a fingerprint adds no row, so from here on a row index is not an
            // index into gathered; later steps take the path from the row itself.
            if (fp)
                rows.push_back(std::move(*fp));
            else if (platform::holds_other_than_regular_file(gathered[qsizetype(i)]))
                catalog._log_passed_over(gathered[qsizetype(i)]);
            const qint64 done = qint64(i) + 1;
            if (report_step(done, n, 25))
                progress(done, n, 20, 70);
        },
        [&](std::size_t i) { return fingerprinter._fingerprint_cost(gathered[qsizetype(i)]); }, pool);
    if (!fingerprinted || is_cancelled(cancel_event))
        return {};

    const auto grouped = _group_similar_rows(rows, cancel_event, [&](qint64 b, qint64 m) { progress(b, m, 70, 95); });
    if (!grouped)
        return {};

    // Quality scores and the strict check of every group member, at full
    // resolution: its decodes pass in strips one after another, so a member
    // holds what one full-resolution decode keeps.
    std::vector<qint64> member_costs;
    for (const auto &g : *grouped) {
        QStringList paths;
        for (int row : g) {
            paths << rows[std::size_t(row)].path;
            // Costs form one flat list, group after group and member after member, in the same
            // order as the paths in result.groups. Changing one order without the other would
            // attach costs to the wrong files.
            member_costs.push_back(grey_decode_cost(paths.back(), 0));
        }
        result.groups << paths;
    }
    // Runs with the same thread count, cancel event and memory budget as the fingerprint pass. On
    // failure the whole result is dropped, so no caller sees groups with only some members scored.
    if (!_score_and_check_members(result, member_costs, pool))
        return {};
    return result;
}

}  // namespace tidyfold
