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

namespace tidyfold {

using ScanEntryMap = std::unordered_map<QString, ScanEntry, ScanPathHash>;

// The snapshot folder, created if missing (0700, owned by this user); empty when
// it cannot be created or is not ours.
QString _scan_index_cache_dir();

// The snapshot file of a library folder (absolute form); empty without a folder.
QString _scan_index_cache_path(const QString &root_abs);

// The rows of the snapshot of root_abs; empty when there is no usable snapshot.
ScanEntryMap _load_scan_index_snapshot(const QString &root_abs);

// The rows of the snapshot in file order (a later row of one path counts over
// an earlier one); empty when there is no usable snapshot.
std::vector<ScanEntry> _load_scan_index_rows(const QString &root_abs);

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
