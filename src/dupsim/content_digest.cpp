#include "dupsim/content_digest.h"
#include "platform/fd_io.h"
#include "platform/regular_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <memory>

namespace tidyfold {

namespace {

// Large enough that a photo is read in a few calls, small enough that eight
// threads' buffers stay a small part of a scan's memory.
constexpr qint64 CHUNK_SIZE = 262144;

// One read buffer and one digest context per thread, made on the thread's first
// digest and reused for every later file. The buffer is never zero-filled: each
// read fills what it hands to the digest.
struct ThreadDigestState {
    std::unique_ptr<char[]> buffer{new char[static_cast<size_t>(CHUNK_SIZE)]};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

ThreadDigestState &thread_digest_state()
{
    thread_local ThreadDigestState state;
    return state;
}

// Closes a descriptor when it goes out of scope, also when a read throws.
struct ReadDescriptor {
    int fd = -1;
    ~ReadDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

DigestBytes digest_stream(const QString &path, qint64 limit)
{
    // Plain descriptor reads: one open, the reads and one close per file. The
    // open never waits and reads only a regular file (a fifo in a file's place
    // would hold the thread for ever).
    platform::RegularFile opened = platform::open_regular_file(path);
    if (!opened.ok())
        throw FileReadError(QStringLiteral("Cannot open file: %1 (%2)").arg(path, opened.error_text()).toStdString());
    ReadDescriptor file;
    file.fd = opened.fd.release();
    ThreadDigestState &state = thread_digest_state();
    EVP_MD_CTX *ctx = state.ctx.get();
    if (!ctx || EVP_DigestInit_ex(ctx, _sha256_method(), nullptr) != 1)
        throw FileReadError("SHA-256 is not available");
    char *const buffer = state.buffer.get();
    qint64 remaining = limit < 0 ? -1 : limit;
    for (;;) {
        const qint64 want = remaining < 0 ? CHUNK_SIZE : std::min(CHUNK_SIZE, remaining);
        if (want == 0)
            break;
        const ssize_t n = ::read(file.fd, buffer, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileReadError(
                QStringLiteral("Cannot read file: %1 (%2)").arg(path, platform::errno_text(errno)).toStdString());
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
        if (remaining > 0)
            remaining -= n;
    }
    DigestBytes md{};
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ctx, md.data(), &md_len);
    return md;
}

int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

QString sha256_file(const QString &path) { return digest_hex(digest_stream(path, -1)); }

QString sha256_file_head(const QString &path, qint64 limit) { return digest_hex(digest_stream(path, limit)); }

DigestBytes sha256_file_bytes(const QString &path, qint64 limit) { return digest_stream(path, limit); }

QString digest_hex(const DigestBytes &digest)
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString hex(qsizetype(digest.size() * 2), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(hex.data());
    for (const unsigned char b : digest) {
        *out++ = digits[b >> 4];
        *out++ = digits[b & 15];
    }
    return hex;
}

DigestBytes digest_from_hex(const QString &hex)
{
    DigestBytes out{};
    if (hex.size() != qsizetype(out.size() * 2))
        return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex.at(qsizetype(2 * i)).unicode());
        const int lo = hex_value(hex.at(qsizetype(2 * i + 1)).unicode());
        if (hi < 0 || lo < 0)
            return DigestBytes{};
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return out;
}

ContentDigestCache::ContentDigestCache(std::shared_ptr<MetadataCaches> caches) : m_caches(std::move(caches)) {}

QString ContentDigestCache::_sha256(const QString &file_path, bool *file_was_read)
{
    if (file_was_read)
        *file_was_read = false;
    const QString signature = _path_signature_key(file_path);
    const std::optional<SignatureDigest> key =
        signature.isEmpty() ? std::nullopt : std::optional(_signature_digest(signature));
    if (key) {
        std::lock_guard<std::mutex> guard(m_caches->_cache_lock);
        if (const DigestBytes *hit = m_caches->_sha256_cache.find_and_touch(*key))
            return digest_hex(*hit);
    }
    const DigestBytes digest = _read_sha256_bytes(file_path);
    if (file_was_read)
        *file_was_read = true;
    if (key) {
        std::lock_guard<std::mutex> guard(m_caches->_cache_lock);
        m_caches->_sha256_cache.put(*key, digest, m_caches->_sha256_cache_limit);
    }
    return digest_hex(digest);
}

QString ContentDigestCache::_read_sha256(const QString &file_path) { return digest_hex(_read_sha256_bytes(file_path)); }

DigestBytes ContentDigestCache::_read_sha256_bytes(const QString &file_path)
{
    const DigestBytes digest = sha256_file_bytes(file_path);
    ++*m_files_read;
    return digest;
}

std::vector<std::optional<DigestBytes>> ContentDigestCache::_cached_sha256(const std::vector<SignatureDigest> &keys)
{
    std::vector<std::optional<DigestBytes>> found(keys.size());
    std::lock_guard<std::mutex> guard(m_caches->_cache_lock);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (const DigestBytes *hit = m_caches->_sha256_cache.find_and_touch(keys[i]))
            found[i] = *hit;
    return found;
}

void ContentDigestCache::_store_sha256(const std::vector<std::pair<SignatureDigest, DigestBytes>> &key_digests)
{
    std::lock_guard<std::mutex> guard(m_caches->_cache_lock);
    for (const auto &[key, digest] : key_digests)
        m_caches->_sha256_cache.put(key, digest, m_caches->_sha256_cache_limit);
}

}  // namespace tidyfold
