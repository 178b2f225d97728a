#include "catalog/scan_catalog.h"

#include "engine/parallel.h"
#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <utility>
#include <vector>

namespace tidyfold {

namespace {

// The positions of count paths in catalog order: ascending lower-cased path,
// equal forms in their given order. Sorting works on a key made once per path:
// its lower-cased text after skip characters (a prefix every path shares), as
// bytes packed in one buffer, its first eight in the sort record itself. Paths
// with a character outside ASCII compare as whole lower-cased texts instead;
// the position breaks ties.
std::vector<std::uint32_t> catalog_order(std::size_t count,
                                         const std::function<const QString &(std::uint32_t)> &path_of,
                                         qsizetype skip, int threads)
{
    struct Keyed {
        std::uint64_t prefix;  // the key's first eight bytes, big end first, zero-padded
        std::uint32_t index;
        bool plain;            // the path is ASCII after the prefix: the key stands for it
    };
    std::vector<Keyed> keyed(count);
    std::vector<std::size_t> start(count + 1, 0);
    const auto key_length = [&](std::uint32_t i) -> std::size_t {
        const QString &p = path_of(i);
        const char16_t *u = reinterpret_cast<const char16_t *>(p.constData());
        for (qsizetype k = skip; k < p.size(); ++k)
            if (u[k] >= 0x80)
                return 0;
        return std::size_t(std::max<qsizetype>(0, p.size() - skip)) + 1;  // + 1: the plain mark
    };
    parallel_chunks(count, threads, [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e; ++i)
            start[i + 1] = key_length(std::uint32_t(i));
    });
    for (std::size_t i = 0; i < count; ++i)
        start[i + 1] += start[i];
    std::vector<unsigned char> bytes(start[count]);
    parallel_chunks(count, threads, [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e; ++i) {
            const bool plain = start[i + 1] > start[i];
            std::uint64_t prefix = 0;
            if (plain) {
                const QString &p = path_of(std::uint32_t(i));
                const char16_t *u = reinterpret_cast<const char16_t *>(p.constData());
                unsigned char *out = bytes.data() + start[i];
                const std::size_t length = start[i + 1] - start[i] - 1;
                for (std::size_t k = 0; k < length; ++k) {
                    const char16_t c = u[skip + qsizetype(k)];
                    out[k] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                }
                for (std::size_t k = 0; k < 8; ++k)
                    prefix = (prefix << 8) | (k < length ? out[k] : 0u);
            }
            keyed[i] = Keyed{prefix, std::uint32_t(i), plain};
        }
    });
    auto before = [&](const Keyed &a, const Keyed &b) {
        if (a.plain && b.plain) {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            const std::size_t la = start[a.index + 1] - start[a.index] - 1;
            const std::size_t lb = start[b.index + 1] - start[b.index] - 1;
            const std::size_t common = std::min(la, lb);
            if (common > 8) {
                const int c = std::memcmp(bytes.data() + start[a.index] + 8, bytes.data() + start[b.index] + 8,
                                          common - 8);
                if (c != 0)
                    return c < 0;
            }
            return la != lb ? la < lb : a.index < b.index;
        }
        const int c = _compare_lower_paths(path_of(a.index), path_of(b.index));
        return c != 0 ? c < 0 : a.index < b.index;
    };
    // Each chunk is sorted on its own thread, then neighbours are merged.
    const int chunks = parallel_chunk_count(count, threads);
    std::vector<std::size_t> bounds(static_cast<std::size_t>(chunks) + 1);
    for (int c = 0; c <= chunks; ++c)
        bounds[std::size_t(c)] = parallel_chunk_begin(count, c, chunks);
    parallel_chunks(count, threads, [&](std::size_t begin, std::size_t end, int) {
        std::sort(keyed.begin() + std::ptrdiff_t(begin), keyed.begin() + std::ptrdiff_t(end), before);
    });
    for (std::size_t width = 1; width < std::size_t(chunks); width *= 2)
        for (std::size_t c = 0; c + width < std::size_t(chunks); c += 2 * width)
            std::inplace_merge(
                keyed.begin() + std::ptrdiff_t(bounds[c]), keyed.begin() + std::ptrdiff_t(bounds[c + width]),
                keyed.begin() + std::ptrdiff_t(bounds[std::min<std::size_t>(c + 2 * width, std::size_t(chunks))]),
                before);
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = keyed[i].index;
    return order;
}

// Puts entries[order[k]] at k for every k, moving each entry once.
void permute(EntryBlocks &entries, const std::vector<std::uint32_t> &order)
{
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (placed[k] || order[k] == k) {
            placed[k] = true;
            continue;
        }
        ScanEntry held = std::move(entries[k]);
        std::size_t at = k;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == k) {
                entries[at] = std::move(held);
                break;
            }
            entries[at] = std::move(entries[from]);
            at = from;
        }
    }
}

struct SnapshotMatch {
    ScanCatalogCounts counts;
    bool current = false;  // a whole snapshot holds every entry, in order, and nothing else
};

// Compares the entries (in catalog order) with the snapshot's rows: an
// unchanged file (same size, time and extension) keeps its recorded date and
// camera. Rows of one lower-cased path lie together; among rows of the very
// same path the last one counts.
SnapshotMatch match_snapshot(EntryBlocks &entries, const SnapshotRows &old, int threads)
{
    const std::size_t n = entries.size();
    SnapshotMatch result;
    // The snapshot's rows in the same order (usually already so, as saved).
    std::atomic<bool> old_sorted{true};
    parallel_chunks(old.size() > 0 ? old.size() - 1 : 0, threads, [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e && old_sorted; ++i)
            if (old.compare_lower(i + 1, i) < 0)
                old_sorted = false;
    });
    std::vector<std::uint32_t> old_order;
    if (old_sorted) {
        old_order.resize(old.size());
        for (std::size_t i = 0; i < old.size(); ++i)
            old_order[i] = std::uint32_t(i);
    } else {
        std::vector<QString> paths(old.size());
        for (std::size_t i = 0; i < old.size(); ++i)
            paths[i] = old.path(i);
        old_order = catalog_order(
            old.size(), [&paths](std::uint32_t i) -> const QString & { return paths[i]; }, 0, threads);
    }
    // Row j in catalog order against a path, and against row k.
    auto old_vs = [&](std::size_t j, const QString &path) { return old.compare_lower(old_order[j], path); };
    auto old_vs_old = [&](std::size_t j, std::size_t k) { return old.compare_lower(old_order[j], old_order[k]); };

    // Each chunk of entries starts at its first path's place among the rows.
    const int chunks = parallel_chunk_count(n, threads);
    std::vector<ScanCatalogCounts> counts(static_cast<std::size_t>(chunks));
    std::vector<std::int64_t> matched(static_cast<std::size_t>(chunks), 0);
    std::vector<std::int64_t> other_ext(static_cast<std::size_t>(chunks), 0);
    parallel_chunks(n, threads, [&](std::size_t begin, std::size_t end, int chunk) {
        ScanCatalogCounts &c = counts[std::size_t(chunk)];
        std::size_t j = 0;
        if (begin < end) {
            const QString &first = entries[begin].path;
            std::size_t lo = 0, hi = old_order.size();
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (old_vs(mid, first) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            j = lo;
        }
        for (std::size_t k = begin; k < end; ++k) {
            ScanEntry &e = entries[k];
            while (j < old_order.size() && old_vs(j, e.path) < 0)
                ++j;
            std::optional<std::size_t> previous;
            for (std::size_t r = j; r < old_order.size() && old_vs(r, e.path) == 0; ++r)
                if (old.same_path(old_order[r], e.path))
                    previous = old_order[r];
            if (!previous) {
                ++c.added;
                continue;
            }
            ++matched[std::size_t(chunk)];
            if (old.size_of(*previous) != e.size || old.mtime_of(*previous) != e.mtime_ns) {
                ++c.modified;
                continue;
            }
            if (old.ext_of(*previous) != e.ext) {
                ++other_ext[std::size_t(chunk)];
                continue;
            }
            e.date_iso = old.date_iso_of(*previous);
            e.camera = old.camera_of(*previous);
            if (!e.date_iso.isEmpty() || !e.camera.isEmpty())
                ++c.reused_meta;
        }
    });
    // Distinct paths among the rows (a path given twice counts once).
    std::int64_t distinct_rows = 0;
    for (std::size_t j = 0; j < old_order.size();) {
        std::size_t run_end = j + 1;
        while (run_end < old_order.size() && old_vs_old(run_end, j) == 0)
            ++run_end;
        for (std::size_t r = j; r < run_end; ++r) {
            bool again = false;
            for (std::size_t t = r + 1; t < run_end && !again; ++t)
                again = old.same_path(old_order[t], old_order[r]);
            if (!again)
                ++distinct_rows;
        }
        j = run_end;
    }
    std::int64_t seen_again = 0, ext_changed = 0;
    for (int c = 0; c < chunks; ++c) {
        result.counts.added += counts[std::size_t(c)].added;
        result.counts.modified += counts[std::size_t(c)].modified;
        result.counts.reused_meta += counts[std::size_t(c)].reused_meta;
        seen_again += matched[std::size_t(c)];
        ext_changed += other_ext[std::size_t(c)];
    }
    result.counts.removed = distinct_rows - seen_again;  // rows of files not seen again
    // A snapshot that already holds every row of this catalog, in order and
    // with nothing else, need not be written again.
    result.current = old.whole() && result.counts.added == 0 && result.counts.modified == 0 && result.counts.removed == 0 &&
                     ext_changed == 0 && old_sorted && old.size() == n && std::int64_t(n) == distinct_rows;
    return result;
}

// The paths of each extension, in catalog order.
ScanByExtPtr lists_by_extension(const EntryBlocks &ordered)
{
    auto by_ext = std::make_shared<ScanByExtMap>();
    QString last_ext;
    QStringList *last_list = nullptr;
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const ScanEntry &e = ordered[k];
        // Extension texts are shared, so the same text is mostly the same extension.
        if (!last_list || e.ext.constData() != last_ext.constData() || e.ext.size() != last_ext.size()) {
            last_ext = e.ext;
            last_list = &(*by_ext)[e.ext];
        }
        last_list->append(e.path);
    }
    for (QStringList &list : *by_ext)
        list.squeeze();  // they are kept as long as the catalog is
    return by_ext;
}

}  // namespace

std::optional<ScanCatalogBuild> ScanCatalog::build(const QString &root, const CancelEvent &cancel_event,
                                                   bool with_snapshot_text) const
{
    ScanCatalogBuild result;
    result.by_ext = std::make_shared<ScanByExtMap>();
    result.entries = std::make_shared<CatalogEntries>();
    if (_is_recycle_bin_path(root)) {
        // Nothing inside a recycle bin is catalogued and its snapshot is not
        // read; the request still saves what it got, the empty catalog.
        if (with_snapshot_text && !_scan_index_cache_path(root).isEmpty())
            result.snapshot_text = scan_index_document_pieces(root, {}, scan_index_saved_at_now());
        return result;
    }
    const int threads = catalog_thread_count();
    // What an earlier catalog left free (often on other threads' heaps) is
    // handed back first, so that this build's peak is not added to it.
    ::malloc_trim(0);

    // The snapshot is read while the folders are walked.
    SnapshotRows old;
    std::optional<FolderWalkResult> walk;
    run_bounded_pool<bool>(
        2,
        [&](std::size_t i) {
            if (i == 0)
                old = _load_scan_index_snapshot_rows(root);
            else
                walk = walk_library_folder(root, cancel_event);
            return true;
        },
        [](std::size_t, bool &&) {}, {}, WorkerPoolOptions{2, 0, {}});
    if (!walk || is_cancelled(cancel_event))
        return std::nullopt;
    ::malloc_trim(0);  // what reading the snapshot's text used is handed back before the sort
    result.undecodable = std::make_shared<const QStringList>(std::move(walk->undecodable));
    EntryBlocks files = std::move(walk->files);
    std::vector<std::uint32_t> walk_order = std::move(walk->walk_order);
    walk.reset();
    const std::size_t n = files.size();

    // One ordering serves the per-extension lists, the snapshot rows, the walk
    // over all files and the comparison with the snapshot.
    const qsizetype skip = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    std::vector<std::uint32_t> order = catalog_order(
        n, [&](std::uint32_t i) -> const QString & { return files[walk_order[i]].path; }, skip, threads);
    for (std::uint32_t &k : order)
        k = walk_order[k];
    walk_order = {};
    permute(files, order);
    order = {};
    const SnapshotMatch match = match_snapshot(files, old, threads);
    result.counts = match.counts;

    old = SnapshotRows();

    // Two things at once on the pool: the snapshot text (a current snapshot is
    // not written again: its text would only differ by the time of the save)
    // and the per-extension lists.
    const bool render = with_snapshot_text && !match.current && !_scan_index_cache_path(root).isEmpty();
    std::vector<const ScanEntry *> rows;
    if (render) {
        rows.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            rows[k] = &files[k];
    }
    run_bounded_pool<bool>(
        2,
        [&](std::size_t i) {
            if (i == 0 && render)
                result.snapshot_text = scan_index_document_pieces(root, rows, scan_index_saved_at_now());
            else if (i == 1)
                result.by_ext = lists_by_extension(files);
            return true;
        },
        [](std::size_t, bool &&) {}, {}, WorkerPoolOptions{2, 0, {}});
    result.file_count = std::int64_t(n);
    result.entries = std::make_shared<CatalogEntries>(std::move(files));
    // The walk and the rows were made on many threads; what they leave free is
    // handed back rather than kept for a next build.
    ::malloc_trim(0);
    return result;
}

}  // namespace tidyfold
