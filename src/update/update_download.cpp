/*
 * Fetches a package and its detached signature and keeps the package only when both the digest and
 * the signature hold. download_update drives the work: it clears the destination, checks address,
 * digest form and folder, streams the package into a new file while hashing it, fetches the
 * signature into memory, verifies it and hashes the file again. The bytes come through an
 * UpdateFetcher, by default the Qt one, which blocks until the reply ends and reports trouble by
 * throwing HttpError. download_update catches what is thrown during the transfer and turns it into
 * false, with a reason for those who asked.
 */
#include "update/update_download.h"

#include "platform/fd_io.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold {

QString update_expected_publisher() { return QStringLiteral(TIDYFOLD_UPDATE_PUBLISHER); }

// ---------------------------------------------------------------- streamed fetch over Qt Network

namespace {

// Makes a blocking call out of Qt's asynchronous reply: a local event loop runs until the reply
// finishes, the handlers pass the body to sink meanwhile, and the first reason for failure is
// thrown once the loop has ended.
class QtUpdateFetcher : public UpdateFetcher {
public:
    void fetch(const QString &url, double timeout_s, const std::function<bool(const QString &)> &accept_final_url,
               const std::function<bool(const char *, qsizetype)> &sink) override
    {
        const QUrl target(url, QUrl::StrictMode);
        // A relative address is valid to QUrl but has no scheme to fetch it by, so it is refused
        // here as well.
        if (!target.isValid() || target.scheme().isEmpty())
            throw HttpError(("Invalid URL: " + url).toStdString());
        QNetworkAccessManager manager;
        QNetworkRequest request(target);
        request.setRawHeader("Accept", "application/octet-stream, application/vnd.debian.binary-package, */*");
        request.setRawHeader("User-Agent", _http_user_agent());
        request.setRawHeader("Cache-Control", "no-cache");
        apply_vendor_request_policy(request, timeout_s);
        QNetworkReply *reply = manager.get(request);
        // Caps what Qt holds unread at 1 MiB, so a large package is not gathered in memory when
        // the disk is slower than the network.
        reply->setReadBufferSize(1 << 20);

        QString failure;
        bool checked = false;
        QEventLoop loop;
        // Keeps the first reason only. abort() makes the reply finish with a cancellation error,
        // which ends the loop; since failure is already set by then, that error's text does not
        // replace the real reason.
        auto stop = [&](const QString &why) {
            if (failure.isEmpty())
                failure = why;
            reply->abort();
        };
        // Runs its tests once, before any of the body is passed on. A repeated call answers true
        // even after a refusal, so callers must look at failure first, as both do.
        auto check_address = [&]() {
            if (checked)
                return true;
            checked = true;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // A 404, for example, stops here as "HTTP Error 404", before its error page could
            // reach sink as if it were the package.
            if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
                stop(QStringLiteral("HTTP Error %1").arg(status.toInt()));
                return false;
            }
            if (!accept_final_url(reply->url().toString())) {
                stop(QStringLiteral("update_download_redirect_not_allowed"));
                return false;
            }
            return true;
        };
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            if (!failure.isEmpty() || !check_address())
                return;
            while (reply->bytesAvailable() > 0) {
                const QByteArray piece = reply->read(1 << 20);
                if (!sink(piece.constData(), piece.size())) {
                    stop(QStringLiteral("update_download_too_large"));
                    return;
                }
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // A reply without a body gives no readyRead, so its status and address are tested here;
        // bytes still unread when the reply finished are passed on as well.
        if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && check_address()) {
            const QByteArray rest = reply->readAll();
            if (!rest.isEmpty() && !sink(rest.constData(), rest.size()))
                failure = QStringLiteral("update_download_too_large");
        }
        if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        reply->deleteLater();
        if (!failure.isEmpty())
            throw HttpError(failure.toStdString());
    }
};

}  // namespace

std::shared_ptr<UpdateFetcher> qt_update_fetcher() { return std::make_shared<QtUpdateFetcher>(); }

// ---------------------------------------------------------------- files

void _remove_update_payload(const QString &path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat judges the path itself, so a symbolic link or a folder stays where it is; the
    // exclusive open in download_update then fails instead of writing through it.
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(native.constData());
}

namespace {

// Closes its descriptor when the scope ends, also on an early return or an exception. -1 means
// nothing is open; 0 is a valid descriptor. A copy would close the same descriptor twice, so it
// must not be copied.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Upper case, because digests are compared as text with an expected value brought to upper case:
// the bytes 0x0a 0xff give "0AFF".
QString hex_upper(const unsigned char *digest, unsigned int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex()).toUpper();
}

}  // namespace

QString _sha256_file_hex(const QString &path)
{
    Fd file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    // When reading fails the answer is empty, never the digest of the part read so far.
    if (!platform::read_each_chunk(file.fd,
                                   [&](const char *data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }))
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    return hex_upper(digest, length);
}

// ---------------------------------------------------------------- signature

bool _verify_update_signature(const QString &installer_path, const QByteArray &signature,
                              const QString &expected_publisher, const QString &ca_file)
{
    // An empty publisher would equal an empty organisation in a certificate, so it is refused
    // before anything is parsed.
    if (signature.isEmpty() || expected_publisher.isEmpty())
        return false;
    BIO *sig_bio = BIO_new_mem_buf(signature.constData(), int(signature.size()));
    CMS_ContentInfo *cms = d2i_CMS_bio(sig_bio, nullptr);
    BIO_free(sig_bio);
    if (!cms)
        return false;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms_owner(cms, CMS_ContentInfo_free);

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!store)
        return false;
    // A given ca_file takes the place of the system's roots; it is not added to them.
    const bool loaded = ca_file.isEmpty()
                            ? X509_STORE_set_default_paths(store.get()) == 1
                            : X509_STORE_load_locations(store.get(), QFile::encodeName(ca_file).constData(), nullptr) == 1;
    if (!loaded)
        return false;
    // The chain is checked for any purpose here; the code-signing use is
    // tested on the signer below.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    // The content is read from the file we wrote, not followed through a link.
    Fd file;
    file.fd = ::open(QFile::encodeName(installer_path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0)
        return false;
    // BIO_NOCLOSE leaves the descriptor to Fd; otherwise it would be closed twice.
    BIO *content = BIO_new_fd(file.fd, BIO_NOCLOSE);
    if (!content)
        return false;
    // Checks the signature over the file's bytes and the signer's chain up to the store. No extra
    // certificates are passed, so the signer's own must come inside the signature. Only 1 means
    // success.
    const int verified = CMS_verify(cms, nullptr, store.get(), content, nullptr, CMS_DETACHED | CMS_BINARY);
    BIO_free(content);
    if (verified != 1)
        return false;

    // The signers are known only after a successful CMS_verify. The certificates and infos still
    // belong to cms; just the signers stack is ours, hence sk_X509_free, which leaves its elements
    // alone.
    STACK_OF(X509) *signers = CMS_get0_signers(cms);
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
    // The tests below look at the first signer only, so a signature with several is refused rather
    // than judged by one of them.
    const bool one_signer = signers && sk_X509_num(signers) == 1 && infos && sk_CMS_SignerInfo_num(infos) == 1;
    if (!one_signer) {
        sk_X509_free(signers);
        return false;
    }
    X509 *signer = sk_X509_value(signers, 0);
    // From here failures are collected in ok instead of returned, so that the stack is freed in
    // one place.
    bool ok = true;
    // A code-signing certificate that may sign.
    const uint32_t eku = X509_get_extended_key_usage(signer);
    // OpenSSL reports all bits set when a certificate has no extended key usage, so the bit test
    // alone would accept it; the flag proves that the extension is there.
    if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) || !(eku & XKU_CODE_SIGN))
        ok = false;
    // Key usage is optional: without the extension nothing is restricted, but when present it must
    // allow digital signatures.
    if ((X509_get_extension_flags(signer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE))
        ok = false;
    // The organisation, exactly.
    X509_NAME *subject = X509_get_subject_name(signer);
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (index < 0) {
        ok = false;
    } else {
        ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char *utf8 = nullptr;
        // The name may be stored in several string types; converting it to UTF-8 first makes the
        // comparison one of characters, not of encodings.
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length < 0 || QString::fromUtf8(reinterpret_cast<const char *>(utf8), length) != expected_publisher)
            ok = false;
        OPENSSL_free(utf8);
        if (X509_NAME_get_index_by_NID(subject, NID_organizationName, index) >= 0)
            ok = false;  // two organisations: ambiguous
    }
    // The signing time the signer states.
    CMS_SignerInfo *info = sk_CMS_SignerInfo_value(infos, 0);
    // Looked up among the signed attributes, which the signature covers, so a time added
    // afterwards does not count.
    if (CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1) < 0)
        ok = false;
    sk_X509_free(signers);
    return ok;
}

// ---------------------------------------------------------------- download

QString update_private_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("Tidyfold_updates"));
}

// The download folder must be a real folder of ours that nobody else can
// enter; a missing one is created so (its missing parents as usual).
bool _ensure_private_folder(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // Only a missing folder is created; any other error, such as a denied search, is a
        // refusal.
        if (errno != ENOENT)
            return false;
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            return false;
        // Fails when something has appeared at the path since the lstat, so only a folder made by
        // this call goes on to the next step.
        if (::mkdir(native.constData(), 0700) != 0)
            return false;
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    // An existing folder with wider rights is refused, not repaired: 0750 & 077 leaves 050, while
    // 0700 leaves 0. A link is not a folder to lstat and fails too.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}


namespace {

QString signature_name(const QString &asset_name) { return asset_name + QStringLiteral(".p7s"); }

QString signature_url(const QString &url)
{
    QUrl parsed(url.trimmed());
    // The suffix goes on the path, not on the end of the text, so a query keeps its place:
    // /a.deb?x=1 becomes /a.deb.p7s?x=1. Working on the encoded path keeps existing percent
    // escapes as they are.
    parsed.setPath(parsed.path(QUrl::FullyEncoded) + QStringLiteral(".p7s"), QUrl::StrictMode);
    return parsed.toString(QUrl::FullyEncoded);
}

}  // namespace

bool download_update(const QString &url, const QString &expected_asset_name, const QString &sha256_hex,
                     const QString &dest_path, double timeout_s, const UpdateDownloadOptions &options)
{
    const auto fail = [&](const QString &why) {
        if (options.failure)
            *options.failure = why;
        return false;
    };
    if (options.failure)
        options.failure->clear();
    // Comes before the checks, so that even a call refused for its address leaves no earlier
    // package to be taken for a new one.
    _remove_update_payload(dest_path);
    const QString expected = sha256_hex.trimmed().toUpper();
    static const QRegularExpression digest_form(QStringLiteral("^[0-9A-F]{64}$"));
    if (!_is_allowed_update_asset_url(url, expected_asset_name, options.allowed_hosts))
        return fail(QStringLiteral("the address is not allowed: ") + url);
    if (!digest_form.match(expected).hasMatch())
        return fail(QStringLiteral("the expected digest is malformed"));
    const std::shared_ptr<UpdateFetcher> fetcher = options.fetcher ? options.fetcher : qt_update_fetcher();

    const QString folder = QFileInfo(dest_path).absolutePath();
    if (!_ensure_private_folder(folder))
        return fail(QStringLiteral("the private folder cannot be used: ") + folder);
    const QByteArray native = QFile::encodeName(dest_path);
    bool kept = false;
    QString why;
    try {
        Fd file;
        // O_EXCL demands a new file: whatever _remove_update_payload left in place makes this
        // fail.
        file.fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0) {
            // errno is saved before building the text, which could change it. Returning here skips
            // the removal below, as this call has created nothing.
            const int error = errno;
            return fail(QStringLiteral("the package cannot be created: ") + platform::errno_text(error));
        }
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw HttpError("digest");
        qint64 received = 0;
        bool write_failed = false;
        fetcher->fetch(
            url, timeout_s,
            [&](const QString &final_url) {
                return _is_allowed_update_asset_url(final_url, expected_asset_name, options.allowed_hosts);
            },
            [&](const char *data, qsizetype size) {
                // Counted before writing, so the file never grows past the limit: with max_bytes
                // 100 and 60 received, a piece of 50 makes 110 and is refused with 60 on disk.
                received += size;
                if (received > options.max_bytes)
                    return false;
                EVP_DigestUpdate(ctx.get(), data, std::size_t(size));
                qsizetype done = 0;
                while (done < size) {
                    // write may take less than it was offered: after 600 of 1000 bytes the next
                    // round offers the remaining 400. An interrupted call is repeated; a result of
                    // 0 counts as failure, since the loop would otherwise not end.
                    const ssize_t n = ::write(file.fd, data + done, std::size_t(size - done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        write_failed = true;
                        return false;
                    }
                    done += n;
                }
                return true;
            });
        // fsync brings delayed write errors to light before the package is judged.
        if (write_failed || ::fsync(file.fd) != 0)
            throw HttpError("write");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // This digest covers the bytes as received; a mismatch ends the call before the signature
        // is requested.
        if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || hex_upper(digest, length) != expected)
            throw HttpError("digest mismatch");

        QByteArray signature;
        fetcher->fetch(
            signature_url(url), timeout_s,
            [&](const QString &final_url) {
                // After redirects the signature must still bear the package's name plus .p7s, on
                // an allowed host.
                return _is_allowed_update_asset_url(final_url, signature_name(expected_asset_name),
                                                    options.allowed_hosts);
            },
            [&](const char *data, qsizetype size) {
                if (signature.size() + size > UPDATE_SIGNATURE_MAX_BYTES)
                    return false;
                signature.append(data, size);
                return true;
            });
        const bool verified = options.verify ? options.verify(dest_path, signature)
                                             : _verify_update_signature(dest_path, signature);
        // Hashes the file again from disk, since the first digest covered the stream and not what
        // the verification read. Skipped when the signature was refused.
        kept = verified && _sha256_file_hex(dest_path) == expected;
        if (!kept)
            why = verified ? QStringLiteral("the package changed after it was checked")
                           : QStringLiteral("the signature was refused");
    } catch (const std::exception &e) {
        kept = false;
        why = QString::fromUtf8(e.what());
    } catch (...) {
        kept = false;
        why = QStringLiteral("unknown failure");
    }
    // Outside the try block, so the descriptor is already closed and every failure after the
    // file's creation is cleaned up in this one place.
    if (!kept) {
        _remove_update_payload(dest_path);
        return fail(why);
    }
    return kept;
}

}  // namespace tidyfold
