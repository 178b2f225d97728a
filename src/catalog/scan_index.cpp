/*
 * Keeps the catalog of a library folder on disk between runs. Saving goes from
 * _save_scan_index_snapshot through scan_index_document, which puts the rows in order, to
 * write_scan_index_text; loading goes through read_scan_index_text to parse_scan_index_document.
 * Both directions ask _scan_index_cache_path for the file, and an empty path means that nothing is
 * read or written. The only shared state is g_save_lock, held while writing.
 */
#include "catalog/scan_index.h"

#include "app/constants.h"
#include "engine/parallel.h"
#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tidyfold {

namespace {

// Saves of one snapshot never overlap: one lock from opening the temporary
// file until the rename.
std::mutex g_save_lock;

QString utc_now_text()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

}  // namespace

QString _scan_index_cache_dir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return QString();
    if (!QDir().mkpath(base))
        return QString();
    const QString dir = base + QLatin1Char('/') + SCAN_INDEX_DIR_NAME;
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat sb;
    // EEXIST does not say what stands there, so the entry itself is examined: lstat does not
    // follow a symbolic link, which therefore fails S_ISDIR, and another user's folder is refused
    // too.
    if (::lstat(native.constData(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::getuid())
        return QString();
    if ((sb.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return dir;
}

QString _scan_index_cache_path(const QString &root_abs)
{
    const QString dir = _scan_index_cache_dir();
    if (dir.isEmpty())
        return QString();
    // Roots that differ only in letter case share one file, so the last save wins; the reader
    // compares the root stored in the document exactly and ignores the other's snapshot.
    const QByteArray digest =
        QCryptographicHash::hash(_lower_path_key(root_abs).toUtf8(), QCryptographicHash::Sha1).toHex();
    return dir + QStringLiteral("/scan_index_v") + QString::number(SCAN_INDEX_VERSION) + QLatin1Char('_') +
           QString::fromLatin1(digest.left(16)) + QStringLiteral(".json");
}

QByteArray scan_index_document(const QString &root_abs, const ScanEntryMap &entries, const QString &saved_at,
                               const QStringList *order)
{
    const int threads = catalog_thread_count();
    std::vector<const ScanEntry *> rows(entries.size(), nullptr);
    // A given order spares the sort. Only its count and the presence of each path are checked, so
    // the caller answers for the sequence; an unknown path leads to the sort below.
    bool in_order = order && std::size_t(order->size()) == entries.size();
    if (in_order) {
        std::atomic<bool> complete{true};
        parallel_chunks(rows.size(), threads, [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto it = entries.find(order->at(qsizetype(i)));
                if (it == entries.end()) {
                    complete = false;
                    return;
                }
                // Each index belongs to one chunk, so no lock is needed. The pointers lead into
                // entries, which must stay unchanged until the document is built.
                rows[i] = &it->second;
            }
        });
        in_order = complete;
    }
    if (!in_order) {
        rows.clear();
        for (const auto &[path, entry] : entries)
            rows.push_back(&entry);
        std::sort(rows.begin(), rows.end(), [](const ScanEntry *a, const ScanEntry *b) {
            const int c = _compare_lower_paths(a->path, b->path);
            // Paths equal but for case compare as 0; the exact text then puts "/A" before "/a", so
            // the result does not hang on the map's own order.
            return c != 0 ? c < 0 : a->path < b->path;
        });
    }
    return scan_index_document_rows(root_abs, rows, saved_at);
}

ScanEntryMap parse_scan_index_document(const QByteArray &text, const QString &root_abs, bool *ok)
{
    ScanEntryMap map;
    for (ScanEntry &e : parse_scan_index_rows(text, root_abs, ok)) {
        // The key is taken first because e, its path included, is moved into the map by the same
        // call.
        QString key = e.path;
        map.insert_or_assign(std::move(key), std::move(e));  // a later row replaces an earlier one
    }
    return map;
}

std::optional<QByteArray> read_scan_index_text(const QString &root_abs)
{
    const QString path = _scan_index_cache_path(root_abs);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text(file.size(), Qt::Uninitialized);  // read whole, without room to spare
    // A short read, or bytes beyond the size taken above, counts as no snapshot.
    if (file.read(text.data(), text.size()) != text.size() || !file.atEnd())
        return std::nullopt;
    return text;
}

ScanEntryMap _load_scan_index_snapshot(const QString &root_abs)
{
    const auto text = read_scan_index_text(root_abs);
    return text ? parse_scan_index_document(*text, root_abs) : ScanEntryMap();
}

QString scan_index_saved_at_now() { return utc_now_text(); }

void _save_scan_index_snapshot(const QString &root_abs, const ScanEntryMap &entries, const QStringList *order)
{
    // Asked first so that no document is built for nothing; the writer asks again for itself.
    if (_scan_index_cache_path(root_abs).isEmpty())
        return;
    write_scan_index_text(root_abs, scan_index_document(root_abs, entries, utc_now_text(), order));
}

void write_scan_index_text(const QString &root_abs, const QByteArray &text)
{
    write_scan_index_text(root_abs, QByteArrayList{text});
}

void write_scan_index_text(const QString &root_abs, const QByteArrayList &text)
{
    const QString path = _scan_index_cache_path(root_abs);
    if (path.isEmpty())
        return;
    // One mutex serves all roots, so saves of different folders also wait for each other.
    std::lock_guard<std::mutex> lock(g_save_lock);
    // Written beside the snapshot, flushed and renamed over it: a crash leaves
    // the old snapshot or the new one, never half of one.
    platform::write_file_atomically(path, text, nullptr, QStringLiteral(".tmp"), 0600);
}

}  // namespace tidyfold
