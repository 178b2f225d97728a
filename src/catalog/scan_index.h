#pragma once
// The scan index snapshot: the catalog of one library folder kept on disk
// between runs, so that unchanged files keep their recorded capture dates and
// camera names. A cache: every problem reading or writing it means ignoring it.
//
// Place: <per-user cache folder>/tidyfold_scan_index (mode 0700), one file per
// library folder, "scan_index_v2_<16 hex of SHA-1 of the lower-cased root>.json"
// (mode 0600), replaced whole by an atomic rename.
#include "catalog/scan_entry.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>
#include <unordered_map>
#include <vector>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace tidyfold {

using ScanEntryMap = std::unordered_map<QString, ScanEntry, ScanPathHash>;

// The snapshot folder, created if missing (0700, owned by this user); empty when
// it cannot be created or is not ours.
QString _scan_index_cache_dir();

// The snapshot file of a library folder (absolute form); empty without a folder.
QString _scan_index_cache_path(const QString &root_abs);

// The snapshot file's text of root_abs; nothing when it cannot be read.
std::optional<QByteArray> read_scan_index_text(const QString &root_abs);

// The rows of the snapshot of root_abs; empty when there is no usable snapshot.
ScanEntryMap _load_scan_index_snapshot(const QString &root_abs);

// Told of a stretch of the text [from, to) a pass has read, so that it may
// hand the pages back; empty when the text stays whole.
using ScanTextRelease = std::function<void(const char *from, const char *to)>;

// The rows of a snapshot held compactly while a new walk is compared with
// them: paths as UTF-8 in a few large blocks, not one text each.
class SnapshotRows {
public:
    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // True when these rows came from a snapshot in the form a save writes: its
    // time of saving, a file count equal to its rows, and no skipped element.
    // No snapshot at all is not whole, even when no row is missed.
    bool whole() const { return m_whole; }
    QString path(std::size_t i) const;
    std::int64_t size_of(std::size_t i) const { return m_rows[i].size; }
    std::int64_t mtime_of(std::size_t i) const { return m_rows[i].mtime_ns; }
    const QString &ext_of(std::size_t i) const { return m_texts[m_rows[i].block].at(m_rows[i].ext); }
    QString date_iso_of(std::size_t i) const;
    const QString &camera_of(std::size_t i) const { return m_texts[m_rows[i].block].at(m_rows[i].camera); }
    // Row i's path against a path, as _compare_lower_paths compares them.
    int compare_lower(std::size_t i, const QString &path) const;
    int compare_lower(std::size_t i, std::size_t j) const;
    // True when row i names exactly that path (or row j's path).
    bool same_path(std::size_t i, const QString &path) const;
    bool same_path(std::size_t i, std::size_t j) const;

private:
    friend SnapshotRows parse_scan_index_snapshot_rows(const char *, const char *, const QString &,
                                                       const ScanTextRelease &, bool *);
    static constexpr std::uint32_t NO_ROW = 0xFFFFFFFFu;
    struct Row {
        std::uint32_t block = 0;  // where the path's bytes lie in m_bytes, the date's after them
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t date_length = 0;
        std::uint32_t ext = 0;  // extension and camera: places in m_texts[block]
        std::uint32_t camera = 0;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
    };
    const char *bytes(std::size_t i) const { return m_bytes[m_rows[i].block].constData() + m_rows[i].offset; }
    std::vector<Row> m_rows;  // in file order
    std::vector<QByteArray> m_bytes;
    std::vector<QStringList> m_texts;  // per block: "" first, then each text once
    bool m_whole = false;
};

// The snapshot of root_abs as SnapshotRows: its rows in file order (a later row
// of one path counts over an earlier one); empty when there is no usable snapshot.
// The file is mapped, and pages are handed back as they are read.
SnapshotRows _load_scan_index_snapshot_rows(const QString &root_abs);
SnapshotRows parse_scan_index_snapshot_rows(const char *begin, const char *end, const QString &root_abs,
                                            const ScanTextRelease &release = {}, bool *ok = nullptr);

// Writes the snapshot of root_abs from entries; failures are silent.
// order, when given, lists the entries' paths in row order (ascending lower-cased).
void _save_scan_index_snapshot(const QString &root_abs, const ScanEntryMap &entries,
                               const QStringList *order = nullptr);

// Writes a document text as the snapshot of root_abs (temporary file, then an
// atomic rename over the old one); failures are silent.
void write_scan_index_text(const QString &root_abs, const QByteArray &text);
void write_scan_index_text(const QString &root_abs, const QByteArrayList &text);  // pieces in order

// The time of a save as the document records it (UTC, to the second, no zone).
QString scan_index_saved_at_now();

// The document text as saved (one line, ", " and ": " separators, raw UTF-8).
QByteArray scan_index_document(const QString &root_abs, const ScanEntryMap &entries, const QString &saved_at,
                               const QStringList *order = nullptr);

// The document text of rows already in row order.
QByteArray scan_index_document_rows(const QString &root_abs, const std::vector<const ScanEntry *> &rows,
                                    const QString &saved_at);
QByteArrayList scan_index_document_pieces(const QString &root_abs, const std::vector<const ScanEntry *> &rows,
                                          const QString &saved_at);

// The rows of a document text; ok is false when the document is unusable.
std::vector<ScanEntry> parse_scan_index_rows(const QByteArray &text, const QString &root_abs, bool *ok = nullptr);
ScanEntryMap parse_scan_index_document(const QByteArray &text, const QString &root_abs, bool *ok = nullptr);

}  // namespace tidyfold
