#pragma once
// The installer download: the package named by a validated manifest entry is
// streamed into a file of ours (created exclusively, mode 0600, in a private
// 0700 folder) while it is hashed, checked against the manifest's SHA-256, and
// its detached CMS signature (<package URL>.p7s) is verified against the
// system's trusted roots: the signer must be a code-signing certificate valid
// now whose organisation is exactly the publisher, and the signature must
// carry its signing time. A file that fails any test is deleted.
#include "update/update_manifest.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace tidyfold {

// The largest package the program accepts.
inline constexpr qint64 UPDATE_DOWNLOAD_MAX_BYTES = 1024LL * 1024 * 1024;
// The largest detached signature.
inline constexpr qint64 UPDATE_SIGNATURE_MAX_BYTES = 1024 * 1024;

// The publisher an installer must be signed by: a build setting
// (TIDYFOLD_UPDATE_PUBLISHER), the organisation (O) of the signing certificate.
QString update_expected_publisher();

// One streamed GET with the download headers, through the system proxy
// settings, TLS 1.2 or later with the server's certificate checked. Before the
// first body byte, accept_final_url decides on the address reached after all
// redirects. sink takes each piece of the body and returns false to stop.
// Throws HttpError: the transport's text, "HTTP Error <status>",
// "update_download_redirect_not_allowed" or "update_download_too_large".
class UpdateFetcher {
public:
    virtual ~UpdateFetcher() = default;
    virtual void fetch(const QString &url, double timeout_s, const std::function<bool(const QString &)> &accept_final_url,
                       const std::function<bool(const char *, qsizetype)> &sink) = 0;
};
std::shared_ptr<UpdateFetcher> qt_update_fetcher();

// Verifies a detached CMS signature (DER) over the file. ca_file names
// the trusted roots; empty means the system's trust store.
bool _verify_update_signature(const QString &installer_path, const QByteArray &signature,
                              const QString &expected_publisher = update_expected_publisher(),
                              const QString &ca_file = {});

struct UpdateDownloadOptions {
    std::shared_ptr<UpdateFetcher> fetcher;  // null: qt_update_fetcher()
    QSet<QString> allowed_hosts = update_allowed_hosts();
    qint64 max_bytes = UPDATE_DOWNLOAD_MAX_BYTES;
    // null: _verify_update_signature with the system trust store and the publisher setting.
    std::function<bool(const QString &installer_path, const QByteArray &signature)> verify;
    // When given, told why a download gave false (for a diagnostic; the
    // answer itself stays a plain true or false).
    QString *failure = nullptr;
};

// True when a verified package now lies at dest_path. Any file left there by
// an earlier run is removed first; a false result leaves nothing there.
bool download_update(const QString &url, const QString &expected_asset_name, const QString &sha256_hex,
                     const QString &dest_path, double timeout_s = 180, const UpdateDownloadOptions &options = {});

// The private folder of downloaded packages, the updater script and its log:
// "Tidyfold_updates" in the user's cache folder.
QString update_private_folder();
// True when folder is a real folder (not a link) of this user that nobody else
// may enter; a missing one is created with mode 0700 (its parents as usual).
bool _ensure_private_folder(const QString &folder);

// 64 upper-case hex digits of the file's SHA-256, or empty when it cannot be read.
QString _sha256_file_hex(const QString &path);

// Deletes path when it is a regular file (not following a link); never fails.
void _remove_update_payload(const QString &path);

}  // namespace tidyfold
