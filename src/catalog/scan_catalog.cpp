#include "catalog/scan_catalog.h"

#include "app/constants.h"
#include "engine/parallel.h"
#include "platform/file_status.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <algorithm>
#include <utility>
#include <vector>

namespace tidyfold {

namespace {

// Paths in ascending order of their lower-cased form; equal forms keep their order.
void sort_by_lower_path(QStringList &paths)
{
    std::stable_sort(paths.begin(), paths.end(), _lower_path_less);
}

bool is_trash_name(const QString &component)
{
    const QString c = component.trimmed().toLower();
    return RECYCLE_BIN_DIR_NAMES.contains(c) || c == QLatin1String(".trash") ||
           c.startsWith(QLatin1String(".trash-"));
}

// A file name as the file system spells it, or nothing when its bytes do not
// survive the round trip through text (such a file could not be opened again).
std::optional<QString> decode_name(const QByteArray &bytes)
{
    const QString name = QFile::decodeName(bytes);
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (QFile::encodeName(name) != bytes)
                return std::nullopt;
            break;
        }
    }
    return name;
}

bool valid_utf8_sequence(const QByteArray &bytes, qsizetype at, qsizetype length)
{
    if (at + length > bytes.size())
        return false;
    for (qsizetype i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80)
            return false;
    }
    // Over-long forms, surrogates and values past U+10FFFF do not decode to
    // the same bytes.
    return QString::fromUtf8(bytes.constData() + at, length).toUtf8() == bytes.mid(at, length);
}

QString union_key(const QStringList &exts) { return exts.join(QLatin1Char('\n')); }

}  // namespace

QString _escaped_file_name(const QByteArray &bytes)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        qsizetype length = 0;
        if (c >= 0x20 && c < 0x7F)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        if (length == 1) {
            out += QLatin1Char(char(c));
        } else if (length > 1 && valid_utf8_sequence(bytes, i, length)) {
            out += QString::fromUtf8(bytes.constData() + i, length);
        } else {
            out += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, QLatin1Char('0')).toUpper();
            length = 1;
        }
        i += length;
    }
    return out;
}

bool _is_recycle_bin_path(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (is_trash_name(parts.at(i)))
            return true;
        if (i >= 2 && parts.at(i).compare(QLatin1String("trash"), Qt::CaseInsensitive) == 0 &&
            parts.at(i - 1).compare(QLatin1String("share"), Qt::CaseInsensitive) == 0 &&
            parts.at(i - 2).compare(QLatin1String(".local"), Qt::CaseInsensitive) == 0)
            return true;
    }
    const QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data_home.isEmpty()) {
        const QString trash = QDir::cleanPath(data_home + QStringLiteral("/Trash"));
        if (clean == trash || clean.startsWith(trash + QLatin1Char('/')))
            return true;
    }
    return false;
}

ScanCatalog::ScanCatalog(LogFn log, std::shared_ptr<MetadataCaches> caches, FfprobeAccess ffprobe)
    : m_log(std::move(log)), m_caches(std::move(caches)), m_media(m_caches, std::move(ffprobe)),
      _scan_cache_by_ext(std::make_shared<ScanByExtMap>()), _scan_cache_entries(std::make_shared<ScanEntryMap>())
{
}

void ScanCatalog::log(const QString &text, const QString &colour) const
{
    if (m_log)
        m_log(text, colour);
}

namespace {

struct WalkedFile {
    ScanEntry entry;
};

struct WalkedFolder {
    QString path;
    std::vector<WalkedFile> files;        // in listing order
    std::vector<std::size_t> children;    // walked subfolders, in push order
    QStringList undecodable = {};         // escaped paths, in listing order
};

// The walk of the folder tree. Several folders are listed at once on a few
// threads; the result keeps, per folder, its files in listing order and its
// subfolders in the order a depth-first walk pushes them (descending
// lower-cased path), so the depth-first visit order can be rebuilt exactly.
class FolderWalk {
public:
    FolderWalk(const QString &root, CancelEvent cancel) : m_root(root), m_cancel(std::move(cancel))
    {
        folders.push_back(WalkedFolder{root, {}, {}});
        m_pending.push_back(0);
    }

    // False when cancelled. Errors of the walk itself are raised again here.
    bool run(int threads)
    {
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t)
            pool.emplace_back([this] { work(); });
        work();
        for (auto &t : pool)
            t.join();
        if (m_error)
            std::rethrow_exception(m_error);
        return !m_cancelled.load();
    }

    // Folder indices in depth-first visit order.
    std::vector<std::size_t> visit_order() const
    {
        std::vector<std::size_t> order;
        order.reserve(folders.size());
        std::vector<std::size_t> stack{0};
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            order.push_back(i);
            for (std::size_t c : folders[i].children)
                stack.push_back(c);
        }
        return order;
    }

    std::deque<WalkedFolder> folders;  // element addresses stay valid as it grows

private:
    void work()
    {
        QHash<QByteArray, QString> ext_pool;  // one shared text per extension
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_pending.empty() || m_active == 0 || m_stop; });
            if (m_stop || m_pending.empty())
                break;
            const std::size_t index = m_pending.back();
            m_pending.pop_back();
            ++m_active;
            WalkedFolder &folder = folders[index];
            lock.unlock();
            QStringList children;
            try {
                children = list(folder, ext_pool);
            } catch (...) {
                lock.lock();
                if (!m_error)
                    m_error = std::current_exception();
                m_stop = true;
                --m_active;
                m_wake.notify_all();
                break;
            }
            lock.lock();
            if (m_cancelled.load())
                m_stop = true;
            for (const QString &child : children) {
                folders.push_back(WalkedFolder{child, {}, {}});
                folder.children.push_back(folders.size() - 1);
                m_pending.push_back(folders.size() - 1);
            }
            --m_active;
            m_wake.notify_all();
        }
    }

    // Lists one folder: its regular files, and its subfolders to walk (nothing
    // when the listing fails part-way), sorted for the depth-first push.
    QStringList list(WalkedFolder &folder, QHash<QByteArray, QString> &ext_pool)
    {
        if (is_cancelled(m_cancel)) {
            m_cancelled = true;
            return {};
        }
        platform::DirectoryListing listing(folder.path, folder.path == m_root);
        if (!listing.is_open())
            return {};
        const QString prefix = folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
        QStringList children;
        for (;;) {
            if (is_cancelled(m_cancel)) {
                m_cancelled = true;
                return {};
            }
            bool entry_ok = true;
            const auto item = listing.next(&entry_ok);
            if (!item)
                break;
            if (!entry_ok)
                continue;
            if (item->kind != platform::FileKind::Directory && item->kind != platform::FileKind::Regular)
                continue;  // links are never followed nor catalogued
            const auto name = decode_name(item->name);
            if (!name) {
                folder.undecodable.append(prefix + _escaped_file_name(item->name));
                continue;
            }
            if (item->kind == platform::FileKind::Directory) {
                const QString child = prefix + *name;
                if (!_is_recycle_bin_path(child))
                    children.append(child);
                continue;
            }
            WalkedFile walked;
            ScanEntry &file = walked.entry;
            file.path = prefix + *name;
            // The extension rule on the bytes of the name: from the last dot
            // that is not one of the leading dots.
            const QByteArray &raw = item->name;
            qsizetype start = 0;
            while (start < raw.size() && raw[start] == '.')
                ++start;
            const qsizetype dot = raw.lastIndexOf('.');
            if (dot >= start) {
                const QByteArray view = QByteArray::fromRawData(raw.constData() + dot, raw.size() - dot);
                auto pooled = ext_pool.constFind(view);
                if (pooled == ext_pool.constEnd())
                    pooled = ext_pool.insert(QByteArray(view.constData(), view.size()), _extension_of_name(*name));
                file.ext = pooled.value();
            }
            file.size = item->size;
            file.mtime_ns = item->mtime_ns;
            file.device = item->device;
            file.inode = item->inode;
            file.ctime_ns = item->ctime_ns;
            folder.files.push_back(std::move(walked));
        }
        if (listing.failed())
            return {};  // the subfolders of a listing that failed part-way are not walked
        std::vector<std::pair<QString, QString>> keyed;
        keyed.reserve(std::size_t(children.size()));
        for (const QString &c : children)
            keyed.emplace_back(_lower_path_key(c), c);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
        QStringList ordered;
        ordered.reserve(children.size());
        for (auto &k : keyed)
            ordered.append(std::move(k.second));
        return ordered;
    }

    const QString m_root;
    const CancelEvent m_cancel;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::size_t> m_pending;
    int m_active = 0;
    bool m_stop = false;
    std::atomic<bool> m_cancelled{false};
    std::exception_ptr m_error;
};

}  // namespace

std::optional<ScanCatalogBuild> ScanCatalog::_build_scan_catalog(const QString &root_folder,
                                                                 const CancelEvent &cancel_event) const
{
    return build(root_folder, cancel_event, false);
}

std::optional<ScanCatalogBuild> ScanCatalog::build(const QString &root_folder, const CancelEvent &cancel_event,
                                                   bool with_snapshot_text) const
{
    const QString root = _absolute_folder_form(root_folder);
    ScanCatalogBuild result;
    auto by_ext = std::make_shared<ScanByExtMap>();
    auto entries = std::make_shared<ScanEntryMap>();
    result.by_ext = by_ext;
    result.entries = entries;
    result.ordered = std::make_shared<const QStringList>();
    if (_is_recycle_bin_path(root))
        return result;

    // The snapshot is read while the folders are walked.
    std::vector<ScanEntry> old;
    std::exception_ptr load_error;
    std::thread loader([&] {
        try {
            old = _load_scan_index_rows(root);
        } catch (...) {
            load_error = std::current_exception();
        }
    });
    const int threads = catalog_thread_count();
    FolderWalk walk(root, cancel_event);
    bool finished = false;
    try {
        finished = walk.run(threads);
    } catch (...) {
        loader.join();
        throw;
    }

    // Files in walk order: depth-first, subfolders in ascending case-insensitive
    // order, each folder's files in listing order.
    std::vector<WalkedFile *> walked;
    QStringList undecodable;
    if (finished) {
        for (std::size_t f : walk.visit_order()) {
            for (WalkedFile &file : walk.folders[f].files)
                walked.push_back(&file);
            undecodable.append(walk.folders[f].undecodable);
        }
    }
    result.undecodable = std::make_shared<const QStringList>(std::move(undecodable));
    const std::size_t n = walked.size();

    // One ordering serves the per-extension lists, the snapshot rows, the walk
    // over all files and the comparison with the snapshot: ascending lower-cased
    // path, equal forms in walk order.
    // Sorting works on a key made once per path: its lower-cased text after
    // the root's own prefix (which every path shares), as bytes packed in one
    // buffer, its first eight in the sort record itself. Paths with a
    // character outside ASCII compare as whole lower-cased texts instead; the
    // walk position breaks ties.
    auto sorted_order = [threads](std::size_t count, const std::function<const QString &(std::uint32_t)> &path_of,
                                  qsizetype skip) {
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
        const int chunks = parallel_chunk_count(count, threads);
        std::vector<std::size_t> bounds(static_cast<std::size_t>(chunks) + 1);
        for (int c = 0; c <= chunks; ++c)
            bounds[std::size_t(c)] = count * std::size_t(c) / std::size_t(chunks);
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
    };
    const qsizetype skip = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    const std::vector<std::uint32_t> order =
        sorted_order(n, [&walked](std::uint32_t i) -> const QString & { return walked[i]->entry.path; }, skip);

    loader.join();
    if (load_error)
        std::rethrow_exception(load_error);
    if (!finished || is_cancelled(cancel_event))
        return std::nullopt;

    // The snapshot's rows in the same order (usually already so, as saved).
    std::atomic<bool> old_sorted{true};
    parallel_chunks(old.size() > 0 ? old.size() - 1 : 0, threads, [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e && old_sorted; ++i)
            if (_lower_path_less(old[i + 1].path, old[i].path))
                old_sorted = false;
    });
    std::vector<std::uint32_t> old_order;
    if (old_sorted) {
        old_order.resize(old.size());
        for (std::size_t i = 0; i < old.size(); ++i)
            old_order[i] = std::uint32_t(i);
    } else {
        old_order = sorted_order(old.size(), [&old](std::uint32_t i) -> const QString & { return old[i].path; }, 0);
    }
    auto old_path = [&](std::size_t j) -> const QString & { return old[old_order[j]].path; };

    // Compare with the snapshot: an unchanged file (same size, time and
    // extension) keeps its recorded date and camera. Rows of one lower-cased
    // path lie together; among rows of the very same path the last one counts.
    const int chunks = parallel_chunk_count(n, threads);
    std::vector<ScanCatalogCounts> counts(static_cast<std::size_t>(chunks));
    std::vector<std::int64_t> matched(static_cast<std::size_t>(chunks), 0);
    std::vector<std::int64_t> other_ext(static_cast<std::size_t>(chunks), 0);
    parallel_chunks(n, threads, [&](std::size_t begin, std::size_t end, int chunk) {
        ScanCatalogCounts &c = counts[std::size_t(chunk)];
        std::size_t j = 0;
        if (begin < end) {
            const QString &first = walked[order[begin]]->entry.path;
            std::size_t lo = 0, hi = old_order.size();
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (_lower_path_less(old_path(mid), first))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            j = lo;
        }
        for (std::size_t k = begin; k < end; ++k) {
            WalkedFile &w = *walked[order[k]];
            ScanEntry &e = w.entry;
            while (j < old_order.size() && _lower_path_less(old_path(j), e.path))
                ++j;
            const ScanEntry *previous = nullptr;
            for (std::size_t r = j; r < old_order.size() && _compare_lower_paths(old_path(r), e.path) == 0; ++r)
                if (old[old_order[r]].path == e.path)
                    previous = &old[old_order[r]];
            if (!previous) {
                ++c.added;
                continue;
            }
            ++matched[std::size_t(chunk)];
            if (previous->size != e.size || previous->mtime_ns != e.mtime_ns) {
                ++c.modified;
                continue;
            }
            if (previous->ext != e.ext) {
                ++other_ext[std::size_t(chunk)];
                continue;
            }
            e.date_iso = previous->date_iso;
            e.camera = previous->camera;
            if (!e.date_iso.isEmpty() || !e.camera.isEmpty())
                ++c.reused_meta;
        }
    });
    // Distinct paths among the rows (a path given twice counts once).
    std::int64_t distinct_rows = 0;
    for (std::size_t j = 0; j < old_order.size();) {
        std::size_t run_end = j + 1;
        while (run_end < old_order.size() && _compare_lower_paths(old_path(run_end), old_path(j)) == 0)
            ++run_end;
        for (std::size_t r = j; r < run_end; ++r) {
            bool again = false;
            for (std::size_t t = r + 1; t < run_end && !again; ++t)
                again = old[old_order[t]].path == old[old_order[r]].path;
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
    // with nothing else, is not written again: its text would only differ by
    // the time of the save.
    const bool snapshot_current = result.counts.added == 0 && result.counts.modified == 0 &&
                                  result.counts.removed == 0 && ext_changed == 0 && old_sorted &&
                                  old.size() == n && std::int64_t(n) == distinct_rows;
    // The rows are let go on a thread of their own while the maps are made.
    std::thread release([rows = std::move(old)]() mutable { rows.clear(); });

    // Three things at once, all reading the walked entries: the snapshot text,
    // the entry map, and the ordered lists.
    std::exception_ptr render_error, map_error;
    std::thread render;
    if (with_snapshot_text && !snapshot_current && !_scan_index_cache_path(root).isEmpty()) {
        render = std::thread([&] {
            try {
                std::vector<const ScanEntry *> rows(n);
                for (std::size_t k = 0; k < n; ++k)
                    rows[k] = &walked[order[k]]->entry;
                result.snapshot_text = scan_index_document_pieces(root, rows, scan_index_saved_at_now());
            } catch (...) {
                render_error = std::current_exception();
            }
        });
    }
    std::thread mapper([&] {
        try {
            entries->reserve(n);
            for (const WalkedFile *w : walked)
                entries->emplace(w->entry.path, w->entry);
        } catch (...) {
            map_error = std::current_exception();
        }
    });
    QStringList ordered;
    std::exception_ptr list_error;
    try {
        ordered.resize(qsizetype(n));
        parallel_chunks(n, threads, [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t k = begin; k < end; ++k)
                ordered[qsizetype(k)] = walked[order[k]]->entry.path;
        });
        QString last_ext;
        QStringList *last_list = nullptr;
        for (std::uint32_t i : order) {
            const ScanEntry &e = walked[i]->entry;
            // Extension texts are shared, so the same text is the same extension.
            if (!last_list || e.ext.constData() != last_ext.constData() || e.ext.size() != last_ext.size()) {
                last_ext = e.ext;
                last_list = &(*by_ext)[e.ext];
            }
            last_list->append(e.path);
        }
        for (QStringList &list : *by_ext)
            list.squeeze();  // they are kept as long as the catalog is
    } catch (...) {
        list_error = std::current_exception();
    }
    mapper.join();
    if (render.joinable())
        render.join();
    release.join();
    for (const std::exception_ptr &e : {list_error, map_error, render_error})
        if (e)
            std::rethrow_exception(e);
    result.file_count = std::int64_t(n);
    result.ordered = std::make_shared<const QStringList>(std::move(ordered));
    return result;
}

ScanByExtPtr ScanCatalog::_ensure_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event)
{
    const QString root = _absolute_folder_form(root_folder);
    std::uint64_t invalidations = 0;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (_scan_cache_root == root && _scan_cache_by_ext && !_scan_cache_by_ext->isEmpty())
            return _scan_cache_by_ext;
        invalidations = m_invalidations;
    }
    log(QStringLiteral("Refreshing shared media catalog..."), COLOR_NOTE);
    std::optional<ScanCatalogBuild> build = this->build(root, cancel_event, true);
    if (!build)
        return nullptr;
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (m_invalidations == invalidations) {
            _scan_cache_root = root;
            _scan_cache_by_ext = build->by_ext;
            _scan_cache_union.clear();
            _scan_cache_entries = build->entries;
            _scan_cache_ordered = build->ordered;
            m_scan_cache_undecodable = build->undecodable;
            _scan_cache_file_count = build->file_count;
            stored = true;
        }
    }
    // A build overtaken by an invalidation describes the folder as it was; it
    // serves its own caller but is neither stored nor saved. The snapshot text
    // was made from the entries before anyone else could change them.
    if (stored && !build->snapshot_text.isEmpty())
        write_scan_index_text(root, build->snapshot_text);
    build->snapshot_text = QByteArrayList();
    const ScanCatalogCounts &c = build->counts;
    log(QStringLiteral("Catalog ready: %1 files (added %2, modified %3, removed %4, reused-meta %5).")
            .arg(build->file_count)
            .arg(c.added)
            .arg(c.modified)
            .arg(c.removed)
            .arg(c.reused_meta),
        COLOR_NOTE);
    return build->by_ext;
}

ScanByExtPtr ScanCatalog::_refresh_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event)
{
    {
        // The stored catalog stops counting as current; a build under way for
        // someone else is not stored over the new walk.
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        _scan_cache_root.clear();
        ++m_invalidations;
    }
    if (root_folder.isEmpty() || !platform::is_directory(root_folder))
        return nullptr;
    return _ensure_scan_catalog(root_folder, cancel_event);
}

QStringList ScanCatalog::_undecodable_names(const QString &root_folder)
{
    const QString root = _absolute_folder_form(root_folder);
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    if (_scan_cache_root != root || !m_scan_cache_undecodable)
        return {};
    return *m_scan_cache_undecodable;
}

void ScanCatalog::_invalidate_scan_caches()
{
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        _scan_cache_root.clear();
        _scan_cache_by_ext = std::make_shared<ScanByExtMap>();
        _scan_cache_union = {};
        _scan_cache_entries = std::make_shared<ScanEntryMap>();
        _scan_cache_ordered.reset();
        m_scan_cache_undecodable.reset();
        _scan_cache_file_count = 0;
        ++m_invalidations;
    }
    m_caches->clear_all();
}

void ScanCatalog::_persist_current_scan_snapshot(const QString &root_abs)
{
    QString root;
    QByteArray snapshot;
    const QString saved_at = scan_index_saved_at_now();
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (_scan_cache_root.isEmpty())
            return;
        if (!root_abs.isEmpty() && _absolute_folder_form(root_abs) != _scan_cache_root)
            return;
        root = _scan_cache_root;
        snapshot = scan_index_document(root, *_scan_cache_entries, saved_at, _scan_cache_ordered.get());
    }
    write_scan_index_text(root, snapshot);
}

QStringList ScanCatalog::normalized_exts(const QStringList &exts)
{
    QStringList out;
    for (const QString &e : exts) {
        const QString lower = e.toLower();
        if (!out.contains(lower))
            out.append(lower);
    }
    std::sort(out.begin(), out.end());
    return out;
}

ScanEntrySequence ScanCatalog::_iter_file_entries(const QString &root_folder, const QStringList &exts,
                                                  const CancelEvent &cancel_event)
{
    ScanEntrySequence seq;
    seq.m_catalog = this;
    seq.m_root = root_folder;
    seq.m_exts = normalized_exts(exts);
    seq.m_cancel = cancel_event;
    return seq;
}

ScanEntrySequence ScanCatalog::_iter_file_entries(const QString &root_folder, const QSet<QString> &exts,
                                                  const CancelEvent &cancel_event)
{
    return _iter_file_entries(root_folder, QStringList(exts.begin(), exts.end()), cancel_event);
}

ScanPathSequence ScanCatalog::_iter_files(const QString &root_folder, const QStringList &exts,
                                          const CancelEvent &cancel_event)
{
    return ScanPathSequence(_iter_file_entries(root_folder, exts, cancel_event));
}

ScanPathSequence ScanCatalog::_iter_files(const QString &root_folder, const QSet<QString> &exts,
                                          const CancelEvent &cancel_event)
{
    return ScanPathSequence(_iter_file_entries(root_folder, exts, cancel_event));
}

ScanEntrySequence ScanCatalog::_iter_all_file_entries(const QString &root_folder, const CancelEvent &cancel_event)
{
    ScanEntrySequence seq;
    seq.m_catalog = this;
    seq.m_root = root_folder;
    seq.m_all = true;
    seq.m_cancel = cancel_event;
    return seq;
}

bool ScanEntrySequence::start()
{
    if (m_root.isEmpty() || !platform::is_directory(m_root))
        return false;
    const ScanByExtPtr returned = m_catalog->_ensure_scan_catalog(m_root, m_cancel);
    if (!returned)
        return false;
    const QString root = _absolute_folder_form(m_root);
    ScanByExtPtr source = returned;
    bool installed = false;
    {
        std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
        if (m_catalog->_scan_cache_root == root) {
            installed = true;
            m_entries = m_catalog->_scan_cache_entries;
            source = m_catalog->_scan_cache_by_ext;
            if (m_all)
                m_list = m_catalog->_scan_cache_ordered;
            else
                m_list = m_catalog->_scan_cache_union.value(union_key(m_exts));
        }
    }
    if (!m_entries)
        m_entries = std::make_shared<ScanEntryMap>();
    if (m_all)
        return true;  // the catalog's own order (nothing when no catalog is stored)
    if (m_list)
        return true;
    QStringList merged;
    qsizetype total = 0;
    for (const QString &ext : m_exts)
        total += source->value(ext).size();
    merged.reserve(total);
    std::shared_ptr<const QStringList> ordered;
    if (installed && m_exts.size() > 1) {
        std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
        if (m_catalog->_scan_cache_entries == m_entries)
            ordered = m_catalog->_scan_cache_ordered;
    }
    if (ordered && std::size_t(ordered->size()) == m_entries->size()) {
        // The catalog order is already the order wanted: paths of equal
        // lower-cased form share their extension, so taking the catalog's
        // paths of these extensions gives what merging and sorting would.
        const QSet<QString> wanted(m_exts.begin(), m_exts.end());
        for (const QString &path : *ordered) {
            const auto it = m_entries->find(path);
            if (it != m_entries->end() && wanted.contains(it->second.ext))
                merged.append(path);
        }
    } else {
        for (const QString &ext : m_exts)
            merged += source->value(ext);
        if (m_exts.size() > 1)
            sort_by_lower_path(merged);
    }
    m_list = std::make_shared<const QStringList>(std::move(merged));
    if (installed) {
        std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
        if (m_catalog->_scan_cache_entries == m_entries && m_catalog->_scan_cache_root == root)
            m_catalog->_scan_cache_union.insert(union_key(m_exts), m_list);
    }
    return true;
}

std::optional<ScanEntry> ScanEntrySequence::next()
{
    if (!m_started) {
        m_started = true;
        if (!m_catalog || !start())
            m_list.reset();
    }
    while (m_list && m_pos < m_list->size()) {
        if (is_cancelled(m_cancel)) {
            m_list.reset();
            return std::nullopt;
        }
        const QString &path = m_list->at(m_pos++);
        std::optional<ScanEntry> entry;
        {
            std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
            const auto it = m_entries->find(path);
            if (it != m_entries->end())
                entry = it->second;
        }
        if (!entry) {
            if (m_all)
                continue;
            const auto st = platform::file_status(path, true);
            if (!st)
                continue;
            entry = ScanEntry{path, _extension_of_path(path), st->size, st->mtime_ns, {}, {},
                              st->device, st->inode, st->ctime_ns};
        }
        if (!platform::path_exists(path))
            continue;
        return entry;
    }
    m_list.reset();
    return std::nullopt;
}

std::int64_t ScanCatalog::_scan_entry_count(const QString &root_folder, const std::optional<QStringList> &exts,
                                            const CancelEvent &cancel_event)
{
    if (root_folder.isEmpty() || !platform::is_directory(root_folder))
        return 0;
    if (!_ensure_scan_catalog(root_folder, cancel_event))
        return 0;
    const QString root = _absolute_folder_form(root_folder);
    const QStringList wanted = exts ? normalized_exts(*exts) : QStringList();
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    if (_scan_cache_root != root)
        return 0;
    if (!exts)
        return _scan_cache_file_count;
    std::int64_t total = 0;
    for (const QString &ext : wanted)
        total += _scan_cache_by_ext->value(ext).size();
    return total;
}

std::int64_t ScanCatalog::_scan_entry_count(const QString &root_folder, const QSet<QString> &exts,
                                            const CancelEvent &cancel_event)
{
    return _scan_entry_count(root_folder, QStringList(exts.begin(), exts.end()), cancel_event);
}

std::int64_t ScanCatalog::_scan_entry_size(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        const auto it = _scan_cache_entries->find(path);
        if (it != _scan_cache_entries->end())
            return it->second.size;
    }
    const auto st = platform::file_status(path, true);
    return st ? st->size : 0;
}

bool ScanCatalog::_visit_entry_sizes(const QString &root_folder, const QSet<QString> &exts,
                                     const CancelEvent &cancel_event,
                                     const std::function<void(const QString &path, std::int64_t size)> &visit)
{
    if (root_folder.isEmpty() || !platform::is_directory(root_folder))
        return false;
    if (!_ensure_scan_catalog(root_folder, cancel_event))
        return false;
    const QString root = _absolute_folder_form(root_folder);
    QSet<QString> wanted;
    for (const QString &ext : exts)
        wanted.insert(ext.toLower());
    ScanEntriesPtr entries;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (_scan_cache_root != root)
            return false;
        entries = _scan_cache_entries;
    }
    // The map itself never changes once stored (an invalidation puts a new
    // one in its place), and paths and sizes are never written after the
    // build: they are read without the lock.
    std::size_t seen = 0;
    for (const auto &[path, entry] : *entries) {
        if ((++seen & 1023) == 0 && is_cancelled(cancel_event))
            return false;
        if (wanted.contains(entry.ext))
            visit(path, entry.size);
    }
    return !is_cancelled(cancel_event);
}

bool ScanCatalog::_visit_file_statuses(const QString &root_folder, const QSet<QString> &exts,
                                       const CancelEvent &cancel_event,
                                       const std::function<void(const ScanFileStatus &status)> &visit)
{
    ScanEntrySequence seq = _iter_file_entries(root_folder, exts, cancel_event);
    seq.m_started = true;
    if (!seq.start() || !seq.m_list || !seq.m_entries)
        return false;
    // As in _visit_entry_sizes: the stored map never changes shape, and the
    // path, size and status of an entry are never written after the build.
    ScanFileStatus status;
    for (qsizetype i = 0; i < seq.m_list->size(); ++i) {
        if ((i & 1023) == 0 && is_cancelled(cancel_event))
            return false;
        const QString &path = seq.m_list->at(i);
        const auto it = seq.m_entries->find(path);
        if (it == seq.m_entries->end()) {
            const auto st = platform::file_status(path, true);
            if (!st)
                continue;
            status = ScanFileStatus{path, st->size, st->mtime_ns, st->device, st->inode, st->ctime_ns};
        } else {
            const ScanEntry &e = it->second;
            status = ScanFileStatus{path, e.size, e.mtime_ns, e.device, e.inode, e.ctime_ns};
        }
        visit(status);
    }
    return !is_cancelled(cancel_event);
}

std::optional<ScanEntryIndexMeta> ScanCatalog::_read_scan_entry_index_meta(const QString &path)
{
    QString date_iso, camera;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        const auto it = _scan_cache_entries->find(path);
        if (it == _scan_cache_entries->end() || _scan_cache_root.isEmpty())
            return std::nullopt;
        date_iso = it->second.date_iso;
        camera = it->second.camera;
    }
    if (date_iso.isEmpty() || camera.isEmpty())
        return std::nullopt;
    const auto date = _normalize_media_datetime(date_iso);
    if (!date)
        return std::nullopt;
    return ScanEntryIndexMeta{*date, camera};
}

bool ScanCatalog::_write_scan_entry_index_meta(const QString &path, const MediaDateTime &date_value,
                                               const QString &camera)
{
    const QString date_iso = date_value.iso_seconds();
    const QString name = camera.isEmpty() ? UNKNOWN_CAMERA : camera;
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    const auto it = _scan_cache_entries->find(path);
    if (it == _scan_cache_entries->end())
        return false;
    bool changed = false;
    ScanEntry &entry = it->second;
    if (entry.date_iso != date_iso) {
        entry.date_iso = date_iso;
        changed = true;
    }
    if (entry.camera != name) {
        entry.camera = name;
        changed = true;
    }
    return changed;
}

QString ScanCatalog::stored_root()
{
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    return _scan_cache_root;
}

std::optional<ScanEntry> ScanCatalog::stored_entry(const QString &path)
{
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    const auto it = _scan_cache_entries->find(path);
    if (it == _scan_cache_entries->end())
        return std::nullopt;
    return it->second;
}

}  // namespace tidyfold
