/*
 * Keeps one catalog of a folder's files in memory and answers questions about their paths, sizes,
 * dates and cameras from it. ensure returns the stored catalog if it fits the root, or else
 * builds, stores and saves a new one; iterating, counting and visiting go through it.
 * _scan_cache_lock guards the stored state but is not held during a build, so a counter of
 * invalidations decides whether the result may still be stored. A new catalog replaces the entries
 * object instead of reshaping it, so readers with a shared pointer can finish on the old one. Date
 * and camera are still written after the build, hence reading those needs the lock.
 */
#include "catalog/scan_catalog.h"

#include "app/constants.h"
#include "engine/parallel.h"
#include "platform/file_status.h"
#include "platform/regular_file.h"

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

// Expects the output of normalized_exts, so that the same extensions in another order or case
// share one list: "PNG", "jpg" and "JPG", "png" both become "jpg\npng".
QString union_key(const QStringList &exts) { return exts.join(QLatin1Char('\n')); }

}  // namespace

// m_media is given the member m_caches, as the parameter has been moved from by then; m_caches
// must therefore be declared before m_media. The map and entries start out empty rather than null,
// because lookups use the entries without a null check.
ScanCatalog::ScanCatalog(LogFn log, std::shared_ptr<MetadataCaches> caches, FfprobeAccess ffprobe)
    : m_log(std::move(log)), m_caches(std::move(caches)), m_media(m_caches, std::move(ffprobe)),
      _scan_cache_by_ext(std::make_shared<ScanByExtMap>()), _scan_cache_entries(std::make_shared<CatalogEntries>())
{
}

void ScanCatalog::log(const QString &text, const QString &color) const
{
    // Without a log function the catalog stays silent.
    if (m_log)
        m_log(text, color);
}

void ScanCatalog::_log_passed_over(const QString &path) const
{
    log(platform::passed_over_line(path), platform::PASSED_OVER_COLOR);
}

std::optional<ScanCatalogBuild> ScanCatalog::_build_scan_catalog(const QString &root_folder,
                                                                 const CancelEvent &cancel_event) const
{
    // The result goes to the caller alone and does not touch the stored catalog. ensure passes
    // true instead, then stores its build and saves the snapshot text.
    return build(_absolute_folder_form(root_folder), cancel_event, false);
}

QString ScanCatalog::library_root(const QString &root_folder)
{
    // An empty result stands for "no usable folder"; callers test for it before they go on to
    // ensure.
    if (root_folder.isEmpty() || !platform::is_directory(root_folder))
        return QString();
    return _absolute_folder_form(root_folder);
}

ScanByExtPtr ScanCatalog::_ensure_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event)
{
    // Unlike the callers that go through library_root, this one does not check that the folder
    // exists.
    return ensure(_absolute_folder_form(root_folder), cancel_event);
}

// Expects root in the form that _absolute_folder_form gives, as it is compared literally with the
// stored root. Returns null when the build yields nothing.
ScanByExtPtr ScanCatalog::ensure(const QString &root, const CancelEvent &cancel_event)
{
    std::uint64_t invalidations = 0;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        // A stored catalog without any files does not count as a hit, so an empty folder is walked
        // again on each call.
        if (_scan_cache_root == root && _scan_cache_by_ext && !_scan_cache_by_ext->isEmpty())
            return _scan_cache_by_ext;
        // Must be read under the same lock as the miss. Read later, it could already include an
        // invalidation that the build below should notice.
        invalidations = m_invalidations;
    }
    log(QStringLiteral("Refreshing shared media catalog..."), COLOR_NOTE);
    // Runs without the lock, so other threads can go on using the stored catalog. Two callers may
    // build at once; if nothing is invalidated, both store and the later one stays.
    std::optional<ScanCatalogBuild> build = this->build(root, cancel_event, true);
    if (!build)
        return nullptr;
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        // If the counter was 4 at the start and a refresh raised it to 5 during the walk, the
        // numbers differ and the stored state is left alone.
        if (m_invalidations == invalidations) {
            _scan_cache_root = root;
            _scan_cache_by_ext = build->by_ext;
            // These merged path lists were made from the former entries and would name files of
            // the old catalog.
            _scan_cache_union.clear();
            _scan_cache_entries = build->entries;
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
    // Returns the map of this build, not the stored one, which may belong to another build by now
    // or never have taken this one.
    return build->by_ext;
}

ScanByExtPtr ScanCatalog::_refresh_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event)
{
    {
        // The stored catalog stops counting as current; a build under way for
        // someone else is not stored over the new walk.
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        // An empty root matches no folder, so the next ensure has to build. The entries stay in
        // place, and lookups by path still find them until the new catalog arrives.
        _scan_cache_root.clear();
        ++m_invalidations;
    }
    const QString root = library_root(root_folder);
    // The stored catalog has been given up by now, even when the folder turns out to be unusable.
    if (root.isEmpty())
        return nullptr;
    return ensure(root, cancel_event);
}

QStringList ScanCatalog::_undecodable_names(const QString &root_folder)
{
    const QString root = _absolute_folder_form(root_folder);
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    // The names belong to one root only; for any other folder the answer is an empty list, and no
    // walk is started.
    if (_scan_cache_root != root || !m_scan_cache_undecodable)
        return {};
    return *m_scan_cache_undecodable;
}

void ScanCatalog::_invalidate_scan_caches()
{
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        _scan_cache_root.clear();
        // New objects are put in place rather than the old ones cleared, since running iterations
        // and visits may still hold and read the old ones.
        _scan_cache_by_ext = std::make_shared<ScanByExtMap>();
        _scan_cache_union = {};
        _scan_cache_entries = std::make_shared<CatalogEntries>();
        m_scan_cache_undecodable.reset();
        _scan_cache_file_count = 0;
        // Keeps a build that is under way from storing what it found before this call.
        ++m_invalidations;
    }
    // Here the metadata caches go as well, whereas _refresh_scan_catalog keeps them. The lock is
    // already released.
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
        // An empty root_abs means whichever catalog is stored; a folder that is named must be the
        // stored one, or nothing is written.
        if (!root_abs.isEmpty() && _absolute_folder_form(root_abs) != _scan_cache_root)
            return;
        root = _scan_cache_root;
        // The rows only point into the entries, whose date and camera may change at any time. The
        // text is therefore made under the lock, and only the slower writing to disk happens after
        // it.
        std::vector<const ScanEntry *> rows;
        rows.reserve(_scan_cache_entries->size());
        for (std::size_t k = 0; k < _scan_cache_entries->size(); ++k)
            rows.push_back(&_scan_cache_entries->at(k));
        snapshot = scan_index_document_rows(root, rows, saved_at);
    }
    write_scan_index_text(root, snapshot);
}

QStringList ScanCatalog::normalized_exts(const QStringList &exts)
{
    QStringList out;
    for (const QString &e : exts) {
        const QString lower = e.toLower();
        // Dropping repeats matters for counting: "JPG" and "jpg" together would otherwise add the
        // same files twice.
        if (!out.contains(lower))
            out.append(lower);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Only records the request; the catalog is looked up or built at the first call of next. The
// sequence keeps a plain pointer to this object, which must outlive it.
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
    // A QSet has no fixed order, which does no harm because normalized_exts sorts.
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
    // With m_all set, next walks the entries directly, and no list of paths is made.
    seq.m_all = true;
    seq.m_cancel = cancel_event;
    return seq;
}

// Picks the entries and the path list that next will walk. False means that the folder is unusable
// or that ensure gave no catalog.
bool ScanEntrySequence::start()
{
    const QString root = ScanCatalog::library_root(m_root);
    if (root.isEmpty())
        return false;
    const ScanByExtPtr returned = m_catalog->ensure(root, m_cancel);
    if (!returned)
        return false;
    ScanByExtPtr source = returned;
    bool installed = false;
    {
        std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
        // The catalog may have changed since ensure returned. Entries, map and list are taken
        // under one lock so that they belong together; if the root no longer fits, the returned
        // map is used with empty entries.
        if (m_catalog->_scan_cache_root == root) {
            installed = true;
            m_entries = m_catalog->_scan_cache_entries;
            source = m_catalog->_scan_cache_by_ext;
            // Null when no one has asked for this combination yet; it is then made below.
            if (!m_all)
                m_list = m_catalog->_scan_cache_union.value(union_key(m_exts));
        }
    }
    if (!m_entries)
        m_entries = std::make_shared<CatalogEntries>();
    if (m_all || m_list)
        return true;  // m_all: the catalog's own order (nothing when no catalog is stored)
    QStringList merged;
    qsizetype total = 0;
    for (const QString &ext : m_exts)
        total += source->value(ext).size();
    merged.reserve(total);
    if (installed && m_exts.size() > 1) {
        // The catalog order is already the order wanted: paths of equal
        // lower-cased form share their extension, so taking the catalog's
        // paths of these extensions gives what merging and sorting would.
        // Paths and extensions are never written after the build.
        const QSet<QString> wanted(m_exts.begin(), m_exts.end());
        for (std::size_t k = 0; k < m_entries->size(); ++k)
            if (wanted.contains(m_entries->at(k).ext))
                merged.append(m_entries->at(k).path);
    } else {
        for (const QString &ext : m_exts)
            merged += source->value(ext);
        // One extension's list is used as it stands; several have to be brought into one common
        // order.
        if (m_exts.size() > 1)
            sort_by_lower_path(merged);
    }
    m_list = std::make_shared<const QStringList>(std::move(merged));
    if (installed) {
        std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
        // The list was made without the lock, so it is kept only if the same entries object is
        // still stored. Comparing the root as well excludes a catalog that a refresh has given up.
        if (m_catalog->_scan_cache_entries == m_entries && m_catalog->_scan_cache_root == root)
            m_catalog->_scan_cache_union.insert(union_key(m_exts), m_list);
    }
    return true;
}

std::optional<ScanEntry> ScanEntrySequence::next()
{
    if (!m_started) {
        // Set before start, so that a failed start is not tried again: with both pointers reset,
        // later calls end at once.
        m_started = true;
        if (!m_catalog || !start()) {
            m_list.reset();
            m_entries.reset();
        }
    }
    if (m_all) {
        while (m_entries && std::size_t(m_pos) < m_entries->size()) {
            if (is_cancelled(m_cancel))
                break;
            std::optional<ScanEntry> entry;
            {
                // Date and camera may be written meanwhile: copied under the lock.
                std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
                entry = m_entries->at(std::size_t(m_pos++));
            }
            // Files deleted since the build are skipped. The check touches the disk and is
            // therefore made outside the lock.
            if (platform::path_exists(entry->path))
                return entry;
        }
        m_entries.reset();
        return std::nullopt;
    }
    while (m_list && m_pos < m_list->size()) {
        if (is_cancelled(m_cancel)) {
            // Letting go of the list ends the sequence for good, even if the caller asks again.
            m_list.reset();
            return std::nullopt;
        }
        const QString &path = m_list->at(m_pos++);
        std::optional<ScanEntry> entry;
        {
            std::lock_guard<std::mutex> lock(m_catalog->_scan_cache_lock);
            if (const ScanEntry *e = m_entries->find(path))
                entry = *e;
        }
        // Happens when the list came from a map whose entries are not at hand. The status is then
        // read from disk, with date and camera left empty; a file without a status is skipped.
        if (!entry) {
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
    const QString root = library_root(root_folder);
    if (root.isEmpty() || !ensure(root, cancel_event))
        return 0;
    const QStringList wanted = exts ? normalized_exts(*exts) : QStringList();
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    // Another folder's catalog may have come in after ensure; its numbers would be wrong here, so
    // the answer is 0.
    if (_scan_cache_root != root)
        return 0;
    // No list means all files, while an empty list counts nothing and gives 0.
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

// A known path gives its size as of the build, without touching the disk. Others are looked up on
// disk, with 0 when there is no status.
std::int64_t ScanCatalog::_scan_entry_size(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        if (const ScanEntry *e = _scan_cache_entries->find(path))
            return e->size;
    }
    const auto st = platform::file_status(path, true);
    return st ? st->size : 0;
}

ScanEntriesPtr ScanCatalog::stored_entries(const QString &root_folder, const CancelEvent &cancel_event)
{
    const QString root = library_root(root_folder);
    if (root.isEmpty() || !ensure(root, cancel_event))
        return nullptr;
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    // The shared pointer keeps the entries alive after the lock is released, even if they are
    // replaced meanwhile. Null tells the caller that the catalog is no longer the one for this
    // folder.
    return _scan_cache_root == root ? _scan_cache_entries : nullptr;
}

namespace {

// visit_stored compares extensions exactly, so the wanted ones are lower-cased first, as
// normalized_exts does for the sequences.
QSet<QString> lower_cased(const QSet<QString> &exts)
{
    QSet<QString> out;
    for (const QString &ext : exts)
        out.insert(ext.toLower());
    return out;
}

// Calls visit on every entry of a wanted extension, in catalog order. The
// entries never change shape once stored (an invalidation puts new ones in
// their place), and paths, extensions and status are never written after the
// build: they are read without the lock. False when cancelled.
bool visit_stored(const CatalogEntries &entries, const QSet<QString> &wanted, const CancelEvent &cancel_event,
                  const std::function<void(const ScanEntry &)> &visit)
{
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Asks on every 1024th entry, starting with the first, to keep the check cheap in large
        // catalogs.
        if ((k & 1023) == 0 && is_cancelled(cancel_event))
            return false;
        const ScanEntry &e = entries.at(k);
        if (wanted.contains(e.ext))
            visit(e);
    }
    // A cancellation after the last check also counts. On false, visit may already have been
    // called for some of the files.
    return !is_cancelled(cancel_event);
}

}  // namespace

bool ScanCatalog::_visit_entry_sizes(const QString &root_folder, const QSet<QString> &exts,
                                     const CancelEvent &cancel_event,
                                     const std::function<void(const QString &path, std::int64_t size)> &visit)
{
    const ScanEntriesPtr entries = stored_entries(root_folder, cancel_event);
    // visit runs without the lock, so it may call back into the catalog. If another catalog has
    // taken over, the result is false, with no second attempt as in _visit_file_statuses.
    return entries && visit_stored(*entries, lower_cased(exts), cancel_event,
                                   [&](const ScanEntry &e) { visit(e.path, e.size); });
}

bool ScanCatalog::_visit_file_statuses(const QString &root_folder, const QSet<QString> &exts,
                                       const CancelEvent &cancel_event,
                                       const std::function<void(const ScanFileStatus &status)> &visit)
{
    // The stored catalog is already in the iteration's order (see
    // ScanEntrySequence::start), so its entries are visited in place: no list
    // of their paths is made or kept, and no path is looked up again.
    if (const ScanEntriesPtr stored = stored_entries(root_folder, cancel_event))
        return visit_stored(*stored, lower_cased(exts), cancel_event, [&](const ScanEntry &e) {
            visit(ScanFileStatus{e.path, e.size, e.mtime_ns, e.device, e.inode, e.ctime_ns});
        });
    // Another build took the stored catalog's place meanwhile: the iteration's
    // own list, each path looked up in the entries it holds.
    ScanEntrySequence seq = _iter_file_entries(root_folder, exts, cancel_event);
    // start is called directly here, so the flag is set by hand, as next would do it.
    seq.m_started = true;
    // A folder that is not a directory also leads here; start then fails on it again and the
    // result is false.
    if (!seq.start() || !seq.m_list || !seq.m_entries)
        return false;
    for (qsizetype i = 0; i < seq.m_list->size(); ++i) {
        if ((i & 1023) == 0 && is_cancelled(cancel_event))
            return false;
        const QString &path = seq.m_list->at(i);
        if (const ScanEntry *e = seq.m_entries->find(path)) {
            visit(ScanFileStatus{path, e->size, e->mtime_ns, e->device, e->inode, e->ctime_ns});
        } else if (const auto st = platform::file_status(path, true)) {
            // Only reached for paths missing from the held entries; a file that no longer has a
            // status is left out without a word.
            visit(ScanFileStatus{path, st->size, st->mtime_ns, st->device, st->inode, st->ctime_ns});
        }
    }
    return !is_cancelled(cancel_event);
}

std::optional<ScanEntryIndexMeta> ScanCatalog::_read_scan_entry_index_meta(const QString &path)
{
    QString date_iso, camera;
    {
        std::lock_guard<std::mutex> lock(_scan_cache_lock);
        const ScanEntry *e = _scan_cache_entries->find(path);
        // After a refresh or invalidation the root is empty and the entries no longer count as
        // current, so their dates are not handed out.
        if (!e || _scan_cache_root.isEmpty())
            return std::nullopt;
        date_iso = e->date_iso;
        camera = e->camera;
    }
    // Both values are needed; with one missing the caller gets nothing. Parsing happens on the
    // copies, after the lock is released.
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
    // Dates are kept and compared to the second: 18:30:05.7 written over 18:30:05.2 is no change.
    const QString date_iso = date_value.iso_seconds();
    // An empty camera would look like a missing one to _read_scan_entry_index_meta, so the
    // placeholder name is stored.
    const QString name = camera.isEmpty() ? UNKNOWN_CAMERA : camera;
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    ScanEntry *found = _scan_cache_entries->find(path);
    if (!found)
        return false;
    bool changed = false;
    ScanEntry &entry = *found;
    if (entry.date_iso != date_iso) {
        entry.date_iso = date_iso;
        changed = true;
    }
    if (entry.camera != name) {
        entry.camera = name;
        changed = true;
    }
    // True only when a value really changed; false also covers an unknown path. The change is in
    // memory until _persist_current_scan_snapshot or a later build writes a snapshot.
    return changed;
}

QString ScanCatalog::stored_root()
{
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    // Empty while no catalog counts as current.
    return _scan_cache_root;
}

std::optional<ScanEntry> ScanCatalog::stored_entry(const QString &path)
{
    std::lock_guard<std::mutex> lock(_scan_cache_lock);
    if (const ScanEntry *e = _scan_cache_entries->find(path))
        return *e;
    return std::nullopt;
}

}  // namespace tidyfold
