#include "catalog/bounded_cache.h"

#include "platform/file_status.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tidyfold {

QString _path_signature_key(const QString &file_path)
{
    const auto st = platform::file_status(file_path, true);
    if (!st)
        return QString();
    return _signature_key(file_path, st->size, st->mtime_ns, st->device, st->inode, st->ctime_ns);
}

QString _signature_key(const QString &file_path, std::int64_t size, std::int64_t mtime_ns, std::uint64_t device,
                       std::uint64_t inode, std::int64_t ctime_ns)
{
    // Device, inode and change time as well: an edit that keeps the size and
    // puts the old modification time back (as metadata tools do) still changes
    // the change time, and a file replaced under the same name has a new inode.
    // The numbers are written first so the key is made in one allocation of
    // its exact length: a scan holds thousands of keys at once.
    char fields[5 * 24];
    std::size_t used = 0;
    const auto field = [&used, &fields](auto value) {
        char buf[24];
        buf[0] = '|';
        const auto r = std::to_chars(buf + 1, buf + sizeof buf, value);
        const std::size_t length = std::size_t(r.ptr - buf);
        if (used + length <= sizeof fields) {
            std::memcpy(fields + used, buf, length);
            used += length;
        }
    };
    field(size);
    field(mtime_ns);
    field(device);
    field(inode);
    field(ctime_ns);
    QString key;
    key.reserve(file_path.size() + qsizetype(used));
    key += file_path;
    key += QLatin1String(fields, qsizetype(used));
    return key;
}

const EVP_MD *_sha256_method()
{
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> fetched{EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                          EVP_MD_free};
    return fetched ? fetched.get() : EVP_sha256();
}

SignatureDigest _signature_digest(const QString &signature)
{
    // The text's UTF-16 units as they are: the keys live only in this process,
    // so no conversion (and no allocation) is needed. A context per thread is
    // made once: a scan makes thousands of keys.
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(),
                                                                                   EVP_MD_CTX_free};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx.get(), _sha256_method(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx.get(), signature.constData(), std::size_t(signature.size()) * 2) == 1 &&
                    EVP_DigestFinal_ex(ctx.get(), md, &md_len) == 1 && md_len >= sizeof(SignatureDigest);
    if (!ok)
        throw std::runtime_error("SHA-256 is not available");
    SignatureDigest key;
    std::memcpy(key.data(), md, key.size());
    return key;
}

const DigestBytes *DigestLruMap::find_and_touch(const SignatureDigest &key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    unlink(*it);
    link_newest(*it);
    return &it->second.digest;
}

void DigestLruMap::put(const SignatureDigest &key, const DigestBytes &digest, std::size_t limit)
{
    const auto [it, inserted] = m_index.try_emplace(key);
    it->second.digest = digest;
    if (!inserted)
        unlink(*it);
    link_newest(*it);
    if (m_index.size() > limit && m_oldest) {
        // Erased by its position: the key to find it by lives in the node itself.
        const auto oldest = m_index.find(m_oldest->first);
        unlink(*oldest);
        m_index.erase(oldest);
    }
}

void DigestLruMap::clear()
{
    m_index.clear();
    m_oldest = m_newest = nullptr;
}

void DigestLruMap::unlink(Node &node)
{
    (node.second.older ? node.second.older->second.newer : m_oldest) = node.second.newer;
    (node.second.newer ? node.second.newer->second.older : m_newest) = node.second.older;
    node.second.older = node.second.newer = nullptr;
}

void DigestLruMap::link_newest(Node &node)
{
    node.second.older = m_newest;
    node.second.newer = nullptr;
    (m_newest ? m_newest->second.newer : m_oldest) = &node;
    m_newest = &node;
}

void MetadataCaches::clear_all()
{
    std::lock_guard<std::mutex> lock(_cache_lock);
    _sha256_cache.clear();
    _similar_fp_cache.clear();
    _exif_cache.clear();
}

}  // namespace tidyfold
