#include "catalog/scan_catalog.h"

#include "app/constants.h"
#include "platform/file_status.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <utility>
#include <vector>

namespace tidyfold {

namespace {

const QString CATALOG_LOG_COLOUR = QStringLiteral("#5D4037");

// Paths in ascending order of their lower-cased form; equal forms keep their order.
void sort_by_lower_path(QStringList &paths)
{
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(std::size_t(paths.size()));
    for (const QString &p : paths)
        keyed.emplace_back(_lower_path_key(p), p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < paths.size(); ++i)
        paths[i] = std::move(keyed[std::size_t(i)].second);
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

QString union_key(const QStringList &exts) { return exts.join(QLatin1Char('\n')); }

}  // namespace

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

std::optional<ScanCatalogBuild> ScanCatalog::_build_scan_catalog(const QString &root_folder,
                                                                 const CancelEvent &cancel_event) const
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

    ScanEntryMap old = _load_scan_index_snapshot(root);
    entries->reserve(std::max<std::size_t>(old.size(), 1024));
    // One shared text per extension, looked up by the bytes of the name.
    QHash<QByteArray, QString> ext_pool;
    struct Walked {
        QString key;   // lower-cased path
        QString path;
        QString ext;
    };
    std::vector<Walked> walked;
    walked.reserve(std::max<std::size_t>(old.size(), 1024));
    std::vector<QString> stack{root};
    while (!stack.empty()) {
        if (is_cancelled(cancel_event))
            return std::nullopt;
        const QString folder = std::move(stack.back());
        stack.pop_back();
        platform::DirectoryListing listing(folder, folder == root);
        if (!listing.is_open())
            continue;
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        QStringList children;
        for (;;) {
            if (is_cancelled(cancel_event))
                return std::nullopt;
            bool entry_ok = true;
            const auto item = listing.next(&entry_ok);
            if (!item)
                break;
            if (!entry_ok)
                continue;
            if (item->kind != platform::FileKind::Directory && item->kind != platform::FileKind::Regular)
                continue;  // links are never followed nor catalogued
            const auto name = decode_name(item->name);
            if (!name)
                continue;
            if (item->kind == platform::FileKind::Directory) {
                const QString child = prefix + *name;
                if (!_is_recycle_bin_path(child))
                    children.append(child);
                continue;
            }
            ScanEntry entry;
            entry.path = prefix + *name;
            {
                // The extension rule on the bytes: from the last dot that is not
                // one of the leading dots.
                const QByteArray &raw = item->name;
                qsizetype start = 0;
                while (start < raw.size() && raw[start] == '.')
                    ++start;
                const qsizetype dot = raw.lastIndexOf('.');
                if (dot >= start) {
                    const QByteArray ext_bytes = QByteArray::fromRawData(raw.constData() + dot, raw.size() - dot);
                    auto pooled = ext_pool.constFind(ext_bytes);
                    if (pooled == ext_pool.constEnd())
                        pooled = ext_pool.insert(QByteArray(ext_bytes.constData(), ext_bytes.size()),
                                                _extension_of_name(*name));
                    entry.ext = pooled.value();
                }
            }
            entry.size = item->size;
            entry.mtime_ns = item->mtime_ns;
            auto found = old.find(entry.path);
            if (found != old.end()) {
                ScanEntry *previous = &found->second;
                if (previous->size == entry.size && previous->mtime_ns == entry.mtime_ns) {
                    if (previous->ext == entry.ext) {
                        bool copied = false;
                        if (!previous->date_iso.isEmpty()) {
                            entry.date_iso = std::move(previous->date_iso);
                            copied = true;
                        }
                        if (!previous->camera.isEmpty()) {
                            entry.camera = std::move(previous->camera);
                            copied = true;
                        }
                        if (copied)
                            ++result.counts.reused_meta;
                    }
                } else {
                    ++result.counts.modified;
                }
                old.erase(found);
            } else {
                ++result.counts.added;
            }
            walked.push_back({_lower_path_key(entry.path), entry.path, entry.ext});
            QString key = entry.path;
            entries->emplace(std::move(key), std::move(entry));
        }
        if (listing.failed())
            continue;  // the subfolders of a listing that failed part-way are not walked
        std::vector<std::pair<QString, QString>> keyed;
        keyed.reserve(std::size_t(children.size()));
        for (const QString &c : children)
            keyed.emplace_back(_lower_path_key(c), c);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return b.first < a.first; });
        for (auto &k : keyed)
            stack.push_back(std::move(k.second));
    }
    result.counts.removed = std::int64_t(old.size());  // rows of files that were not seen again
    old = ScanEntryMap();
    result.file_count = std::int64_t(walked.size());

    // One ordering serves the per-extension lists, the snapshot rows and the
    // walk over all files: a stable sort keeps equal forms in walk order.
    std::stable_sort(walked.begin(), walked.end(), [](const Walked &a, const Walked &b) { return a.key < b.key; });
    QStringList ordered;
    ordered.reserve(qsizetype(walked.size()));
    for (Walked &w : walked) {
        (*by_ext)[w.ext].append(w.path);
        ordered.append(std::move(w.path));
    }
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
    log(QStringLiteral("Refreshing shared media catalog..."), CATALOG_LOG_COLOUR);
    std::optional<ScanCatalogBuild> build = _build_scan_catalog(root, cancel_event);
    if (!build)
        return nullptr;
    QByteArray snapshot;
    bool stored = false;
    const QString saved_at = scan_index_saved_at_now();
    const bool can_save = !_scan_index_cache_path(root).isEmpty();
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (m_invalidations == invalidations) {
            _scan_cache_root = root;
            _scan_cache_by_ext = build->by_ext;
            _scan_cache_union.clear();
            _scan_cache_entries = build->entries;
            _scan_cache_ordered = build->ordered;
            _scan_cache_file_count = build->file_count;
            // The rows are taken while no one can change the entries; the disk
            // is written after the lock is released.
            if (can_save)
                snapshot = scan_index_document(root, *build->entries, saved_at, build->ordered.get());
            stored = true;
        }
    }
    // A build overtaken by an invalidation describes the folder as it was; it
    // serves its own caller but is neither stored nor saved.
    if (stored && can_save)
        write_scan_index_text(root, snapshot);
    const ScanCatalogCounts &c = build->counts;
    log(QStringLiteral("Catalog ready: %1 files (added %2, modified %3, removed %4, reused-meta %5).")
            .arg(build->file_count)
            .arg(c.added)
            .arg(c.modified)
            .arg(c.removed)
            .arg(c.reused_meta),
        CATALOG_LOG_COLOUR);
    return build->by_ext;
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
    for (const QString &ext : m_exts)
        merged += source->value(ext);
    if (m_exts.size() > 1)
        sort_by_lower_path(merged);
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
            entry = ScanEntry{path, _extension_of_path(path), st->size, st->mtime_ns, {}, {}};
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
