#pragma once
// SHA-256 digests of whole files, cached per file signature (path, size and
// modification time), shared by every thread that hashes.
#include "dupsim/bounded_cache.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tidyfold {

// Raised when a file cannot be opened or read.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct QStringHasher {
    std::size_t operator()(const QString &s) const noexcept { return qHash(s); }
};

// SHA-256 of the whole file as 64 lower-case hex characters; throws FileReadError.
QString sha256_file(const QString &path);

// SHA-256 of at most the first `limit` bytes; throws FileReadError.
QString sha256_file_head(const QString &path, qint64 limit);

// "path|size|mtime_ns" of a file, or empty when its metadata cannot be read.
QString digest_signature_key(const QString &path);

class ContentDigestCache {
public:
    using SignatureFn = std::function<QString(const QString &)>;

    explicit ContentDigestCache(SignatureFn signature = digest_signature_key, std::size_t limit = 10000);

    // The digest of a file, from the cache when its signature is unchanged.
    // Callable from any thread; throws FileReadError.
    QString _sha256(const QString &file_path);

    void clear();
    std::size_t size() const;
    std::size_t _sha256_cache_limit() const { return m_limit; }

    // How many files were actually read (for tests and benchmarks).
    std::size_t files_read() const;

private:
    SignatureFn m_signature;
    std::size_t m_limit;
    mutable std::mutex m_lock;
    BoundedCache<QString, QString, QStringHasher> m_cache;
    std::size_t m_files_read = 0;
};

}  // namespace tidyfold
