/*
 * Fetches and posts JSON over HTTP on the calling thread, with a fixed plan of attempts per URL.
 * Each attempt becomes an HttpRequest that an HttpTransport turns into an HttpReply; unless the
 * options supply a transport, the Qt one is used. The two exchanges share the URL candidates, the
 * attempt list, the pause and the lenient decoding, but differ in when they try again. A GET goes
 * on after every failed reply, while a POST goes on only as long as no part of its body was
 * reported as written. That flag is worked out in the transport's send, so the promise not to send
 * a message twice depends on both places.
 */
#include "update/http_json_client.h"

#include "app/constants.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <thread>

namespace tidyfold {

QByteArray _http_user_agent() { return (APP_NAME + QLatin1Char('/') + APP_VERSION).toUtf8(); }

// ---------------------------------------------------------------- URL candidates

namespace {

// The network location of a URL: the text between "//" after the scheme and
// the next "/", "?" or "#"; its start and length, or none.
std::optional<std::pair<qsizetype, qsizetype>> netloc_span(const QString &url)
{
    qsizetype start = 0;
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        // The text before the colon counts as a scheme only when it has the form of one.
        // "example.com:8080/a" passes this test too, but "8080/a" does not begin with "//", so it
        // yields no span.
        bool scheme_ok = url.at(0).isLetter();
        for (qsizetype i = 1; i < colon && scheme_ok; ++i) {
            const QChar c = url.at(i);
            scheme_ok = c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        }
        if (scheme_ok)
            start = colon + 1;
    }
    if (!url.mid(start).startsWith(QLatin1String("//")))
        return std::nullopt;
    start += 2;
    qsizetype end = url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    return std::make_pair(start, end - start);
}

// Whether the network location (user, password and port may be part of it)
// names its host by an IP address, which has no "www." form.
bool is_address_literal(const QString &netloc)
{
    QString host = netloc.mid(netloc.lastIndexOf(QLatin1Char('@')) + 1);
    if (host.startsWith(QLatin1Char('[')))
        return true;  // only IPv6 addresses are written in brackets
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        host.truncate(colon);
    return !host.isEmpty() && !QHostAddress(host).isNull();
}

}  // namespace

QStringList _http_url_candidates(const QString &url)
{
    const QString first = url.trimmed();
    QStringList out{first};
    const auto span = netloc_span(first);
    if (!span)
        return out;
    const QString host = first.mid(span->first, span->second).trimmed();
    if (is_address_literal(host))
        return out;
    QString alternate;
    if (host.startsWith(QLatin1String("www.")))
        alternate = host.mid(4);
    else if (!host.isEmpty())
        alternate = QStringLiteral("www.") + host;
    if (alternate.isEmpty() && host.isEmpty())
        return out;
    const QString second = first.left(span->first) + alternate + first.mid(span->first + span->second);
    if (!second.isEmpty() && !out.contains(second))
        out << second;
    return out;
}

// Copies well-formed UTF-8 sequences unchanged and leaves out all other bytes, so a damaged reply
// still gives text the JSON parser can take. The code point is computed only to check the
// sequence: C3 A9 gives (3 << 6) | 0x29 = 0xE9, which is at least the two-byte minimum 0x80, and
// both bytes are kept.
std::string _decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    std::string out;
    out.reserve(std::size_t(bytes.size()));
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::size_t n = std::size_t(bytes.size());
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // Stray continuation bytes end up here, and also C0, C1 and F5 to FF, which cannot
            // begin a valid sequence.
            ++i;  // not a lead byte
            continue;
        }
        // A sequence cut off by the end of the input fails here, before the loop could read past
        // the buffer.
        bool ok = i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, values beyond Unicode and surrogates. E0 80 80 decodes to 0,
        // below the three-byte minimum 0x800, so it is dropped.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // Moving on by one byte and not by len saves valid text behind a broken lead: in C3 41
            // only C3 is lost and the "A" is kept.
            ++i;  // drop the lead byte; what follows is looked at again
            continue;
        }
        out.append(reinterpret_cast<const char *>(p + i), len);
        i += len;
    }
    return out;
}

// ---------------------------------------------------------------- Qt transport

void apply_vendor_request_policy(QNetworkRequest &request, double timeout_s)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(timeout_s * 1000));
    // The caller's headers keep the order it set them in; a request that
    // names no User-Agent gets ours after them.
    if (!request.hasRawHeader("User-Agent"))
        request.setRawHeader("User-Agent", _http_user_agent());
}

namespace {

// A request body that can be read once and never rewound. Qt Network sends a
// request again after a connection dropped once it was sent, rewinding its body
// first; with this body it cannot, and reports ContentReSendError instead.
class OneShotBody : public QIODevice {
public:
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so m_pos is the real
    // reading position.
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    // Unread bytes of the data plus whatever the base class holds, as QIODevice expects of an
    // override.
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        // For a sequential device -1 says that no more data will come; 0 would only mean none at
        // the moment.
        if (m_pos >= m_data.size())
            return -1;
        const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

class QtHttpTransport : public HttpTransport {
public:
    explicit QtHttpTransport(std::optional<QNetworkProxy> proxy) : m_proxy(std::move(proxy)) {}

    // Blocks the calling thread in a local event loop until the reply finishes. A URL that cannot
    // be used throws HttpError, which ends the caller's whole series of attempts; network failures
    // come back in the HttpReply instead, without a status.
    HttpReply send(const HttpRequest &request) override
    {
        const QUrl url(request.url, QUrl::StrictMode);
        if (request.url.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
            throw HttpError(("Invalid URL: " + request.url).toStdString());

        const bool post = request.method == "POST";
        OneShotBody body(request.body);  // outlives the manager and its reply
        // A manager of its own: every attempt starts on a fresh connection.
        QNetworkAccessManager manager;
        // The request's bypass wins over a proxy given to the transport. The last branch switches
        // system proxy use on for the whole process, not just for this manager.
        if (request.bypass_proxy)
            manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        else if (m_proxy)
            manager.setProxy(*m_proxy);
        else
            QNetworkProxyFactory::setUseSystemConfiguration(true);

        QNetworkRequest req(url);
        for (const auto &[name, value] : request.headers)
            req.setRawHeader(name, value);
        // Must come after the caller's headers are set, because the policy adds a User-Agent only
        // when it finds none.
        apply_vendor_request_policy(req, request.timeout_s);
        req.setMaximumRedirectsAllowed(10);
        if (post) {
            // Both settings keep OneShotBody effective. Qt would otherwise copy a sequential body
            // into a buffer it can rewind, and could then send it again by itself; unbuffered
            // sequential upload needs the length stated up front.
            req.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
            req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        }

        QNetworkReply *reply = post ? manager.post(req, &body) : manager.sendCustomRequest(req, request.method);
        QEventLoop loop;
        bool written = false;
        // Progress can be reported with zero bytes sent, so only a positive count marks the body
        // as started. Once set, the flag stays set.
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop,
                         [&written](qint64 sent, qint64) { written = written || sent > 0; });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();

        HttpReply out;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that no HTTP answer arrived. Callers look at this first, and the error
        // text is filled in only for that case.
        if (status.isValid())
            out.status = status.toInt();
        out.final_url = reply->url().toString();
        out.body = reply->readAll();
        // Any one sign is enough: bytes reported as sent, an answer from the server, or Qt's wish
        // to send the body again, which arises only after a first sending. The POST loop gives up
        // on this flag, so weakening it could deliver a message twice.
        out.request_written =
            written || out.status.has_value() || reply->error() == QNetworkReply::ContentReSendError;
        if (!out.status)
            out.error = reply->errorString();
        reply->deleteLater();
        return out;
    }

private:
    std::optional<QNetworkProxy> m_proxy;
};

}  // namespace

std::shared_ptr<HttpTransport> qt_http_transport(const std::optional<QNetworkProxy> &proxy)
{
    return std::make_shared<QtHttpTransport>(proxy);
}

// ---------------------------------------------------------------- the exchanges

namespace {

struct Attempt {
    QString url;
    bool bypass_proxy;
    bool last_candidate;
};

QList<Attempt> attempts_for(const QString &url)
{
    const QStringList candidates = _http_url_candidates(url);
    QList<Attempt> out;
    for (qsizetype c = 0; c < candidates.size(); ++c)
        for (const bool bypass : {false, true})
            for (int t = 0; t < 2; ++t)
                out.append({candidates.at(c), bypass, c == candidates.size() - 1});
    return out;
}

void pause_after_failure(const HttpClientOptions &options)
{
    // A supplied pause function replaces the sleep, which otherwise blocks the calling thread.
    if (options.pause)
        options.pause(HTTP_RETRY_PAUSE);
    else
        std::this_thread::sleep_for(HTTP_RETRY_PAUSE);
}

// Empty text counts as an empty object, and nullopt stands only for malformed JSON. The text
// "null" is valid and returns a null value, so callers still have to test is_object.
std::optional<Json> parse_json_text(const std::string &text)
{
    if (text.empty())
        return Json::object();
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QString status_failure_text(int status) { return QStringLiteral("HTTP Error %1").arg(status); }

}  // namespace

// Returns the first 2xx reply that parses. Any other status, a 404 included, a transport failure
// or malformed JSON leads to the next attempt, and the last failure's text is thrown once the list
// is used up. Valid JSON that is not an object ends the search as an empty object.
Json _http_get_json(const QString &url, double timeout_s, const HttpClientOptions &options)
{
    const std::shared_ptr<HttpTransport> transport = options.transport ? options.transport : qt_http_transport();
    QString last_err = QStringLiteral("update_check_failed");
    for (const Attempt &attempt : attempts_for(url)) {
        HttpRequest request;
        request.url = attempt.url;
        request.method = "GET";
        request.headers = {{"Accept", "application/json"}, {"User-Agent", _http_user_agent()}};
        request.bypass_proxy = attempt.bypass_proxy;
        request.timeout_s = timeout_s;
        const HttpReply reply = transport->send(request);  // a request that cannot be built ends the call
        if (reply.status && *reply.status >= 200 && *reply.status <= 299) {
            const std::string text = _decode_utf8_dropping_invalid(reply.body);
            if (const std::optional<Json> value = parse_json_text(text))
                return value->is_object() ? *value : Json::object();
            last_err = QStringLiteral("The reply is not valid JSON.");
        } else {
            last_err = reply.status ? status_failure_text(*reply.status) : reply.error;
        }
        pause_after_failure(options);
    }
    throw HttpError(last_err.toStdString());
}

// Only attempts that failed before any of the body was written are repeated; the first HTTP status
// received, good or bad, settles the call. HttpMaybeSentError marks the case where the outcome is
// unknown. A plain HttpError comes from exhausted attempts, but also from a 2xx reply that is not
// JSON.
Json _http_post_json(const QString &url, const Json &payload, double timeout_s, const HttpClientOptions &options)
{
    const std::shared_ptr<HttpTransport> transport = options.transport ? options.transport : qt_http_transport();
    const QByteArray body = QByteArray::fromStdString(payload.dump());
    QString last_err = QStringLiteral("support_request_failed");
    for (const Attempt &attempt : attempts_for(url)) {
        HttpRequest request;
        request.url = attempt.url;
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json"},
                           {"User-Agent", _http_user_agent()},
                           {"Cache-Control", "no-cache"}};
        request.body = body;
        request.bypass_proxy = attempt.bypass_proxy;
        request.timeout_s = timeout_s;
        const HttpReply reply = transport->send(request);
        if (!reply.status) {
            // A message is sent at most once: only a failure before the body
            // went out (name resolution, connection, proxy, TLS) is retried.
            if (reply.request_written)
                throw HttpMaybeSentError(reply.error.toStdString());
            last_err = reply.error;
            pause_after_failure(options);
            continue;
        }
        const std::string text = _decode_utf8_dropping_invalid(reply.body);
        if (*reply.status >= 200 && *reply.status <= 299) {
            const std::optional<Json> value = parse_json_text(text);
            if (!value) {
                // A server that answered has the message: it is not sent again.
                throw HttpError("The support reply is not valid JSON.");
            }
            // An empty 2xx body reaches this as an empty object and is returned without an "ok"
            // field.
            if (value->is_object())
                return *value;
            return Json{{"ok", false}, {"error", "invalid_response"}, {"message", text}};
        }
        // Error replies are returned, not thrown. The server's own fields are kept and only absent
        // ones are filled in: a 503 with an HTML page becomes {"ok": false, "error": "http_503"}.
        std::optional<Json> error_body = parse_json_text(text);
        Json object = error_body && error_body->is_object() ? *error_body : Json::object();
        if (!object.contains("ok"))
            object["ok"] = false;
        if (!object.contains("error"))
            object["error"] = ("http_" + QString::number(*reply.status)).toStdString();
        // The server received the message, whatever it answered: it is not
        // sent again, also not on a 5xx of the first host.
        return object;
    }
    throw HttpError(last_err.toStdString());
}

}  // namespace tidyfold
