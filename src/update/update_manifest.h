#pragma once
// The update check: the vendor's manifest lists the offered releases; each
// entry is validated on its own (version form, installer address and name,
// digest form) and compared with the running version.
#include "update/http_json_client.h"

#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace tidyfold {

// The vendor's update host is a build setting (TIDYFOLD_UPDATE_HOST); the
// manifest lies at https://<host>/Tidyfold/version.json and installers may come
// from the host or from the host with "www." in front.
QString update_vendor_host();
QString update_json_url();
QSet<QString> update_allowed_hosts();
// The release asset of a version: the Debian package "tidyfold_<version>_amd64.deb".
QString update_expected_asset_name(const QString &version);

// The version order key: the runs of ASCII digits read as numbers (leading
// zeros dropped, any length); a text without digits is {"0"}. Compared by
// _compare_update_versions.
std::vector<QString> _update_version_tuple(const QString &value);
// <0, 0 or >0 as a is older than, equal to or newer than b.
int _compare_update_versions(const QString &a, const QString &b);

// The installer address rule: https, one of the allowed hosts, no user name
// or password, and a last path segment (percent-decoded) equal to the
// expected name.
bool _is_allowed_update_asset_url(const QString &url, const QString &expected_name,
                                  const QSet<QString> &allowed_hosts = update_allowed_hosts());

// A JSON value of the manifest read as text: absent, null, false, 0, "", []
// and {} are empty; other values their text form; trimmed.
QString _update_manifest_text(const Json &entry, const char *key);

// A validated entry ("version", "asset_url", "asset_name", "sha256" upper
// case, "notes", "update_available"), or nothing.
std::optional<Json> _normalize_update_manifest_entry(const Json &entry, const QString &current_version,
                                                     const QSet<QString> &allowed_hosts = update_allowed_hosts());

// {"update_available", "entries"} with the valid entries, newest first; or
// {"update_available": false, "error": text}.
Json check_for_updates(const QString &current_version, const QString &update_url = update_json_url(),
                       double timeout_s = 12, const HttpClientOptions &options = {},
                       const QSet<QString> &allowed_hosts = update_allowed_hosts());

}  // namespace tidyfold
