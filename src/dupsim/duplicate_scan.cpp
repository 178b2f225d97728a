#include "dupsim/duplicate_scan.h"

#include "app/constants.h"
#include "engine/parallel.h"
#include "platform/file_status.h"

#include <QElapsedTimer>
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

std::optional<FileIdentity> _file_identity_of(const QString &path)
{
    const auto status = platform::file_status(path, false);
    if (!status)
        return std::nullopt;
    return FileIdentity{status->device, status->inode};
}

namespace {

// The media files of the catalog, in its order: paths (sharing the catalog's
// texts), sizes and the catalog's device and inode of each (0 where it has
// none) side by side, so that the identities can go once the buckets are made.
// The digest-cache key of a file read whole comes from its status at that
// point: only a fraction of the files is read whole, and their times held for
// every file would be the largest part of the listing.
struct MediaFiles {
    std::vector<QString> paths;
    std::vector<std::int64_t> sizes;
    std::vector<FileIdentity> identities;
};

// The files whose size another file shares: indexes into the listed files,
// bucket by bucket, buckets in the order their size was first met and each
// bucket in catalog order.
struct SizeBuckets {
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> starts;  // where each bucket begins in members, and members.size() last
    std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
};

// A reader's claim of whole files ends at 32 files or once it reads this many
// bytes: reading 8 MiB takes milliseconds, far longer than taking a claim, and
// a folder of large videos is spread file by file over every reader.
constexpr std::int64_t WHOLE_CLAIM_BYTES = std::int64_t(8) << 20;

// What the scan learnt of one bucket member so far.
enum class Fate : std::uint8_t {
    pending,
    unique,      // no other file of its size shares its head: not a copy
    read,        // its whole-file digest was just read, not yet stored in the cache
    digested,    // its whole-file digest is known
    unreadable,  // a read failed and the file is still there
    gone,        // deleted since the catalog was brought up to date: no longer a candidate
};

// A read that failed because the file is no longer there leaves the file out
// of the scan, as the catalog would have; any other failure makes it unreadable.
Fate failed_read(const QString &path) { return platform::path_exists(path) ? Fate::unreadable : Fate::gone; }

std::uint32_t head_prefix(const DigestBytes &digest)
{
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, digest.data(), sizeof prefix);
    return prefix;
}

struct DigestBytesHash {
    std::size_t operator()(const DigestBytes &d) const noexcept
    {
        std::size_t h = 0;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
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

// Where each claim of read_in_order begins, over [0, count), and count last:
// a claim takes at most `items` items and ends at the item that brings what it
// reads (bytes_of(i) of item i) to `bytes`. A few large files then make a claim
// each, so every reader gets one, while small files still go many at a time.
template <typename Bytes>
std::vector<std::size_t> claim_starts(std::size_t count, std::size_t items, std::int64_t bytes, const Bytes &bytes_of)
{
    std::vector<std::size_t> starts;
    if (count == 0)
        return starts;
    starts.push_back(0);
    std::int64_t held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        held += bytes_of(i);
        if (i + 1 < count && (i + 1 - starts.back() >= items || held >= bytes)) {
            starts.push_back(i + 1);
            held = 0;
        }
    }
    starts.push_back(count);
    return starts;
}

// Claims of `items` items each, the last one shorter.
std::vector<std::size_t> claim_starts(std::size_t count, std::size_t items)
{
    return claim_starts(count, items, 1, [](std::size_t) { return std::int64_t(0); });
}

// Runs read(begin, end) over every claim [starts[c], starts[c + 1]) on
// `threads` threads, which take the claims one at a time from one counter and
// take no lock of their own, while the calling thread hands each claim to
// done(begin, end) in increasing order as soon as it and every claim before it
// are read. Only the calling thread ever waits, so a slow file or a reader the
// system puts aside holds up nothing but the progress. False when the cancel
// event stopped it.
template <typename Read, typename Done>
bool read_in_order(const std::vector<std::size_t> &starts, int threads, const CancelEvent &cancel, const Read &read,
                   const Done &done)
{
    const std::size_t claims = starts.size() < 2 ? 0 : starts.size() - 1;
    if (claims == 0)
        return !is_cancelled(cancel);
    const int readers = int(std::clamp<std::size_t>(std::size_t(std::max(1, threads)), 1, claims));
    std::unique_ptr<std::atomic<bool>[]> claim_read(new std::atomic<bool>[claims]);
    for (std::size_t c = 0; c < claims; ++c)
        claim_read[c].store(false, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{readers};
    std::atomic<std::uint32_t> changes{0};  // bumped, with a wake-up, after every claim and at each reader's end
    bool complete = true;
    parallel_chunks(std::size_t(readers) + 1, readers + 1, [&](std::size_t, std::size_t, int chunk) {
        if (chunk == 0) {
            for (std::size_t c = 0; c < claims; ++c) {
                for (;;) {
                    const std::uint32_t seen = changes.load(std::memory_order_acquire);
                    if (claim_read[c].load(std::memory_order_acquire))
                        break;
                    if (running.load(std::memory_order_acquire) == 0) {
                        complete = false;
                        return;
                    }
                    changes.wait(seen, std::memory_order_acquire);
                }
                done(starts[c], starts[c + 1]);
            }
            return;
        }
        struct Leaving {
            std::atomic<int> &running;
            std::atomic<std::uint32_t> &changes;
            ~Leaving()
            {
                running.fetch_sub(1, std::memory_order_release);
                changes.fetch_add(1, std::memory_order_release);
                changes.notify_all();
            }
        } leaving{running, changes};
        for (;;) {
            const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= claims || is_cancelled(cancel))
                return;
            read(starts[c], starts[c + 1]);
            claim_read[c].store(true, std::memory_order_release);
            changes.fetch_add(1, std::memory_order_release);
            changes.notify_all();
        }
    }, 1);
    return complete && !is_cancelled(cancel);
}

// Phase one: every media file of the catalog with its status, reported from
// 5 to 35 %; nothing when cancelled. No file is opened.
std::optional<MediaFiles> list_media_files(const DuplicateScanServices &services, const QString &root,
                                           const CancelEvent &cancel)
{
    ScanCatalog &catalog = *services.catalog;
    const std::int64_t total = catalog._scan_entry_count(root, MEDIA_EXTENSIONS, cancel);
    MediaFiles files;
    const std::size_t expected = std::size_t(std::max<std::int64_t>(0, total));
    files.paths.reserve(expected);
    files.sizes.reserve(expected);
    files.identities.reserve(expected);
    std::int64_t idx = 0;
    // The catalog was brought up to date just now: its own status of each
    // file serves, with no existence test of its own.
    catalog._visit_file_statuses(root, MEDIA_EXTENSIONS, cancel, [&](const ScanFileStatus &entry) {
        ++idx;
        files.paths.push_back(entry.path);
        files.sizes.push_back(std::max<std::int64_t>(0, entry.size));
        files.identities.push_back(FileIdentity{entry.device, entry.inode});
        if (services.progress && total > 0 && (idx == 1 || idx % 25 == 0 || idx == total)) {
            DuplicateScanProgress p;
            p.current = idx;
            p.total = total;
            p.start_pct = 5;
            p.end_pct = 35;
            services.progress(p);
        }
    });
    if (is_cancelled(cancel))
        return std::nullopt;
    return files;
}

// The buckets of two or more files of one size above 0, each holding one name
// per file. Empty files hold nothing to keep twice: they are never copies of
// each other.
SizeBuckets same_size_buckets(const MediaFiles &files)
{
    // Indexes sorted by (size, index): each size's files together, in catalog
    // order. Indexes alone, not (size, index) pairs: a quarter of the memory
    // while the listing is held in full.
    const std::vector<std::int64_t> &sizes = files.sizes;
    std::vector<std::uint32_t> order(sizes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&sizes](std::uint32_t a, std::uint32_t b) {
        return sizes[a] != sizes[b] ? sizes[a] < sizes[b] : a < b;
    });
    // Runs of one size; a run's first index is where its size was first met.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (begin, end) in order
    for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
        end = begin + 1;
        while (end < order.size() && sizes[order[end]] == sizes[order[begin]])
            ++end;
        if (end - begin >= 2 && sizes[order[begin]] > 0)
            runs.emplace_back(std::uint32_t(begin), std::uint32_t(end));
    }
    std::sort(runs.begin(), runs.end(),
              [&order](const auto &a, const auto &b) { return order[a.first] < order[b.first]; });
    SizeBuckets buckets;
    // Room for every name of every run, so the members grow in place and need
    // no second copy to be made compact (the few other names dropped below
    // leave little unused).
    std::size_t names_in_runs = 0;
    for (const auto &[begin, end] : runs)
        names_in_runs += end - begin;
    buckets.members.reserve(names_in_runs);
    buckets.starts.reserve(runs.size() + 1);
    std::vector<std::uint32_t> names;
    for (const auto &[begin, end] : runs) {
        names.clear();
        for (std::uint32_t k = begin; k < end; ++k)
            names.push_back(order[k]);
        _drop_other_names_of_one_file(names, [&files](std::uint32_t i) -> std::optional<FileIdentity> {
            if (files.identities[i].inode != 0)
                return files.identities[i];
            return _file_identity_of(files.paths[i]);
        });
        if (names.size() < 2)
            continue;
        buckets.starts.push_back(std::uint32_t(buckets.members.size()));
        buckets.members.insert(buckets.members.end(), names.begin(), names.end());
    }
    buckets.starts.push_back(std::uint32_t(buckets.members.size()));
    return buckets;
}

// Where phase two stands: the fate of each bucket member (by its position in
// buckets.members) and the whole-file digests read or found in the cache.
struct DigestWork {
    MediaFiles &files;
    const SizeBuckets &buckets;
    std::vector<Fate> fates;
    // The first four bytes of the digest of each member's head, while the
    // heads are compared: two heads that differ here differ, and two that do
    // not are only ever read in full, so four bytes decide as well as 32 (a
    // chance match costs one whole read, never a wrong group).
    std::vector<std::uint32_t> heads;
    std::vector<std::uint32_t> full;  // positions that take a whole-file digest, ascending
    std::vector<DigestBytes> digests;  // of each position in full, when digested
    std::vector<SignatureDigest> keys;  // the digest-cache key of each position in full
    std::vector<std::uint8_t> keyed;     // whether it has one (its signature could be made)
    std::int64_t bytes_read = 0;

    const QString &path(std::size_t position) const { return files.paths[buckets.members[position]]; }
    std::int64_t size(std::size_t position) const { return files.sizes[buckets.members[position]]; }
    // The digest-cache signature of the k-th file read whole, from its status now.
    QString signature(std::size_t k) const { return _path_signature_key(path(full[k])); }
};

// Head digests of the files larger than a head, so that a file whose head no
// other file of its size shares is ruled out without reading the rest of it.
// Failed reads are finished here; false when cancelled.
bool read_heads(DigestWork &work, int threads, const CancelEvent &cancel, HashProgress &progress)
{
    // Every member in order, the small files passed over: no list of the
    // positions to read is made.
    const std::size_t members = work.buckets.members.size();
    std::vector<bool> by_head(members);
    for (std::size_t b = 0; b < work.buckets.count(); ++b)
        if (work.size(work.buckets.starts[b]) > HEAD_DIGEST_BYTES)
            for (std::uint32_t p = work.buckets.starts[b]; p < work.buckets.starts[b + 1]; ++p)
                by_head[p] = true;
    work.heads.assign(members, 0);
    std::atomic<std::int64_t> bytes{0};
    const bool done = read_in_order(
        claim_starts(members, 16), threads, cancel,
        [&](std::size_t begin, std::size_t end) {
            std::int64_t read = 0;
            for (std::size_t p = begin; p < end; ++p) {
                if (!by_head[p])
                    continue;
                const QString &path = work.path(p);
                try {
                    work.heads[p] = head_prefix(sha256_file_bytes(path, HEAD_DIGEST_BYTES));
                    read += HEAD_DIGEST_BYTES;
                } catch (const std::exception &) {
                    work.fates[p] = failed_read(path);
                }
            }
            bytes.fetch_add(read, std::memory_order_relaxed);
        },
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                if (by_head[p] && work.fates[p] != Fate::pending)
                    progress.finished(work.size(p));
        });
    work.bytes_read += bytes.load();
    return done;
}

// The files that take a whole-file digest: every small one, and the large ones
// whose head another file of the bucket shares; the others are finished here.
// The heads go.
void choose_whole_reads(DigestWork &work, HashProgress &progress)
{
    std::unordered_map<std::uint32_t, int> head_counts;
    for (std::size_t b = 0; b < work.buckets.count(); ++b) {
        const std::uint32_t begin = work.buckets.starts[b], end = work.buckets.starts[b + 1];
        const bool by_head = work.size(begin) > HEAD_DIGEST_BYTES;
        head_counts.clear();
        if (by_head)
            for (std::uint32_t p = begin; p < end; ++p)
                if (work.fates[p] == Fate::pending)
                    ++head_counts[work.heads[p]];
        for (std::uint32_t p = begin; p < end; ++p) {
            if (work.fates[p] != Fate::pending)
                continue;
            if (!by_head || head_counts[work.heads[p]] > 1) {
                work.full.push_back(p);
            } else {
                work.fates[p] = Fate::unique;
                progress.finished(work.size(p));
            }
        }
    }
    std::vector<std::uint32_t>().swap(work.heads);
    work.digests.resize(work.full.size());
}

// The cache keys of the chosen files, made on the reading threads (each asks
// the disk for the file's status), and the digests the cache holds for them,
// asked for a batch of keys at a time. A file whose signature cannot be made
// is read and never stored.
void take_cached_digests(DigestWork &work, ContentDigestCache &cache, int threads)
{
    work.keys.resize(work.full.size());
    work.keyed.assign(work.full.size(), 0);
    parallel_chunks(work.full.size(), threads, [&work](std::size_t begin, std::size_t end, int) {
        for (std::size_t k = begin; k < end; ++k) {
            const QString signature = work.signature(k);
            if (signature.isEmpty())
                continue;
            work.keys[k] = _signature_digest(signature);
            work.keyed[k] = 1;
        }
    }, 1024);
    constexpr std::size_t BATCH = 2048;
    std::vector<SignatureDigest> batch;
    std::vector<std::size_t> batch_positions;
    for (std::size_t from = 0; from < work.full.size(); from += BATCH) {
        const std::size_t to = std::min(work.full.size(), from + BATCH);
        batch.clear();
        batch_positions.clear();
        for (std::size_t k = from; k < to; ++k) {
            if (!work.keyed[k])
                continue;
            batch.push_back(work.keys[k]);
            batch_positions.push_back(k);
        }
        const std::vector<std::optional<DigestBytes>> cached = cache._cached_sha256(batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!cached[i])
                continue;
            const std::size_t k = batch_positions[i];
            work.digests[k] = *cached[i];
            work.fates[work.full[k]] = Fate::digested;
        }
    }
}

// Whole-file digests of the chosen files the cache does not know. The readers
// neither take the cache lock nor make a text: each new digest goes into the
// cache from this thread, a claim at a time, while they read on.
bool read_whole_files(DigestWork &work, ContentDigestCache &cache, int threads, const CancelEvent &cancel,
                      HashProgress &progress)
{
    take_cached_digests(work, cache, threads);
    std::atomic<std::int64_t> bytes{0};
    std::vector<std::pair<SignatureDigest, DigestBytes>> fresh;
    // Only the files the cache does not know count towards a claim's bytes.
    const bool done = read_in_order(
        claim_starts(work.full.size(), 32, WHOLE_CLAIM_BYTES,
                     [&work](std::size_t k) {
                         return work.fates[work.full[k]] == Fate::digested ? 0 : work.size(work.full[k]);
                     }),
        threads, cancel,
        [&](std::size_t begin, std::size_t end) {
            std::int64_t read = 0;
            for (std::size_t k = begin; k < end; ++k) {
                Fate &fate = work.fates[work.full[k]];
                if (fate == Fate::digested)
                    continue;
                const QString &path = work.path(work.full[k]);
                try {
                    work.digests[k] = cache._read_sha256_bytes(path);
                    fate = Fate::read;
                    read += work.size(work.full[k]);
                } catch (const std::exception &) {
                    fate = failed_read(path);
                }
            }
            bytes.fetch_add(read, std::memory_order_relaxed);
        },
        [&](std::size_t begin, std::size_t end) {
            fresh.clear();
            for (std::size_t k = begin; k < end; ++k) {
                Fate &fate = work.fates[work.full[k]];
                if (fate == Fate::read) {
                    fate = Fate::digested;
                    if (work.keyed[k])
                        fresh.emplace_back(work.keys[k], work.digests[k]);
                }
                progress.finished(work.size(work.full[k]));
            }
            cache._store_sha256(fresh);
        });
    work.bytes_read += bytes.load();
    return done;
}

// Groups per bucket in the order their digests were first met, each group's
// paths in code-point order; the unreadable files in bucket order.
void collect_groups(const DigestWork &work, DuplicateScanResult &result)
{
    const DigestBytes empty_content = digest_from_hex(EMPTY_CONTENT_SHA256);
    std::size_t next_full = 0;  // work.full ascends, as the positions below do
    std::vector<std::pair<DigestBytes, QStringList>> by_digest;
    std::unordered_map<DigestBytes, std::size_t, DigestBytesHash> digest_index;
    for (std::size_t b = 0; b < work.buckets.count(); ++b) {
        by_digest.clear();
        digest_index.clear();
        const std::uint32_t begin = work.buckets.starts[b], end = work.buckets.starts[b + 1];
        for (std::uint32_t p = begin; p < end; ++p) {
            const bool whole = next_full < work.full.size() && work.full[next_full] == p;
            const DigestBytes *digest = whole ? &work.digests[next_full++] : nullptr;
            if (work.fates[p] == Fate::unreadable) {
                result.unreadable.append(work.path(p));
                continue;
            }
            if (work.fates[p] != Fate::digested || *digest == empty_content)
                continue;  // ruled out by its head, gone, or emptied since the catalog was made
            const auto [it, inserted] = digest_index.try_emplace(*digest, by_digest.size());
            if (inserted)
                by_digest.emplace_back(*digest, QStringList{});
            by_digest[it->second].second.append(work.path(p));
        }
        for (auto &[digest, paths] : by_digest) {
            if (paths.size() < 2)
                continue;
            result.wasted += work.size(begin) * std::int64_t(paths.size() - 1);
            std::stable_sort(paths.begin(), paths.end(), _code_point_less);
            const QString hex = digest_hex(digest);
            for (const QString &path : paths)
                result.digests.insert(path, hex);
            result.groups.append(std::move(paths));
        }
    }
}

}  // namespace

DuplicateScanResult _run_duplicate_scan(const DuplicateScanServices &services, const QString &root,
                                        const CancelEvent &cancel_event)
{
    // A reader of files the page cache does not hold spends most of its time
    // waiting on the disk: twice the catalog's threads keep more reads in
    // flight, and cost a scan of cached files nothing measurable.
    const int threads = services.threads > 0 ? services.threads : 2 * catalog_thread_count();
    // The disk as it is now: copies added since the last scan count too.
    if (!services.catalog->_refresh_scan_catalog(root, cancel_event))
        return {};
    // A new catalog's snapshot text is freed once it is written, after the
    // build handed its own memory back; handing that back too keeps the scan's
    // own records from adding to the process's peak on top of it.
    ::malloc_trim(0);
    std::optional<MediaFiles> files = list_media_files(services, root, cancel_event);
    if (!files)
        return {};
    DuplicateScanResult result;
    result.files = std::int64_t(files->paths.size());

    // Phase two: heads, then whole files, of the files whose size another shares.
    const SizeBuckets buckets = same_size_buckets(*files);
    std::vector<FileIdentity>().swap(files->identities);
    DigestWork work{*files, buckets, std::vector<Fate>(buckets.members.size(), Fate::pending), {}, {}, {}, {}, {}, 0};
    std::int64_t candidate_bytes = 0;
    for (const std::uint32_t i : buckets.members)
        candidate_bytes += files->sizes[i];
    HashProgress progress(services, std::int64_t(buckets.members.size()), candidate_bytes);
    if (!read_heads(work, threads, cancel_event, progress))
        return {};
    choose_whole_reads(work, progress);
    if (is_cancelled(cancel_event) || !read_whole_files(work, *services.digests, threads, cancel_event, progress))
        return {};
    result.bytes_read = work.bytes_read;
    collect_groups(work, result);
    return result;
}

}  // namespace tidyfold
