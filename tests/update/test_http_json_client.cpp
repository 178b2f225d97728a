// The JSON client over a fake transport: which URLs and proxy modes are tried
// in which order, the pauses, what each reply turns into, and that a support
// message is never sent twice.
#include "support/test_main.h"
#include "app/constants.h"
#include "update/http_json_client.h"

#include <QTest>
#include <deque>

using namespace tidyfold;

namespace {

struct Sent {
    QString url;
    bool bypass_proxy;
};

// Answers each request with the next scripted reply (the last one repeats).
class ScriptedTransport : public HttpTransport {
public:
    // Needs at least one reply, since send() reads the front of the queue without checking.
    explicit ScriptedTransport(std::deque<HttpReply> replies) : m_replies(std::move(replies)) {}
    // Records the attempt before answering, so failed attempts count too. URLs and bodies pile up,
    // while headers holds only those of the latest request. The last reply stays in the queue: a
    // script of one 404 answers all eight attempts of a GET.
    HttpReply send(const HttpRequest &request) override
    {
        sent.push_back({request.url, request.bypass_proxy});
        bodies.push_back(request.body);
        headers = request.headers;
        HttpReply r = m_replies.front();
        if (m_replies.size() > 1)
            m_replies.pop_front();
        return r;
    }
    std::vector<Sent> sent;
    std::vector<QByteArray> bodies;
    QList<QPair<QByteArray, QByteArray>> headers;

private:
    std::deque<HttpReply> m_replies;
};

// A status can only come back for a request that went out, hence request_written is set.
HttpReply status_reply(int status, const QByteArray &body = {})
{
    HttpReply r;
    r.status = status;
    r.body = body;
    r.request_written = true;
    return r;
}

// Leaves request_written at its default; the POST tests rely on that to mean the message has not
// left yet.
HttpReply no_connection(const char *error = "Connection refused")
{
    HttpReply r;
    r.error = QString::fromLatin1(error);
    return r;
}

// Joins a scripted transport to the client options and records pauses instead of sleeping. The
// pause hook captures this object's address, so a Harness must stay where it was built while its
// options are in use.
struct Harness {
    explicit Harness(std::deque<HttpReply> replies) : transport(std::make_shared<ScriptedTransport>(std::move(replies)))
    {
        options.transport = transport;
        options.pause = [this](std::chrono::milliseconds ms) { pauses.push_back(int(ms.count())); };
    }
    std::shared_ptr<ScriptedTransport> transport;
    HttpClientOptions options;
    std::vector<int> pauses;
};

}  // namespace

// Qt Test runs each slot once for every row of the slot with the same name plus "_data", so a new
// case is usually just a new row. The retry tests read the transport's record to see how many
// attempts were made and where they went.
class HttpJsonClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void url_candidates_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("candidates");
        // The surrounding spaces are dropped, while port, path, query and fragment carry over to
        // the second candidate. The URL as given comes first.
        QTest::newRow("www added") << " https://example.org:8443/a/b?x=1#f "
                                   << QStringList{"https://example.org:8443/a/b?x=1#f",
                                                  "https://www.example.org:8443/a/b?x=1#f"};
        QTest::newRow("www removed") << "https://www.example.org/v.json"
                                     << QStringList{"https://www.example.org/v.json", "https://example.org/v.json"};
        QTest::newRow("capital WWW is not the label") << "https://WWW.example.org/"
                                                      << QStringList{"https://WWW.example.org/",
                                                                     "https://www.WWW.example.org/"};
        QTest::newRow("no host") << "not a url" << QStringList{"not a url"};
        // An IP address has no "www." form: asking a resolver for one would leave the machine.
        QTest::newRow("IPv4 address with a port") << "https://127.0.0.1:8443/v.json"
                                                  << QStringList{"https://127.0.0.1:8443/v.json"};
        // The user part must not hide that the host is an address.
        QTest::newRow("IPv4 address with a user") << "http://me@10.0.0.7/" << QStringList{"http://me@10.0.0.7/"};
        QTest::newRow("IPv6 address") << "https://[::1]:8443/" << QStringList{"https://[::1]:8443/"};
        // Only a complete address is exempt; leading digits alone do not make one.
        QTest::newRow("a name that starts with digits") << "https://127.example.org/"
                                                        << QStringList{"https://127.example.org/",
                                                                       "https://www.127.example.org/"};
    }
    void url_candidates()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, candidates);
        QCOMPARE(_http_url_candidates(url), candidates);
    }

    void get_tries_eight_attempts_in_order_then_throws()
    {
        // Eight replies for eight attempts: two candidates with four attempts each.
        Harness h({no_connection("first"), no_connection(), no_connection(), no_connection(), no_connection(),
                   no_connection(), no_connection(), no_connection("last")});
        QVERIFY_THROWS_EXCEPTION(HttpError, _http_get_json(QStringLiteral("https://example.org/v.json"), 12, h.options));
        const QString a = QStringLiteral("https://example.org/v.json"), b = QStringLiteral("https://www.example.org/v.json");
        // For each URL, two attempts use the proxy settings and two bypass them, before the other
        // URL gets its turn.
        const std::vector<std::pair<QString, bool>> expected = {{a, false}, {a, false}, {a, true}, {a, true},
                                                                {b, false}, {b, false}, {b, true}, {b, true}};
        QCOMPARE(h.transport->sent.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(h.transport->sent[i].url, expected[i].first);
            QCOMPARE(h.transport->sent[i].bypass_proxy, expected[i].second);
        }
        // Eight failures give eight pauses of 350 ms, so the last attempt is followed by one too.
        QCOMPARE(h.pauses, std::vector<int>(8, 350));
        // The queue has shrunk to the "last" reply by now, so every attempt of this second call
        // gets it and its text must reach the exception.
        try {
            _http_get_json(QStringLiteral("https://example.org/v.json"), 12, h.options);
        } catch (const HttpError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("last"));
        }
    }

    void get_reply_bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("result");  // dumped JSON, or "retry"
        QTest::newRow("object") << QByteArray(R"({"entries":[]})") << QByteArray(R"({"entries":[]})");
        // An empty body, or valid JSON that is not an object, becomes an empty object at once.
        // Only text that does not parse, like the HTML row, is worth another attempt.
        QTest::newRow("empty") << QByteArray() << QByteArray("{}");
        QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("{}");
        QTest::newRow("null") << QByteArray("null") << QByteArray("{}");
        QTest::newRow("html") << QByteArray("<html></html>") << QByteArray("retry");
        // The two bytes that cannot be UTF-8 are removed before parsing, so the text between the
        // quotes closes up to "xy".
        QTest::newRow("invalid utf-8 dropped") << QByteArray("{\"a\":\"x\xff\xfey\"}") << QByteArray(R"({"a":"xy"})");
    }
    void get_reply_bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, result);
        // The second reply has different content, so the result shows which of the two was used.
        Harness h({status_reply(200, body), status_reply(200, "{\"second\":1}")});
        const Json value = _http_get_json(QStringLiteral("https://example.org/"), 12, h.options);
        if (result == "retry") {
            QCOMPARE(h.transport->sent.size(), std::size_t(2));
            QCOMPARE(value.dump(), std::string(R"({"second":1})"));
        } else {
            QCOMPARE(h.transport->sent.size(), std::size_t(1));
            QCOMPARE(QByteArray::fromStdString(value.dump()), result);
            QVERIFY(h.pauses.empty());
        }
        for (const auto &[name, value2] : h.transport->headers)
            if (name == "User-Agent")
                QCOMPARE(value2, QByteArray("Tidyfold/") + APP_VERSION_BYTES());
    }

    void get_retries_http_errors_on_every_attempt()
    {
        // One scripted 404 repeats, which shows that an HTTP error does not end a GET early.
        Harness h({status_reply(404)});
        QVERIFY_THROWS_EXCEPTION(HttpError, _http_get_json(QStringLiteral("https://example.org/"), 12, h.options));
        QCOMPARE(h.transport->sent.size(), std::size_t(8));
    }

    void post_replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("object") << 200 << QByteArray(R"({"ok":true})") << QByteArray(R"({"ok":true})");
        // A success status with a non-object body turns into a failure that carries the raw text
        // as its message.
        QTest::newRow("array") << 200 << QByteArray("[1]")
                               << QByteArray(R"({"ok":false,"error":"invalid_response","message":"[1]"})");
        QTest::newRow("empty 200") << 200 << QByteArray() << QByteArray("{}");
        // For an error status, missing fields are filled in: "ok" as false and "error" as "http_"
        // plus the status. Fields the server did send are kept, as the next two rows show, even an
        // "ok" of true.
        QTest::newRow("400 empty") << 400 << QByteArray() << QByteArray(R"({"ok":false,"error":"http_400"})");
        QTest::newRow("400 full") << 400 << QByteArray(R"({"ok":false,"error":"bad","message":"m"})")
                                  << QByteArray(R"({"ok":false,"error":"bad","message":"m"})");
        QTest::newRow("400 ok true") << 400 << QByteArray(R"({"ok":true})")
                                     << QByteArray(R"({"ok":true,"error":"http_400"})");
        // A body that is not JSON is dropped under an error status. The server has answered, so
        // the message must not go out again.
        QTest::newRow("503 is not sent again") << 503 << QByteArray("oops")
                                               << QByteArray(R"({"ok":false,"error":"http_503"})");
    }
    void post_replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, result);
        Harness h({status_reply(status, body)});
        const Json payload = {{"subject", "Hi"}, {"message", "Ünïcode"}};
        const Json value = _http_post_json(QStringLiteral("https://example.org/api"), payload, 20, h.options);
        QCOMPARE(QByteArray::fromStdString(value.dump()), result);
        QCOMPARE(h.transport->sent.size(), std::size_t(1));
        QVERIFY(h.pauses.empty());
        // Parsing the posted bytes back proves that the non-ASCII letters survive the encoding.
        QVERIFY(Json::parse(h.transport->bodies[0].toStdString()) == payload);
    }

    void post_retries_only_before_the_message_went_out()
    {
        // Unreachable first host, then a reply: the same bytes each time.
        Harness before({no_connection(), no_connection(), no_connection(), no_connection(), status_reply(200, "{}")});
        _http_post_json(QStringLiteral("https://example.org/api"), Json{{"a", 1}}, 20, before.options);
        QCOMPARE(before.transport->sent.size(), std::size_t(5));
        QCOMPARE(before.transport->sent[4].url, QStringLiteral("https://www.example.org/api"));
        for (const QByteArray &b : before.transport->bodies)
            QCOMPARE(b, before.transport->bodies[0]);

        // A time-out after the body was written ends the call: never a second copy.
        HttpReply lost = no_connection("Operation timed out");
        lost.request_written = true;
        // The second reply would succeed, so a wrong retry would show up as a normal return
        // instead of the exception.
        Harness after({lost, status_reply(200, "{}")});
        QVERIFY_THROWS_EXCEPTION(HttpMaybeSentError, _http_post_json(QStringLiteral("https://example.org/api"),
                                                                     Json{{"a", 1}}, 20, after.options));
        QCOMPARE(after.transport->sent.size(), std::size_t(1));
    }

private:
    static QByteArray APP_VERSION_BYTES() { return APP_VERSION.toUtf8(); }
};

TIDYFOLD_TEST_CLASS(HttpJsonClientTest);
#include "test_http_json_client.moc"
