/*
 * Posts one support message and turns whatever comes back into a success flag and a text for the
 * user. _send_support_via_api hands its texts to submit_support_contact_with_server, which builds
 * the JSON body and posts it through _http_post_json; the reply or the exception then comes back
 * to be interpreted. support_device_id stands apart: it supplies a lasting identifier from the
 * settings and makes one when there is none.
 */
#include "update/support_contact.h"

#include "app/constants.h"
#include "app/settings.h"
#include "update/update_manifest.h"

#include <QUuid>

namespace tidyfold {

QString support_contact_url()
{
    return QStringLiteral("https://") + update_vendor_host() + QStringLiteral("/Tidyfold/api/support-contact.php");
}

Json submit_support_contact_with_server(const QString &sender_email, const QString &subject, const QString &message,
                                        const QString &device_id, const QString &app_version, const QString &app_id,
                                        const QString &url, const HttpClientOptions &options)
{
    // Trimmed before the test, so a url of blanks alone counts as missing too.
    const QString endpoint = url.trimmed();
    if (endpoint.isEmpty())
        return Json{{"ok", false}, {"error", "support_contact_url_missing"}};
    auto text = [](const QString &value) { return value.trimmed().toStdString(); };
    const Json payload{{"sender_email", text(sender_email)}, {"subject", text(subject)},
                       {"message", text(message)},           {"device_id", text(device_id)},
                       {"app_version", text(app_version)},   {"app_id", text(app_id)}};
    // The 20 seconds bound a single wait, not the whole call: _http_post_json may go through
    // several attempts and pauses.
    return _http_post_json(endpoint, payload, 20, options);
}

std::pair<bool, QString> _send_support_via_api(const QString &sender_email, const QString &subject,
                                               const QString &message, const QString &device_id, const QString &url,
                                               const HttpClientOptions &options)
{
    Json reply;
    // The order of the handlers matters: HttpMaybeSentError is a std::exception too, so the
    // general handler placed first would take it and show the plain failure text.
    try {
        reply = submit_support_contact_with_server(sender_email, subject, message, device_id, APP_VERSION, APP_ID,
                                                   url, options);
    } catch (const HttpMaybeSentError &) {
        // The message went out but no answer came: sending it again could
        // deliver it twice.
        return {false, QStringLiteral("Your message may have been sent, but the support server did not confirm it. "
                                      "Please wait for a reply before sending it again.")};
    } catch (const std::exception &e) {
        return {false, QStringLiteral("Could not send message.\n\n") + QString::fromUtf8(e.what())};
    }
    // A reply that is no object is treated as an empty one: it confirms nothing and ends as
    // support_send_failed.
    if (!reply.is_object())
        reply = Json::object();
    const QString server_message = _update_manifest_text(reply, "message");
    // Only a JSON true (or the number 1, as some servers answer) counts: a text
    // such as "false" is no confirmation.
    const auto ok = reply.find("ok");
    // The type is tested before each get, which would throw on another type. The number 1.0 is not
    // an integer here and does not confirm.
    const bool confirmed = ok != reply.end() && ((ok->is_boolean() && ok->get<bool>()) ||
                                                 (ok->is_number_integer() && ok->get<long long>() == 1));
    if (confirmed)
        return {true, server_message.isEmpty() ? QStringLiteral("Your message was sent successfully.") : server_message};
    QString code = _update_manifest_text(reply, "error");
    if (code.isEmpty())
        code = QStringLiteral("support_send_failed");
    // The server's own words win over its error code; the texts below serve replies that carry no
    // message.
    if (!server_message.isEmpty())
        return {false, server_message};
    if (code == u"missing_fields")
        return {false, QStringLiteral("Could not send message because required fields were missing.")};
    if (code == u"invalid_email")
        return {false, QStringLiteral("Could not send message because your email ID is invalid.")};
    if (code == u"support_send_failed")
        return {false, QStringLiteral("Could not send message right now. Please try again shortly.")};
    // A prefix test: http_500 and http_503 both end here, while http_404 falls through and is
    // shown as it is.
    if (code.startsWith(u"http_5"))
        return {false, QStringLiteral("Support server error. Please try again in a minute.")};
    return {false, QStringLiteral("Could not send message.\n\nError: ") + code};
}

QString support_device_id(SettingsStore &settings)
{
    try {
        auto &record = settings.settings();
        const auto it = record.find("support_device_id");
        if (it != record.end() && it->is_string()) {
            const QString stored = QString::fromStdString(it->get<std::string>()).trimmed();
            // Text that is no UUID parses to the null UUID, so a damaged entry is replaced by a
            // new identifier.
            if (!QUuid::fromString(stored).isNull())
                return stored;
        }
        const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record["support_device_id"] = made.toStdString();
        // Saved at once, so that a later run finds the same identifier.
        settings._save_settings();
        return made;
    } catch (...) {
        return {};
    }
}

}  // namespace tidyfold
