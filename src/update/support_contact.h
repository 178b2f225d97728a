#pragma once
// The support message: the three texts from the Contact window, with this
// installation's identifier, the version and the program id, posted as one JSON
// object to the vendor's support endpoint; the reply (or the failure to get
// one) becomes a success flag and a text for the user. Blocking; called on a
// background thread.
#include "update/http_json_client.h"

#include <QString>
#include <utility>

namespace tidyfold {

class SettingsStore;

// https://<update host>/Tidyfold/api/support-contact.php
QString support_contact_url();

// The body {sender_email, subject, message, device_id, app_version, app_id},
// each value trimmed, posted with a 20-second time-out. An empty url gives
// {"ok": false, "error": "support_contact_url_missing"} without any traffic.
// Throws HttpError as _http_post_json does.
Json submit_support_contact_with_server(const QString &sender_email, const QString &subject, const QString &message,
                                        const QString &device_id, const QString &app_version, const QString &app_id,
                                        const QString &url = support_contact_url(),
                                        const HttpClientOptions &options = {});

// (ok, info). ok only when the reply's "ok" is JSON true or 1; info is the
// server's message or a default text on success, a complete user message on
// failure (one that says the message may have arrived when it went out but no
// answer came back).
std::pair<bool, QString> _send_support_via_api(const QString &sender_email, const QString &subject,
                                               const QString &message, const QString &device_id,
                                               const QString &url = support_contact_url(),
                                               const HttpClientOptions &options = {});

// This installation's identifier: a random UUID made once and kept in the
// settings ("support_device_id"); never derived from the machine's own id.
// Empty when it cannot be had.
QString support_device_id(SettingsStore &settings);

}  // namespace tidyfold
