#pragma once
// The JSON exchanges with the vendor's servers: a GET of a JSON object (the
// update manifest) and a POST of a JSON payload (the support message). Each
// call tries the caller's URL and the same URL with the host's leading "www."
// added or removed (not for an IP address, which has no such form), each
// through the system proxy settings and then directly,
// each twice, pausing 0.35 s after every retried failure. Every attempt checks
// the server's certificate and asks for TLS 1.2 or later. Blocking; called on
// background threads only.
#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

class QNetworkRequest;

namespace tidyfold {

using Json = nlohmann::ordered_json;

// A failure of an exchange; its text is shown or stored by the callers.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A POST whose body left for the server but that got no answer: the server may
// have it, so it is not sent again.
class HttpMaybeSentError : public HttpError {
public:
    using HttpError::HttpError;
};

// The request policy every exchange with the vendor's servers shares: the
// server's certificate checked against the system's roots and the host name,
// TLS 1.2 as the lowest version, redirects followed only when no less safe, the
// time-out bounding every single wait, and our User-Agent (after the headers
// already set, when they name none). Set the request's headers first, in the
// order they are to be sent.
void apply_vendor_request_policy(QNetworkRequest &request, double timeout_s);

struct HttpRequest {
    QString url;
    QByteArray method;  // "GET" or "POST"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool bypass_proxy = false;
    double timeout_s = 12;
};

struct HttpReply {
    // The final HTTP status; none when no reply arrived (connection, name
    // resolution, proxy, TLS, time-out).
    std::optional<int> status;
    QByteArray body;
    // The transport's description of a failure without a status.
    QString error;
    // The address after all redirects.
    QString final_url;
    // Whether the request left for the server (its body went out, an answer
    // came, or the transport would have had to send it again).
    bool request_written = false;
};

// What carries one attempt. The program's own goes over Qt Network; tests
// put a fake in its place.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Throws HttpError when the request cannot even be built (an empty URL, a URL without a scheme).
    virtual HttpReply send(const HttpRequest &request) = 0;
};

// The transport over Qt Network, with apply_vendor_request_policy. A POST goes
// out at most once: Qt Network would send it again on a new connection when the
// server drops the connection after reading it; its body is given as a device
// that cannot be rewound, so that ends in a failure instead (request_written).
// An attempt through the proxy uses the system's proxy settings, or the proxy
// given here (Qt's system settings never proxy loopback addresses).
std::shared_ptr<HttpTransport> qt_http_transport(const std::optional<QNetworkProxy> &proxy = std::nullopt);

struct HttpClientOptions {
    std::shared_ptr<HttpTransport> transport;  // null: qt_http_transport()
    // The pause after a retried failure; tests count instead of sleeping.
    std::function<void(std::chrono::milliseconds)> pause;
};

inline constexpr std::chrono::milliseconds HTTP_RETRY_PAUSE{350};

// The URLs one call tries: the caller's (trimmed), then the one with "www."
// added to or removed from the host, when that differs and the host is a name
// (an IP address literal is tried as it is).
QStringList _http_url_candidates(const QString &url);

// "Tidyfold/<version>".
QByteArray _http_user_agent();

// The reply text: the bytes as UTF-8 with every invalid sequence dropped.
std::string _decode_utf8_dropping_invalid(const QByteArray &bytes);

Json _http_get_json(const QString &url, double timeout_s = 12, const HttpClientOptions &options = {});
Json _http_post_json(const QString &url, const Json &payload, double timeout_s = 20,
                     const HttpClientOptions &options = {});

}  // namespace tidyfold
