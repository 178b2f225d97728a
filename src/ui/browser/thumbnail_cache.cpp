/*
 * A list keeps the pictures in order of use and a hash maps each key to its list node, so neither
 * lookup, promotion nor eviction has to search. List, index and byte total change together under
 * one mutex.
 */
#include "ui/browser/thumbnail_cache.h"

#include <QHashFunctions>

namespace tidyfold {

size_t qHash(const ThumbnailKey &key, size_t seed)
{
    return qHashMulti(seed, key.path, key.width, key.height, key.mtime_ns, key.size);
}

ThumbnailCache::ThumbnailCache(int max_entries, qint64 max_bytes)
    : m_max_entries(max_entries), m_max_bytes(max_bytes)
{
}

qint64 ThumbnailCache::image_cost(const QImage &image) { return qMax<qint64>(1, image.sizeInBytes()); }

std::optional<QImage> ThumbnailCache::find(const ThumbnailKey &key)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    // splice relinks the node without copying it, so the iterator held in the index stays valid.
    m_entries.splice(m_entries.end(), m_entries, it.value());
    return it.value()->image;
}

void ThumbnailCache::put(const ThumbnailKey &key, const QImage &image)
{
    if (image.isNull())
        return;
    const qint64 cost = image_cost(image);
    QMutexLocker lock(&m_mutex);
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        // The old entry goes even if the new picture is then too large to store, so no outdated
        // picture stays under the key.
        m_bytes -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    if (cost > m_max_bytes || m_max_entries <= 0)
        return;
    m_entries.push_back(Entry{key, image, cost});
    m_index.insert(key, std::prev(m_entries.end()));
    m_bytes += cost;
    evict_locked();
}

// The caller must hold m_mutex, which is not recursive: locking it again here would deadlock.
void ThumbnailCache::evict_locked()
{
    while (!m_entries.empty() && (int(m_entries.size()) > m_max_entries || m_bytes > m_max_bytes)) {
        m_bytes -= m_entries.front().cost;
        m_index.remove(m_entries.front().key);
        m_entries.pop_front();
    }
}

int ThumbnailCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

qint64 ThumbnailCache::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

bool ThumbnailCache::contains(const ThumbnailKey &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_index.contains(key);
}

}  // namespace tidyfold
