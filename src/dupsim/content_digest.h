#pragma once
// SHA-256 digests of whole files, cached per file signature (path, size,
// modification time, device, inode and change time) in the program's shared digest cache, so every thread that
// hashes reuses what another already read.
#include "catalog/bounded_cache.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tidyfold {

// Raised when a file cannot be opened or read.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-256 of the whole file as 64 lower-case hex characters; throws FileReadError.
QString sha256_file(const QString &path);

// SHA-256 of at most the first `limit` bytes; throws FileReadError.
QString sha256_file_head(const QString &path, qint64 limit);

// The same digests as bytes, with no text made on the heap: the whole file,
// or at most its first `limit` bytes when limit is not negative; throws FileReadError.
DigestBytes sha256_file_bytes(const QString &path, qint64 limit = -1);

// The 64 lower-case hex characters of a digest, and back (a text that is not
// 64 hex characters gives all zero bytes).
QString digest_hex(const DigestBytes &digest);
DigestBytes digest_from_hex(const QString &hex);

// How much of a file its head digest covers: two files of one size whose first
// 4 KiB differ cannot be identical, so they need no whole-file digest. One
// page is enough to tell most files of one size apart, and a small file whose
// head no other file shares is then never read whole.
inline constexpr qint64 HEAD_DIGEST_BYTES = 4096;

class ContentDigestCache {
public:
    explicit ContentDigestCache(std::shared_ptr<MetadataCaches> caches = std::make_shared<MetadataCaches>());

    // The digest of a file, from the cache when its signature is unchanged.
    // Callable from any thread; throws FileReadError. The cache lock is held only
    // for the lookup and the insert, never while the file is read. When
    // file_was_read is given it tells whether the file was read (a miss).
    QString _sha256(const QString &file_path, bool *file_was_read = nullptr);

    // Batches for a scan that hashes many files at once: the cached digests of
    // the signature keys (_signature_digest of a signature that is not empty),
    // nothing where the cache has none, then the new ones stored; each takes
    // the cache lock once for the whole batch.
    std::vector<std::optional<DigestBytes>> _cached_sha256(const std::vector<SignatureDigest> &keys);
    void _store_sha256(const std::vector<std::pair<SignatureDigest, DigestBytes>> &key_digests);
    // Reads a file's digest, counted as a file read; throws FileReadError.
    QString _read_sha256(const QString &file_path);
    DigestBytes _read_sha256_bytes(const QString &file_path);

    const std::shared_ptr<MetadataCaches> &caches() const { return m_caches; }
    // How many files were actually read (for tests and benchmarks).
    std::size_t files_read() const { return m_files_read->load(); }

private:
    std::shared_ptr<MetadataCaches> m_caches;
    std::shared_ptr<std::atomic<std::size_t>> m_files_read = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tidyfold
