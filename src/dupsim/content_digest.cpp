#include "dupsim/content_digest.h"

#include <QFile>
#include <chrono>
#include <filesystem>
#include <openssl/evp.h>
#include <vector>

namespace tidyfold {

namespace {

constexpr qint64 CHUNK_SIZE = 1048576;

QString digest_stream(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileReadError(QStringLiteral("Cannot open file: %1 (%2)").arg(path, file.errorString()).toStdString());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw FileReadError("SHA-256 is not available");
    std::vector<char> buffer(static_cast<size_t>(CHUNK_SIZE));
    qint64 remaining = limit < 0 ? -1 : limit;
    for (;;) {
        const qint64 want = remaining < 0 ? CHUNK_SIZE : std::min(CHUNK_SIZE, remaining);
        if (want == 0)
            break;
        const qint64 n = file.read(buffer.data(), want);
        if (n < 0)
            throw FileReadError(QStringLiteral("Cannot read file: %1 (%2)").arg(path, file.errorString()).toStdString());
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        if (remaining > 0)
            remaining -= n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &md_len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), static_cast<int>(md_len)).toHex());
}

}  // namespace

QString sha256_file(const QString &path) { return digest_stream(path, -1); }

QString sha256_file_head(const QString &path, qint64 limit) { return digest_stream(path, limit); }

QString digest_signature_key(const QString &path)
{
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return QString();
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec)
        return QString();
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    return path + QLatin1Char('|') + QString::number(static_cast<qulonglong>(size)) + QLatin1Char('|') +
           QString::number(ns);
}

ContentDigestCache::ContentDigestCache(SignatureFn signature, std::size_t limit)
    : m_signature(std::move(signature)), m_limit(limit)
{
}

QString ContentDigestCache::_sha256(const QString &file_path)
{
    const QString key = m_signature ? m_signature(file_path) : QString();
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto hit = m_cache.get(key))
            return *hit;
    }
    const QString digest = sha256_file(file_path);
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_files_read;
    if (!key.isEmpty())
        m_cache.put(key, digest, m_limit);
    return digest;
}

void ContentDigestCache::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache.clear();
}

std::size_t ContentDigestCache::size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cache.size();
}

std::size_t ContentDigestCache::files_read() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_files_read;
}

}  // namespace tidyfold
