#include "dupsim/duplicate_scan.h"

#include "app/constants.h"
#include "catalog/parallel.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tidyfold {

bool _code_point_less(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x == y)
            continue;
        // A surrogate stands for a code point above every other UTF-16 unit.
        const bool xs = QChar::isSurrogate(x), ys = QChar::isSurrogate(y);
        if (xs != ys)
            return ys;
        return x < y;
    }
    return a.size() < b.size();
}

namespace {

// One same-size file of a bucket of two or more.
struct Candidate {
    QString path;
    std::int64_t size = 0;
    QString head;    // digest of the first bytes, when the file is large enough to have one
    QString digest;  // whole-file digest; empty when ruled out or unreadable
    bool unreadable = false;
    bool done = false;
};

struct Bucket {
    std::int64_t size = 0;
    std::vector<std::size_t> members;  // indexes into the candidates, in catalog order
};

// Counts finished candidates and reports at the first, every tenth and the
// last, and in between at most twice a second so the byte count moves on.
// Counting takes no lock; only a report does, and a report that a later count
// has overtaken is left out, so the percentages only rise.
class HashProgress {
public:
    HashProgress(const DuplicateScanServices &services, std::int64_t total, std::int64_t bytes_total)
        : m_services(services), m_total(total), m_bytes_total(bytes_total)
    {
        m_clock.start();
    }

    void finished(std::int64_t size)
    {
        if (!m_services.progress)
            return;
        const std::int64_t done = ++m_done;
        const std::int64_t bytes = m_bytes_done += size;
        const bool due = done == 1 || done % 10 == 0 || done == m_total;
        if (!due && m_last_report_ms.load(std::memory_order_relaxed) + 500 > m_clock.elapsed())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (done <= m_reported)
            return;
        m_reported = done;
        m_last_report_ms = m_clock.elapsed();
        DuplicateScanProgress p;
        p.current = done;
        p.total = m_total;
        p.start_pct = 35;
        p.end_pct = 95;
        p.bytes_done = bytes;
        p.bytes_total = m_bytes_total;
        m_services.progress(p);
    }

private:
    const DuplicateScanServices &m_services;
    const std::int64_t m_total;
    const std::int64_t m_bytes_total;
    std::atomic<std::int64_t> m_done{0};
    std::atomic<std::int64_t> m_bytes_done{0};
    std::atomic<qint64> m_last_report_ms{0};
    std::mutex m_mutex;
    std::int64_t m_reported = 0;
    QElapsedTimer m_clock;
};

// Runs fn(index) over the indexes on a few threads, each taking the next
// index as it becomes free; stops taking work once the cancel event is set.
template <typename Fn>
void for_each_parallel(const std::vector<std::size_t> &indexes, int threads, const CancelEvent &cancel, Fn fn)
{
    if (indexes.empty())
        return;
    const int workers = std::max(1, std::min<int>(threads, int(indexes.size())));
    std::atomic<std::size_t> next{0};
    parallel_chunks(
        std::size_t(workers), workers,
        [&](std::size_t, std::size_t, int) {
            for (std::size_t i = next++; i < indexes.size(); i = next++) {
                if (is_cancelled(cancel))
                    return;
                fn(indexes[i]);
            }
        },
        1);
}

}  // namespace

DuplicateScanResult _run_duplicate_scan(const DuplicateScanServices &services, const QString &root,
                                        const CancelEvent &cancel_event)
{
    ScanCatalog &catalog = *services.catalog;
    const int threads = services.threads > 0 ? services.threads : catalog_thread_count();

    // Phase one: size buckets from the catalog; no file is opened.
    const std::int64_t total_entries = catalog._scan_entry_count(root, MEDIA_EXTENSIONS, cancel_event);
    std::vector<std::pair<std::int64_t, std::vector<QString>>> size_map;
    std::unordered_map<std::int64_t, std::size_t> size_index;
    std::int64_t idx = 0;
    for (const ScanEntry &entry : catalog._iter_file_entries(root, MEDIA_EXTENSIONS, cancel_event)) {
        if (is_cancelled(cancel_event))
            return {};
        ++idx;
        const std::int64_t size = std::max<std::int64_t>(0, entry.size);
        auto [it, inserted] = size_index.try_emplace(size, size_map.size());
        if (inserted)
            size_map.emplace_back(size, std::vector<QString>{});
        size_map[it->second].second.push_back(entry.path);
        if (services.progress && total_entries > 0 && (idx == 1 || idx % 25 == 0 || idx == total_entries)) {
            DuplicateScanProgress p;
            p.current = idx;
            p.total = total_entries;
            p.start_pct = 5;
            p.end_pct = 35;
            services.progress(p);
        }
    }
    if (is_cancelled(cancel_event))
        return {};

    DuplicateScanResult result;
    result.files = idx;

    std::vector<Candidate> candidates;
    std::vector<Bucket> buckets;
    std::int64_t candidate_bytes = 0;
    for (auto &[size, paths] : size_map) {
        if (paths.size() < 2)
            continue;
        Bucket bucket;
        bucket.size = size;
        for (QString &path : paths) {
            bucket.members.push_back(candidates.size());
            candidates.push_back(Candidate{std::move(path), size, {}, {}, false, false});
            candidate_bytes += size;
        }
        buckets.push_back(std::move(bucket));
    }
    size_map.clear();
    HashProgress progress(services, std::int64_t(candidates.size()), candidate_bytes);
    std::atomic<std::int64_t> bytes_read{0};

    // Phase two, first step: head digests of the files larger than a head, so
    // that a file whose head no other file of its size shares is ruled out
    // without reading the rest of it.
    std::vector<std::size_t> heads;
    for (const Bucket &bucket : buckets)
        if (bucket.size > HEAD_DIGEST_BYTES)
            heads.insert(heads.end(), bucket.members.begin(), bucket.members.end());
    for_each_parallel(heads, threads, cancel_event, [&](std::size_t i) {
        Candidate &c = candidates[i];
        try {
            c.head = sha256_file_head(c.path, HEAD_DIGEST_BYTES);
            bytes_read += HEAD_DIGEST_BYTES;
        } catch (const std::exception &) {
            c.unreadable = true;
            c.done = true;
            progress.finished(c.size);
        }
    });
    if (is_cancelled(cancel_event))
        return {};

    // Second step: whole-file digests of the small files and of the large ones
    // whose head another file of the bucket shares.
    std::vector<std::size_t> full;
    for (const Bucket &bucket : buckets) {
        if (bucket.size <= HEAD_DIGEST_BYTES) {
            full.insert(full.end(), bucket.members.begin(), bucket.members.end());
            continue;
        }
        QHash<QString, int> head_counts;
        for (std::size_t i : bucket.members)
            if (!candidates[i].unreadable)
                ++head_counts[candidates[i].head];
        for (std::size_t i : bucket.members) {
            Candidate &c = candidates[i];
            if (c.unreadable)
                continue;
            if (head_counts.value(c.head) > 1) {
                full.push_back(i);
            } else {
                c.done = true;
                progress.finished(c.size);
            }
        }
    }
    for_each_parallel(full, threads, cancel_event, [&](std::size_t i) {
        Candidate &c = candidates[i];
        try {
            bool was_read = false;
            c.digest = services.digests->_sha256(c.path, &was_read);
            if (was_read)
                bytes_read += c.size;
        } catch (const std::exception &) {
            c.unreadable = true;
        }
        c.done = true;
        progress.finished(c.size);
    });
    if (is_cancelled(cancel_event))
        return {};
    result.bytes_read = bytes_read.load();

    // Groups per bucket in the order their digests were first met.
    for (const Bucket &bucket : buckets) {
        std::vector<std::pair<QString, QStringList>> by_digest;
        QHash<QString, std::size_t> digest_index;
        for (std::size_t i : bucket.members) {
            const Candidate &c = candidates[i];
            if (c.unreadable) {
                result.unreadable.append(c.path);
                continue;
            }
            if (c.digest.isEmpty())
                continue;
            auto it = digest_index.find(c.digest);
            if (it == digest_index.end()) {
                it = digest_index.insert(c.digest, by_digest.size());
                by_digest.emplace_back(c.digest, QStringList{});
            }
            by_digest[*it].second.append(c.path);
        }
        for (auto &[digest, paths] : by_digest) {
            if (paths.size() < 2)
                continue;
            result.wasted += bucket.size * std::int64_t(paths.size() - 1);
            std::stable_sort(paths.begin(), paths.end(), _code_point_less);
            result.groups.append(std::move(paths));
        }
    }
    return result;
}

}  // namespace tidyfold
