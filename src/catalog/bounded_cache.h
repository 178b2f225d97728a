#pragma once
// The three bounded caches of the program (SHA-256 digests, similar-image
// fingerprints, EXIF tags), their shared lock and the rules every user follows:
// the key is the file's path signature (_path_signature_key; for the digests,
// its _signature_digest); an empty signature is neither looked up nor stored;
// a hit moves the key to the most recently used end; a new value goes in with
// _bounded_cache_put (the digests: DigestLruMap::put).
#include <QHash>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <openssl/types.h>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tidyfold {

// An insertion-ordered map kept in order of recent use (least recent first).
// Not locked: its owner guards it.
template <typename Value>
class LruMap {
public:
    // The value of key, marking it most recently used; nothing when absent.
    const Value *find_and_touch(const QString &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        m_order.splice(m_order.end(), m_order, it->second);
        return &it->second->second;
    }

    void put(const QString &key, Value value, std::size_t limit)
    {
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            it->second->second = std::move(value);
            m_order.splice(m_order.end(), m_order, it->second);
        } else {
            m_order.emplace_back(key, std::move(value));
            m_index.emplace(key, std::prev(m_order.end()));
        }
        if (m_order.size() > limit) {
            m_index.erase(m_order.front().first);
            m_order.pop_front();
        }
    }

    void clear()
    {
        m_index.clear();
        m_order.clear();
    }
    std::size_t size() const { return m_order.size(); }
    bool contains(const QString &key) const { return m_index.count(key) != 0; }
    // The least recently used key (for tests); empty when the map is empty.
    QString oldest_key() const { return m_order.empty() ? QString() : m_order.front().first; }

private:
    struct Hasher {
        std::size_t operator()(const QString &s) const noexcept { return qHash(s); }
    };
    std::list<std::pair<QString, Value>> m_order;
    std::unordered_map<QString, typename std::list<std::pair<QString, Value>>::iterator, Hasher> m_index;
};

// Insert with eviction of at most one least recently used entry.
// The caller holds the lock that guards the cache.
template <typename Value>
void _bounded_cache_put(LruMap<Value> &cache, const QString &key, Value value, std::size_t limit)
{
    cache.put(key, std::move(value), limit);
}

// A SHA-256 digest as its 32 bytes, for caches and scans that hold many of them.
using DigestBytes = std::array<unsigned char, 32>;

// The first 16 bytes of the SHA-256 of a signature text: the digest cache's
// key in place of the text itself. Two signatures that differ give one key with
// a chance of about 2^-128 per pair, which no library of any size comes near,
// and the key's text is never needed back.
using SignatureDigest = std::array<unsigned char, 16>;
SignatureDigest _signature_digest(const QString &signature);

// SHA-256 as the crypto library's providers give it, looked up once:
// EVP_sha256() looks it up again at every digest's start, under a lock that
// reading threads share.
const EVP_MD *_sha256_method();

// The whole-file digests by signature, most recently used last, at about a
// tenth of what text keys and values in list nodes take: one table node per
// entry holding the key, the digest and the links of the use order.
// Not locked: its owner guards it.
class DigestLruMap {
public:
    DigestLruMap() = default;
    DigestLruMap(const DigestLruMap &) = delete;
    DigestLruMap &operator=(const DigestLruMap &) = delete;

    // The digest of key, marking it most recently used; nothing when absent.
    const DigestBytes *find_and_touch(const SignatureDigest &key);
    void put(const SignatureDigest &key, const DigestBytes &digest, std::size_t limit);
    // The same by signature text.
    const DigestBytes *find_and_touch(const QString &signature) { return find_and_touch(_signature_digest(signature)); }
    void put(const QString &signature, const DigestBytes &digest, std::size_t limit)
    {
        put(_signature_digest(signature), digest, limit);
    }
    bool contains(const QString &signature) const { return m_index.count(_signature_digest(signature)) != 0; }

    void clear();
    std::size_t size() const { return m_index.size(); }

private:
    struct KeyHash {
        std::size_t operator()(const SignatureDigest &key) const noexcept
        {
            std::size_t h = 0;
            for (std::size_t i = 0; i < sizeof h; ++i)
                h = h << 8 | key[i];
            return h;
        }
    };
    struct Entry {
        DigestBytes digest{};
        // Neighbours in the use order (the table's nodes never move).
        std::pair<const SignatureDigest, Entry> *older = nullptr;
        std::pair<const SignatureDigest, Entry> *newer = nullptr;
    };
    using Node = std::pair<const SignatureDigest, Entry>;
    void unlink(Node &node);
    void link_newest(Node &node);

    std::unordered_map<SignatureDigest, Entry, KeyHash> m_index;
    Node *m_oldest = nullptr;
    Node *m_newest = nullptr;
};

// "path|size|mtime_ns|device|inode|ctime_ns" of a file (links followed; the
// path exactly as given),
// or the empty string when its status cannot be read.
QString _path_signature_key(const QString &file_path);

// The same signature from status already at hand (the catalog's walk).
QString _signature_key(const QString &file_path, std::int64_t size, std::int64_t mtime_ns, std::uint64_t device,
                       std::uint64_t inode, std::int64_t ctime_ns);

// The EXIF tags this program reads, by their standard names ("Make", "Model",
// "DateTime", "DateTimeOriginal", "DateTimeDigitized"). Null = no tag map.
using ExifTagMap = std::shared_ptr<const QHash<QString, QString>>;

// The caches, shared by reference between the catalog object and its workers.
struct MetadataCaches {
    std::mutex _cache_lock;  // plain; never held together with the catalog lock
    DigestLruMap _sha256_cache;
    LruMap<QVariant> _similar_fp_cache;  // value: the similar-image scan's fingerprint record
    LruMap<ExifTagMap> _exif_cache;
    std::size_t _sha256_cache_limit = 10000;
    std::size_t _similar_fp_cache_limit = 8000;
    std::size_t _exif_cache_limit = 8000;

    // Empties all three, taking _cache_lock.
    void clear_all();
};

}  // namespace tidyfold
