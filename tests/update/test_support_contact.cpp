// The support message: the body that is posted, and what each reply or
// failure becomes for the user.
#include "support/test_main.h"
#include "support/temp_home.h"
#include "app/constants.h"
#include "app/settings.h"
#include "update/support_contact.h"

#include <QTest>
#include <QUuid>

using namespace tidyfold;

namespace {

// The .example ending is reserved, so this address belongs to no real server.
const QString URL = QStringLiteral("https://support.example/Tidyfold/api/support-contact.php");

// Gives the same reply to every request and keeps each body, so the number of bodies is the number
// of attempts.
class OneReply : public HttpTransport {
public:
    explicit OneReply(HttpReply reply) : m_reply(std::move(reply)) {}
    HttpReply send(const HttpRequest &request) override
    {
        bodies << request.body;
        return m_reply;
    }
    QList<QByteArray> bodies;

private:
    HttpReply m_reply;
};

}  // namespace

// Runs _send_support_via_api() through the real JSON client with only the transport replaced. The
// expected texts therefore cover both layers: what the client makes of a reply, and what the user
// is then told.
class SupportContactTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replies_data()
    {
        // A positive value is an HTTP status. 0 means the connection failed before anything went
        // out, and -1 that it failed after the request was written.
        QTest::addColumn<int>("status");  // 0: no reply at all
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("info");
        QTest::newRow("ok true") << 200 << QByteArray(R"({"ok": true})") << true
                                 << "Your message was sent successfully.";
        // The server's own message replaces the standard text, without its surrounding spaces.
        QTest::newRow("ok true with a message") << 200 << QByteArray(R"({"ok": true, "message": "  Thanks!  "})")
                                                << true << "Thanks!";
        // A non-empty text must not pass for true, whatever it says; the next row holds "true" to
        // the same rule. An error code without wording of its own is shown as it came.
        QTest::newRow("ok as the text false") << 200 << QByteArray(R"({"ok": "false", "error": "queue_full"})")
                                              << false << "Could not send message.\n\nError: queue_full";
        QTest::newRow("ok as the text true") << 200 << QByteArray(R"({"ok": "true"})") << false
                                             << "Could not send message right now. Please try again shortly.";
        // Numbers do count by value: 1 is a success and 0 a failure.
        QTest::newRow("ok as the number 1") << 200 << QByteArray(R"({"ok": 1})") << true
                                            << "Your message was sent successfully.";
        QTest::newRow("ok as the number 0") << 200 << QByteArray(R"({"ok": 0})") << false
                                            << "Could not send message right now. Please try again shortly.";
        // The message wins over the wording that invalid_email would otherwise get, and its markup
        // is passed on unchanged.
        QTest::newRow("server message first") << 200
                                              << QByteArray(R"({"ok": false, "error": "invalid_email", "message": "No <b>such</b> mailbox"})")
                                              << false << "No <b>such</b> mailbox";
        QTest::newRow("empty object") << 200 << QByteArray("{}") << false
                                      << "Could not send message right now. Please try again shortly.";
        QTest::newRow("missing fields") << 200 << QByteArray(R"({"ok": false, "error": "missing_fields"})") << false
                                        << "Could not send message because required fields were missing.";
        // The spaces around the code are dropped before it is looked up.
        QTest::newRow("invalid email") << 200 << QByteArray(R"({"ok": false, "error": " invalid_email "})") << false
                                       << "Could not send message because your email ID is invalid.";
        // The page is not JSON, so the client reports only http_503, and a 5xx status gets the
        // general server text. The next row shows that a message from the server still comes
        // first.
        QTest::newRow("server error") << 503 << QByteArray("<html>busy</html>") << false
                                      << "Support server error. Please try again in a minute.";
        QTest::newRow("server error with its own words") << 500
                                                         << QByteArray(R"({"error": "db", "message": "Down for maintenance"})")
                                                         << false << "Down for maintenance";
        QTest::newRow("not found") << 404 << QByteArray("nope") << false << "Could not send message.\n\nError: http_404";
        // The client wraps a non-object reply as a failure with the raw text as its message, and
        // that text reaches the user.
        QTest::newRow("array reply") << 200 << QByteArray("[1, 2]") << false << "[1, 2]";
        QTest::newRow("no connection") << 0 << QByteArray() << false << "Could not send message.\n\nConnection refused";
        // Here the user must not be told that sending failed, because trying again could deliver
        // the message twice.
        QTest::newRow("sent, then the connection dropped")
            << -1 << QByteArray() << false
            << "Your message may have been sent, but the support server did not confirm it. Please wait for a reply "
               "before sending it again.";
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, info);
        HttpReply reply;
        if (status > 0) {
            reply.status = status;
            reply.body = body;
            reply.request_written = true;
        } else {
            reply.error = QStringLiteral("Connection refused");
            // The same error text serves both failure rows; only this flag tells them apart.
            reply.request_written = status < 0;
        }
        auto transport = std::make_shared<OneReply>(reply);
        HttpClientOptions options;
        options.transport = transport;
        // The row without a connection goes through the client's retries, which would otherwise
        // really wait between attempts.
        options.pause = [](std::chrono::milliseconds) {};
        const auto [sent, text] = _send_support_via_api(" me@example.org ", "  Hi ", "Line 1\nLine 2\n\n", "dev-1",
                                                        URL, options);
        QCOMPARE(sent, ok);
        QCOMPARE(text, info);
        QVERIFY(!transport->bodies.isEmpty());
        // Only a request that never went out may be repeated, so every other row must show exactly
        // one body.
        if (status != 0)
            QCOMPARE(transport->bodies.size(), 1);
    }

    void request_body()
    {
        auto transport = std::make_shared<OneReply>([] {
            HttpReply r;
            r.status = 200;
            r.body = R"({"ok": true})";
            return r;
        }());
        HttpClientOptions options;
        options.transport = transport;
        QVERIFY(_send_support_via_api(" me@example.org ", "   ", "Line 1\nLine 2\n\n", "", URL, options).first);
        QCOMPARE(transport->bodies.size(), 1);
        const Json sent = Json::parse(transport->bodies.first().toStdString());
        // The address and subject are trimmed, and a blank subject is still sent as an empty
        // field. The message loses its trailing line breaks but keeps the one inside.
        const Json expected{{"sender_email", "me@example.org"}, {"subject", ""}, {"message", "Line 1\nLine 2"},
                            {"device_id", ""},  {"app_version", APP_VERSION.toStdString()},
                            {"app_id", APP_ID.toStdString()}};
        // Json keeps fields in the order they were added, so comparing the dumped text checks
        // their order as well.
        QCOMPARE(QString::fromStdString(sent.dump()), QString::fromStdString(expected.dump()));

        // Without an endpoint nothing is sent.
        const auto missing = _send_support_via_api("me@example.org", "s", "m", "d", "  ", options);
        QCOMPARE(missing.first, false);
        QCOMPARE(missing.second, QStringLiteral("Could not send message.\n\nError: support_contact_url_missing"));
        // Still the one body from the first call: an address of spaces counts as missing and stops
        // before the transport.
        QCOMPARE(transport->bodies.size(), 1);
    }

    void device_id()
    {
        testing::TempHome home;
        SettingsStore settings;
        const QString first = support_device_id(settings);
        QVERIFY(!QUuid::fromString(first).isNull());
        QCOMPARE(support_device_id(settings), first);
        // A second store knows only what was saved. Nothing here saves explicitly, so
        // support_device_id() must have stored the new ID itself.
        SettingsStore reread;
        reread._load_settings();
        QCOMPARE(support_device_id(reread), first);
    }
};

TIDYFOLD_TEST_CLASS(SupportContactTest);
#include "test_support_contact.moc"
