#include "dupsim/duplicate_scan.h"

#include "app/constants.h"
#include "engine/parallel.h"
#include "platform/file_status.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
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

void _drop_other_names_of_one_file(std::vector<QString> &paths)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::erase_if(paths, [&seen](const QString &path) {
        const auto status = platform::file_status(path, false);
        if (!status)
            return false;  // the read later says what is wrong with it
        return !seen.insert({status->device, status->inode}).second;
    });
}

namespace {

// The catalog's status of a file: with its path and size, its signature in
// the digest cache.
struct ListedStatus {
    std::int64_t mtime_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;
};

struct ListedFile {
    QString path;
    ListedStatus status;
};

// A SHA-256 digest as its 32 bytes: a candidate holds two without a text of
// its own on the heap.
using DigestBytes = std::array<unsigned char, 32>;

struct DigestBytesHash {
    std::size_t operator()(const DigestBytes &d) const noexcept
    {
        std::size_t h = 0;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

DigestBytes digest_bytes(const QString &hex)
{
    DigestBytes out{};
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
    std::memcpy(out.data(), raw.constData(), std::min<std::size_t>(out.size(), std::size_t(raw.size())));
    return out;
}

// Names of one file (one device and inode) among a bucket's files, by the
// catalog's status where it has one: every name but the first is dropped.
void drop_other_names(std::vector<ListedFile> &files)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::erase_if(files, [&seen](const ListedFile &file) {
        std::uint64_t device = file.status.device, inode = file.status.inode;
        if (inode == 0) {
            const auto status = platform::file_status(file.path, false);
            if (!status)
                return false;  // the read later says what is wrong with it
            device = status->device;
            inode = status->inode;
        }
        return !seen.insert({device, inode}).second;
    });
}

// One same-size file of a bucket of two or more.
struct Candidate {
    QString path;
    std::int64_t size = 0;
    ListedStatus status;
    // The first eight bytes of the digest of the file's head, when it is large
    // enough to have one: two heads that differ here differ, and two that do
    // not are only ever read in full, so eight bytes decide as well as 32.
    std::uint64_t head = 0;
    DigestBytes digest{};  // whole-file digest, when has_digest
    bool has_digest = false;
    bool unreadable = false;
    bool gone = false;  // deleted since the catalog was brought up to date: no longer a candidate
};

// A read that failed because the file is no longer there leaves the file out
// of the scan, as the catalog would have; any other failure makes it unreadable.
void mark_failed(Candidate &c)
{
    if (platform::path_exists(c.path))
        c.unreadable = true;
    else
        c.gone = true;
}

// The digest-cache key of a candidate, from the catalog's status of it (the
// status of the file itself where the catalog has none).
QString signature_of(const Candidate &c)
{
    if (c.status.inode == 0 && c.status.ctime_ns == 0)
        return _path_signature_key(c.path);
    return _signature_key(c.path, c.size, c.status.mtime_ns, c.status.device, c.status.inode, c.status.ctime_ns);
}

// Whole-file digests are looked up in and stored to the digest cache this
// many files at a time, around the pool that reads the rest.
constexpr std::size_t DIGEST_BATCH = 2048;

struct Bucket {
    std::int64_t size = 0;
    std::vector<std::size_t> members;  // indexes into the candidates, in catalog order
};

// Counts finished candidates and reports at the first, every tenth and the
// last, and in between at most twice a second so the byte count moves on.
// Called on the scan's own thread only, in input order.
class HashProgress {
public:
    HashProgress(const DuplicateScanServices &services, std::int64_t total, std::int64_t bytes_total)
        : m_services(services), m_total(total), m_bytes_total(bytes_total)
    {
        m_clock.start();
    }

    void finished(std::int64_t size)
    {
        ++m_done;
        m_bytes_done += size;
        if (!m_services.progress)
            return;
        const bool due = m_done == 1 || m_done % 10 == 0 || m_done == m_total;
        if (!due && m_clock.elapsed() < 500)
            return;
        m_clock.restart();
        DuplicateScanProgress p;
        p.current = m_done;
        p.total = m_total;
        p.start_pct = 35;
        p.end_pct = 95;
        p.bytes_done = m_bytes_done;
        p.bytes_total = m_bytes_total;
        m_services.progress(p);
    }

private:
    const DuplicateScanServices &m_services;
    const std::int64_t m_total;
    const std::int64_t m_bytes_total;
    std::int64_t m_done = 0;
    std::int64_t m_bytes_done = 0;
    QElapsedTimer m_clock;
};

// What reading one candidate gave.
struct ReadOutcome {
    QString digest;
    bool ok = false;
    bool read = false;  // the digest came from the file, not the cache
    std::int64_t bytes_read = 0;
};

// Reads the candidates of `indexes` with read(candidate) on `threads` threads
// and hands each outcome, in input order, to take(candidate, outcome) on this
// thread. The files are small and many, so the threads claim them a few at a
// time from one counter and take no lock per file; the outcomes are handed
// over a slice at a time. False when the cancel event stopped it.
bool read_all(std::vector<Candidate> &candidates, const std::vector<std::size_t> &indexes, int threads,
              const CancelEvent &cancel, const std::function<ReadOutcome(const Candidate &)> &read,
              const std::function<void(Candidate &, ReadOutcome &&)> &take)
{
    constexpr std::size_t SLICE = 4096, CLAIM = 16;
    std::vector<ReadOutcome> outcomes;
    for (std::size_t from = 0; from < indexes.size(); from += SLICE) {
        const std::size_t count = std::min(SLICE, indexes.size() - from);
        outcomes.assign(count, ReadOutcome{});
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stopped{false};
        const int workers = int(std::clamp<std::size_t>(std::size_t(std::max(1, threads)), 1, (count + CLAIM - 1) / CLAIM));
        parallel_chunks(std::size_t(workers), workers, [&](std::size_t, std::size_t, int) {
            for (;;) {
                const std::size_t begin = next.fetch_add(CLAIM);
                if (begin >= count)
                    return;
                if (is_cancelled(cancel)) {
                    stopped = true;
                    return;
                }
                for (std::size_t k = begin; k < std::min(count, begin + CLAIM); ++k)
                    outcomes[k] = read(candidates[indexes[from + k]]);
            }
        }, 1);
        if (stopped || is_cancelled(cancel))
            return false;
        for (std::size_t k = 0; k < count; ++k)
            take(candidates[indexes[from + k]], std::move(outcomes[k]));
    }
    return true;
}

}  // namespace

DuplicateScanResult _run_duplicate_scan(const DuplicateScanServices &services, const QString &root,
                                        const CancelEvent &cancel_event)
{
    ScanCatalog &catalog = *services.catalog;
    const int threads = services.threads > 0 ? services.threads : catalog_thread_count();

    // The disk as it is now: copies added since the last scan count too.
    if (!catalog._refresh_scan_catalog(root, cancel_event))
        return {};
    // Phase one: size buckets from the catalog; no file is opened.
    const std::int64_t total_entries = catalog._scan_entry_count(root, MEDIA_EXTENSIONS, cancel_event);
    std::vector<std::pair<std::int64_t, std::vector<ListedFile>>> size_map;
    std::unordered_map<std::int64_t, std::size_t> size_index;
    std::int64_t idx = 0;
    // The catalog was brought up to date just now: its own status of each
    // file serves, with no existence test of its own.
    catalog._visit_file_statuses(root, MEDIA_EXTENSIONS, cancel_event, [&](const ScanFileStatus &entry) {
        ++idx;
        const std::int64_t size = std::max<std::int64_t>(0, entry.size);
        auto [it, inserted] = size_index.try_emplace(size, size_map.size());
        if (inserted)
            size_map.emplace_back(size, std::vector<ListedFile>{});
        size_map[it->second].second.push_back(
            ListedFile{entry.path, ListedStatus{entry.mtime_ns, entry.device, entry.inode, entry.ctime_ns}});
        if (services.progress && total_entries > 0 && (idx == 1 || idx % 25 == 0 || idx == total_entries)) {
            DuplicateScanProgress p;
            p.current = idx;
            p.total = total_entries;
            p.start_pct = 5;
            p.end_pct = 35;
            services.progress(p);
        }
    });
    if (is_cancelled(cancel_event))
        return {};
    size_index.clear();

    DuplicateScanResult result;
    result.files = idx;

    std::size_t candidate_count = 0;
    for (const auto &[size, paths] : size_map)
        if (paths.size() >= 2 && size > 0)
            candidate_count += paths.size();
    std::vector<Candidate> candidates;
    candidates.reserve(candidate_count);
    std::vector<Bucket> buckets;
    std::int64_t candidate_bytes = 0;
    for (auto &[size, paths] : size_map) {
        // Empty files hold nothing to keep twice: they are never copies of each other.
        if (paths.size() < 2 || size == 0)
            continue;
        drop_other_names(paths);
        if (paths.size() < 2)
            continue;
        Bucket bucket;
        bucket.size = size;
        for (ListedFile &file : paths) {
            bucket.members.push_back(candidates.size());
            Candidate c;
            c.path = std::move(file.path);
            c.size = size;
            c.status = file.status;
            candidates.push_back(std::move(c));
            candidate_bytes += size;
        }
        buckets.push_back(std::move(bucket));
        std::vector<ListedFile>().swap(paths);
    }
    std::vector<std::pair<std::int64_t, std::vector<ListedFile>>>().swap(size_map);
    HashProgress progress(services, std::int64_t(candidates.size()), candidate_bytes);
    std::int64_t bytes_read = 0;

    // Phase two, first step: head digests of the files larger than a head, so
    // that a file whose head no other file of its size shares is ruled out
    // without reading the rest of it.
    std::vector<std::size_t> heads;
    for (const Bucket &bucket : buckets)
        if (bucket.size > HEAD_DIGEST_BYTES)
            heads.insert(heads.end(), bucket.members.begin(), bucket.members.end());
    const bool heads_done = read_all(
        candidates, heads, threads, cancel_event,
        [](const Candidate &c) {
            ReadOutcome out;
            try {
                out.digest = sha256_file_head(c.path, HEAD_DIGEST_BYTES);
                out.ok = true;
                out.bytes_read = HEAD_DIGEST_BYTES;
            } catch (const std::exception &) {
            }
            return out;
        },
        [&](Candidate &c, ReadOutcome &&out) {
            bytes_read += out.bytes_read;
            if (out.ok) {
                const DigestBytes head = digest_bytes(out.digest);
                std::memcpy(&c.head, head.data(), sizeof c.head);
            } else {
                mark_failed(c);
                progress.finished(c.size);
            }
        });
    if (!heads_done || is_cancelled(cancel_event))
        return {};

    // Second step: whole-file digests of the small files and of the large ones
    // whose head another file of the bucket shares.
    std::vector<std::size_t> full;
    for (const Bucket &bucket : buckets) {
        if (bucket.size <= HEAD_DIGEST_BYTES) {
            full.insert(full.end(), bucket.members.begin(), bucket.members.end());
            continue;
        }
        std::unordered_map<std::uint64_t, int> head_counts;
        for (std::size_t i : bucket.members)
            if (!candidates[i].unreadable && !candidates[i].gone)
                ++head_counts[candidates[i].head];
        for (std::size_t i : bucket.members) {
            Candidate &c = candidates[i];
            if (c.unreadable || c.gone)
                continue;
            if (head_counts[c.head] > 1) {
                full.push_back(i);
            } else {
                progress.finished(c.size);
            }
        }
    }
    // The cache is asked once per batch, the files it does not know are read
    // on the pool, and their digests go back in once per batch: the threads
    // never take the cache lock themselves.
    const std::shared_ptr<ContentDigestCache> &digests = services.digests;
    for (std::size_t from = 0; from < full.size(); from += DIGEST_BATCH) {
        const std::vector<std::size_t> batch(full.begin() + std::ptrdiff_t(from),
                                             full.begin() + std::ptrdiff_t(std::min(full.size(), from + DIGEST_BATCH)));
        std::vector<QString> keys(batch.size());
        parallel_chunks(batch.size(), threads, [&](std::size_t b, std::size_t e, int) {
            for (std::size_t k = b; k < e; ++k)
                keys[k] = signature_of(candidates[batch[k]]);
        }, 1024);
        const std::vector<QString> cached = digests->_cached_sha256(keys);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            Candidate &c = candidates[batch[k]];
            c.has_digest = !cached[k].isEmpty();
            if (c.has_digest)
                c.digest = digest_bytes(cached[k]);
        }
        std::vector<std::pair<QString, QString>> fresh;
        std::size_t position = 0;
        const bool batch_done = read_all(
            candidates, batch, threads, cancel_event,
            [&digests](const Candidate &c) {
                ReadOutcome out;
                if (c.has_digest) {
                    out.ok = true;
                    return out;
                }
                try {
                    out.digest = digests->_read_sha256(c.path);
                    out.ok = true;
                    out.read = true;
                    out.bytes_read = c.size;
                } catch (const std::exception &) {
                }
                return out;
            },
            [&](Candidate &c, ReadOutcome &&out) {
                bytes_read += out.bytes_read;
                if (out.ok && out.read) {
                    c.digest = digest_bytes(out.digest);
                    c.has_digest = true;
                    fresh.emplace_back(std::move(keys[position]), std::move(out.digest));
                }
                ++position;
                if (!out.ok) {
                    c.has_digest = false;
                    mark_failed(c);
                }
                progress.finished(c.size);
            });
        digests->_store_sha256(fresh);
        if (!batch_done || is_cancelled(cancel_event))
            return {};
    }
    result.bytes_read = bytes_read;

    // Groups per bucket in the order their digests were first met.
    const DigestBytes empty_content = digest_bytes(EMPTY_CONTENT_SHA256);
    for (const Bucket &bucket : buckets) {
        std::vector<std::pair<DigestBytes, QStringList>> by_digest;
        std::unordered_map<DigestBytes, std::size_t, DigestBytesHash> digest_index;
        for (std::size_t i : bucket.members) {
            const Candidate &c = candidates[i];
            if (c.unreadable) {
                result.unreadable.append(c.path);
                continue;
            }
            if (!c.has_digest || c.digest == empty_content)
                continue;  // ruled out by its head, gone, or emptied since the catalog was made
            const auto [it, inserted] = digest_index.try_emplace(c.digest, by_digest.size());
            if (inserted)
                by_digest.emplace_back(c.digest, QStringList{});
            by_digest[it->second].second.append(c.path);
        }
        for (auto &[digest, paths] : by_digest) {
            if (paths.size() < 2)
                continue;
            result.wasted += bucket.size * std::int64_t(paths.size() - 1);
            std::stable_sort(paths.begin(), paths.end(), _code_point_less);
            const QString hex = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(digest.data()), qsizetype(digest.size())).toHex());
            for (const QString &path : paths)
                result.digests.insert(path, hex);
            result.groups.append(std::move(paths));
        }
    }
    return result;
}

}  // namespace tidyfold
