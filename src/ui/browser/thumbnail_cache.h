#pragma once
// The thumbnail cache: pictures of image files at the box size they were asked
// for, kept in least-recently-used order and bounded both by the number of
// entries and by the bytes their pixels take (large previews share it with the
// grid's small thumbnails). Thread-safe: the grid's loader threads and the GUI
// thread use one cache.
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <list>
#include <optional>

namespace tidyfold {

inline constexpr qint64 MEDIA_THUMBNAIL_CACHE_BYTE_BUDGET = 256LL * 1024 * 1024;

// One picture: the path as the caller gave it, the box, and the file's
// modification time and size (a changed file is read again).
struct ThumbnailKey {
    QString path;
    int width = 0;
    int height = 0;
    qint64 mtime_ns = 0;
    qint64 size = 0;
    bool operator==(const ThumbnailKey &) const = default;
};
size_t qHash(const ThumbnailKey &key, size_t seed = 0);

class ThumbnailCache {
public:
    ThumbnailCache(int max_entries, qint64 max_bytes);

    // A copy of the picture, which becomes the most recently used; nothing on a miss.
    std::optional<QImage> find(const ThumbnailKey &key);
    // Stores a non-null picture as the most recently used and evicts the least
    // recently used ones while over either bound. A picture larger than the
    // whole byte budget is not stored.
    void put(const ThumbnailKey &key, const QImage &image);

    int count() const;
    qint64 bytes() const;
    bool contains(const ThumbnailKey &key) const;
    int max_entries() const { return m_max_entries; }
    qint64 max_bytes() const { return m_max_bytes; }

    static qint64 image_cost(const QImage &image);

private:
    struct Entry {
        ThumbnailKey key;
        QImage image;
        qint64 cost = 0;
    };
    void evict_locked();

    const int m_max_entries;
    const qint64 m_max_bytes;
    mutable QMutex m_mutex;
    std::list<Entry> m_entries;  // least recently used first
    QHash<ThumbnailKey, std::list<Entry>::iterator> m_index;
    qint64 m_bytes = 0;
};

}  // namespace tidyfold
