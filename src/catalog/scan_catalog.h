#pragma once
// The shared in-memory catalog of every file beneath the library folder: built
// by one walk, kept until invalidated, handed to every feature, written back to
// the scan index snapshot after each build. Also the file-entry iteration over
// it and the per-entry index metadata (capture date and camera).
//
// One object per window, shared by std::shared_ptr with the workers that read
// it. The catalog state is guarded by _scan_cache_lock, the bounded caches by
// their own _cache_lock; the two are never held together, and neither is held
// while the disk is touched, a log line is sent or a consumer holds an item.
#include "catalog/bounded_cache.h"
#include "catalog/catalog_entries.h"
#include "catalog/folder_walk.h"
#include "catalog/media_dates.h"
#include "catalog/scan_entry.h"
#include "catalog/scan_index.h"
#include "ops/cancel_event.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace tidyfold {

// Extension (the empty one included) to its paths, in ascending lower-cased order.
using ScanByExtMap = QHash<QString, QStringList>;
using ScanByExtPtr = std::shared_ptr<const ScanByExtMap>;
using ScanEntriesPtr = std::shared_ptr<CatalogEntries>;

struct ScanCatalogCounts {
    std::int64_t added = 0;
    std::int64_t modified = 0;
    std::int64_t removed = 0;
    std::int64_t reused_meta = 0;
};

struct ScanCatalogBuild {
    ScanByExtPtr by_ext;
    std::int64_t file_count = 0;
    ScanEntriesPtr entries;  // in catalog order
    ScanCatalogCounts counts;
    // The snapshot text of this catalog, when the build was asked to make it.
    QByteArrayList snapshot_text;
    // Files and folders whose names are not valid text (not UTF-8): left out of
    // the catalog, named with their odd bytes written as \xNN, in walk order.
    std::shared_ptr<const QStringList> undecodable;
};

// A catalogued file's path and the walk's status of it: the part of an entry
// that never changes once the catalog is built.
struct ScanFileStatus {
    QString path;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t device = 0;  // device, inode and change time are 0 where the walk left none
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;
};

// What the library index stored for an entry.
struct ScanEntryIndexMeta {
    MediaDateTime date;
    QString camera;
};

class ScanCatalog;

// A lazy walk over catalog entries: nothing happens until the first item is
// asked for; each further item costs one existence test. The consumer may stop
// at any point. A cancelled walk ends quietly (test the cancel event after the
// loop). Must not outlive its ScanCatalog.
class ScanEntrySequence {
public:
    std::optional<ScanEntry> next();

    class iterator {
    public:
        using value_type = ScanEntry;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(ScanEntrySequence *seq) : m_seq(seq) { ++*this; }
        const ScanEntry &operator*() const { return *m_current; }
        const ScanEntry *operator->() const { return &*m_current; }
        iterator &operator++()
        {
            m_current = m_seq->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !m_current; }

    private:
        ScanEntrySequence *m_seq = nullptr;
        std::optional<ScanEntry> m_current;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    friend class ScanCatalog;
    bool start();

    ScanCatalog *m_catalog = nullptr;
    QString m_root;  // as given; made a library root when the walk starts
    QStringList m_exts;  // lower-cased, without duplicates, ascending
    bool m_all = false;  // every catalogued file
    CancelEvent m_cancel;
    bool m_started = false;
    std::shared_ptr<const QStringList> m_list;
    ScanEntriesPtr m_entries;
    qsizetype m_pos = 0;
};

// The paths of a ScanEntrySequence.
class ScanPathSequence {
public:
    std::optional<QString> next()
    {
        auto e = m_entries.next();
        if (!e)
            return std::nullopt;
        return e->path;
    }
    class iterator {
    public:
        using value_type = QString;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(ScanPathSequence *seq) : m_seq(seq) { ++*this; }
        const QString &operator*() const { return *m_current; }
        iterator &operator++()
        {
            m_current = m_seq->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !m_current; }

    private:
        ScanPathSequence *m_seq = nullptr;
        std::optional<QString> m_current;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    friend class ScanCatalog;
    explicit ScanPathSequence(ScanEntrySequence entries) : m_entries(std::move(entries)) {}
    ScanEntrySequence m_entries;
};

class ScanCatalog {
public:
    using LogFn = std::function<void(const QString &text, const QString &color)>;

    explicit ScanCatalog(LogFn log = {}, std::shared_ptr<MetadataCaches> caches = std::make_shared<MetadataCaches>(),
                         FfprobeAccess ffprobe = {});
    ScanCatalog(const ScanCatalog &) = delete;
    ScanCatalog &operator=(const ScanCatalog &) = delete;

    // The stored catalog of the folder, or a new one built and stored now;
    // nothing when the build was cancelled. Called on worker threads.
    ScanByExtPtr _ensure_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event = {});
    // The catalog of the folder as the disk holds it now: one new walk that
    // reuses the snapshot's metadata of unchanged files, stored as
    // _ensure_scan_catalog stores it. Unlike an invalidation it keeps the three
    // bounded caches, whose keys (path signatures) never match a changed file.
    // Nothing when cancelled or when the folder is not there; the next use then
    // builds again.
    ScanByExtPtr _refresh_scan_catalog(const QString &root_folder, const CancelEvent &cancel_event = {});
    // One walk of the folder; changes nothing stored. Nothing when cancelled.
    std::optional<ScanCatalogBuild> _build_scan_catalog(const QString &root_folder,
                                                        const CancelEvent &cancel_event = {}) const;
    // Drops the stored catalog and empties the three bounded caches. A build
    // that is running meanwhile finishes for its caller but is not stored.
    void _invalidate_scan_caches();

    // Saves the stored catalog (with the index metadata written into it) when it
    // belongs to root_abs, or whatever it belongs to when root_abs is empty.
    void _persist_current_scan_snapshot(const QString &root_abs = {});

    // File-entry iteration, in ascending lower-cased path order.
    ScanEntrySequence _iter_file_entries(const QString &root_folder, const QStringList &exts,
                                         const CancelEvent &cancel_event = {});
    ScanEntrySequence _iter_file_entries(const QString &root_folder, const QSet<QString> &exts,
                                         const CancelEvent &cancel_event = {});
    ScanPathSequence _iter_files(const QString &root_folder, const QStringList &exts,
                                 const CancelEvent &cancel_event = {});
    ScanPathSequence _iter_files(const QString &root_folder, const QSet<QString> &exts,
                                 const CancelEvent &cancel_event = {});
    ScanEntrySequence _iter_all_file_entries(const QString &root_folder, const CancelEvent &cancel_event = {});
    // The catalog's number of files of those extensions (all files without a set).
    std::int64_t _scan_entry_count(const QString &root_folder,
                                   const std::optional<QStringList> &exts = std::nullopt,
                                   const CancelEvent &cancel_event = {});
    std::int64_t _scan_entry_count(const QString &root_folder, const QSet<QString> &exts,
                                   const CancelEvent &cancel_event = {});
    // The names the stored catalog of the folder left out because they are not
    // valid text (see ScanCatalogBuild::undecodable); empty when none or when no
    // catalog of that folder is stored.
    QStringList _undecodable_names(const QString &root_folder);
    // The catalog's size of a path, else its size on disk, else 0.
    std::int64_t _scan_entry_size(const QString &path);
    // Calls visit(path, size) for every catalogued file of those extensions
    // (the catalog built first, as for the iteration), in no particular order
    // and without looking at the disk or taking the catalog lock per file: for
    // scans that read only the catalog's sizes. False when cancelled or when
    // there is no catalog of the folder.
    bool _visit_entry_sizes(const QString &root_folder, const QSet<QString> &exts, const CancelEvent &cancel_event,
                            const std::function<void(const QString &path, std::int64_t size)> &visit);

    // Calls visit(status) for every catalogued file of those extensions in the
    // order of _iter_file_entries (the catalog built first, as for it), from
    // the catalog alone: no existence test and no catalog lock per file, for
    // a scan that has just brought the catalog up to date. False when
    // cancelled or when there is no catalog of the folder.
    bool _visit_file_statuses(const QString &root_folder, const QSet<QString> &exts, const CancelEvent &cancel_event,
                              const std::function<void(const ScanFileStatus &status)> &visit);

    // Index metadata of a catalogued path (both date and camera, or nothing).
    std::optional<ScanEntryIndexMeta> _read_scan_entry_index_meta(const QString &path);
    // Stores the date (to the second) and camera ("Unknown Camera" when empty);
    // true when the entry changed.
    bool _write_scan_entry_index_meta(const QString &path, const MediaDateTime &date_value, const QString &camera);

    const MediaMetadata &media() const { return m_media; }
    const std::shared_ptr<MetadataCaches> &caches() const { return m_caches; }

    // A line in the log the catalog was made with (the window's); none without one.
    void log(const QString &text, const QString &color) const;
    // The log line of a scan that passed over a catalogued path because it now
    // holds something other than a regular file (a fifo, a folder).
    void _log_passed_over(const QString &path) const;

    // The stored root ("" when none) and a copy of one stored entry (tests).
    QString stored_root();
    std::optional<ScanEntry> stored_entry(const QString &path);

private:
    friend class ScanEntrySequence;
    static QStringList normalized_exts(const QStringList &exts);
    // The library folder as every call takes it: its absolute folder form, or
    // empty when it is not a folder (made once where a call enters).
    static QString library_root(const QString &root_folder);
    // The stored catalog of root_abs, or a new one built and stored now.
    ScanByExtPtr ensure(const QString &root_abs, const CancelEvent &cancel_event);
    // The stored catalog's entries of root_folder, the catalog built first when
    // none is stored; nullptr when it is not a folder, the build was cancelled
    // or another build took its place meanwhile.
    ScanEntriesPtr stored_entries(const QString &root_folder, const CancelEvent &cancel_event);
    // One walk of root_abs (in absolute folder form).
    std::optional<ScanCatalogBuild> build(const QString &root_abs, const CancelEvent &cancel_event,
                                          bool with_snapshot_text) const;

    LogFn m_log;
    std::shared_ptr<MetadataCaches> m_caches;
    MediaMetadata m_media;

    std::mutex _scan_cache_lock;
    QString _scan_cache_root;
    ScanByExtPtr _scan_cache_by_ext;
    QHash<QString, std::shared_ptr<const QStringList>> _scan_cache_union;
    ScanEntriesPtr _scan_cache_entries;  // in catalog order
    std::shared_ptr<const QStringList> m_scan_cache_undecodable;
    std::int64_t _scan_cache_file_count = 0;
    // Grows with every invalidation; a build stores its result only when no
    // invalidation happened since it started.
    std::uint64_t m_invalidations = 0;
};

}  // namespace tidyfold
