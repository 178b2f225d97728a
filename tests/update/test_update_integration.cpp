// The whole road against a local HTTPS server with a test authority: the
// manifest names a newer package, it is downloaded through a redirect,
// verified against its signature and handed to the updater, which runs a fake
// installer; a support message reaches the server once. Also the refused
// redirects, the second attempt without the proxy, and the TLS floor.
#include "support/test_main.h"
#include "support/temp_home.h"
#include "app/constants.h"
#include "local_https_server.h"
#include "test_pki.h"
#include "update/support_contact.h"
#include "update/update_download.h"
#include "update/update_manifest.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Has to compare higher than APP_VERSION, because the first test expects update_available for it.
// The package name is built from it too.
const QString VERSION = QStringLiteral("9.0.0");
// Addresses only: no test asks the name service.
const QSet<QString> HOSTS = {QStringLiteral("127.0.0.1")};

QString sha_hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A proxy that takes each connection and hangs up at once, counting them.
class RefusingProxy {
public:
    RefusingProxy()
    {
        // Close-on-exec keeps the descriptor out of child processes the test program starts.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so sin_port is 0 and bind picks a free port; getsockname then reads
        // back the one it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // On failure port stays 0 and no thread starts. The test checks port, and the destructor
        // copes because the thread is not joinable.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        // The thread works on this object's own members, so the object must stay where it is until
        // the destructor has joined it.
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0 || m_stop)
                    break;
                ++connections;
                ::close(client);
            }
        });
    }
    // The order matters: shutdown wakes the blocked accept, the join waits for the loop to end,
    // and only then is the descriptor closed. Closing it first could let its number be reused
    // while the thread still calls accept on it.
    ~RefusingProxy()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    quint16 port = 0;
    // Atomic because the accept thread counts while the test thread reads.
    std::atomic<int> connections{0};

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Writes a shell script that its owner may run. False means that either the writing or the change
// of permissions failed.
bool write_program(const QString &path, const QByteArray &body)
{
    return write_file(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

// initTestCase prepares the authority, the signed package and the server's answers once, and the
// test slots then share them. Tests that need a server with a fresh log or another behaviour start
// their own.
class UpdateIntegrationTest : public QObject {
    Q_OBJECT
    TestPki m_pki;
    // Its request log grows over the whole run, so a test notes the size beforehand and looks only
    // at what came after.
    LocalHttpsServer m_server;
    // Set as the last step of initTestCase, so any early return leaves it false and the tests skip
    // with m_why as the reason.
    bool m_ready = false;
    QString m_why;
    // 15 bytes repeated 20000 times make 300000 bytes. The same bytes are signed, hashed and
    // served, which is why digest and signature agree.
    QByteArray m_package = QByteArray("debian package ").repeated(20000);

    // The replaced pause returns at once, so waits the client makes through it cost the tests no
    // time.
    HttpClientOptions quick() const
    {
        HttpClientOptions o;
        o.pause = [](std::chrono::milliseconds) {};
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Cleared before the first request, so that a proxy configured where the tests run cannot
        // take part in them.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        if (!m_pki.make(update_expected_publisher(), {})) {
            m_why = m_pki.error();
            return;
        }
        if (!m_server.start(m_pki.server_cert(), m_pki.server_key())) {
            m_why = QStringLiteral("the local server cannot listen");
            return;
        }
        // The test authority stands in for the system's roots, for TLS and for the signature.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities instead of replacing them. It must become the default
        // before a client is created, since Qt copies the default configuration at that point.
        tls.addCaCertificates(m_pki.ca_file());
        QSslConfiguration::setDefaultConfiguration(tls);
        // OpenSSL takes its default certificate file from this variable, which also covers code
        // that does not go through Qt's configuration.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_pki.ca_file()));

        const QString name = update_expected_asset_name(VERSION);
        QTemporaryDir tmp;
        QVERIFY(write_file(tmp.filePath(name), m_package));
        const QByteArray signature = m_pki.sign(tmp.filePath(name), "good");
        QVERIFY(!signature.isEmpty());
        // The entry names the /dl/ address, which only redirects, so the download has to follow
        // one hop to reach the package.
        const Json manifest = Json{{"entries", Json::array({Json{{"version", VERSION.toStdString()},
                                                {"asset_url", m_server.url("/dl/" + name).toStdString()},
                                                {"asset_name", name.toStdString()},
                                                {"sha256", sha_hex(m_package).toStdString()},
                                                {"notes", "Faster"}}})}};
        m_server.serve("/Tidyfold/version.json", {200, QByteArray::fromStdString(manifest.dump()), {}});
        m_server.serve(("/dl/" + name).toUtf8(), {302, {}, m_server.url("/files/" + name)});
        m_server.serve(("/files/" + name).toUtf8(), {200, m_package, {}});
        // The signature sits at the manifest's address plus .p7s, not beside the redirect's
        // target; nothing is registered under /files/ for it.
        m_server.serve(("/dl/" + name + ".p7s").toUtf8(), {200, signature, {}});
        m_server.serve("/redirect/other-name/" + name.toUtf8(), {302, {}, m_server.url("/files/other.deb")});
        // Holds the genuine package, so a refusal of this redirect cannot come from a wrong
        // digest; only the file name differs.
        m_server.serve("/files/other.deb", {200, m_package, {}});
        // Host, port and file name all stay right here, and the scheme alone changes.
        m_server.serve("/redirect/plain-http/" + name.toUtf8(),
                       {302, {}, QStringLiteral("http://127.0.0.1:%1/files/%2").arg(m_server.port()).arg(name)});
        m_server.serve("/Tidyfold/api/support-contact.php", {200, R"({"ok": true})", {}});
        m_ready = true;
    }

    void found_downloaded_verified_and_handed_over()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        TempHome home;
        const Json result = check_for_updates(APP_VERSION, m_server.url("/Tidyfold/version.json"), 5, quick(), HOSTS);
        QVERIFY2(!result.contains("error"), result.dump().c_str());
        QCOMPARE(result["entries"].size(), std::size_t(1));
        const Json entry = result["entries"][0];
        QVERIFY(entry["update_available"].get<bool>());

        const QString dest = QDir(update_private_folder()).filePath(update_expected_asset_name(VERSION));
        UpdateDownloadOptions options;
        options.allowed_hosts = HOSTS;
        QString failure;
        options.failure = &failure;
        // Taken after the update check, so the manifest request is not counted among the three of
        // the download.
        const qsizetype before = m_server.requests().size();
        QVERIFY2(download_update(QString::fromStdString(entry["asset_url"]), QString::fromStdString(entry["asset_name"]),
                                 QString::fromStdString(entry["sha256"]), dest, 10, options),
                 qPrintable(QStringLiteral("the download failed: ") + failure));
        // _sha256_file_hex gives capital letters while sha_hex gives small ones, hence the
        // conversion.
        QCOMPARE(_sha256_file_hex(dest), sha_hex(m_package).toUpper());
        // Every request of the download (the redirect, the package, its
        // signature) carries its three headers in this order, as sent.
        const QList<SeenRequest> seen = m_server.requests().mid(before);
        QCOMPARE(seen.size(), 3);
        for (const SeenRequest &fetched : seen) {
            // Headers that the network library adds by itself are left out. The others keep the
            // order they were sent in, so a missing, doubled or moved one fails the comparison.
            QList<QByteArray> ours;
            for (const QByteArray &name : fetched.header_names)
                if (name == "accept" || name == "user-agent" || name == "cache-control")
                    ours << name;
            QVERIFY2(ours == (QList<QByteArray>{"accept", "user-agent", "cache-control"}),
                     fetched.header_names.join(", ").constData());
            QCOMPARE(fetched.headers.value("user-agent"), ("Tidyfold/" + APP_VERSION).toUtf8());
            QCOMPARE(fetched.headers.value("cache-control"), QByteArray("no-cache"));
        }

        QTemporaryDir tmp;
        const QString record = tmp.filePath("installed");
        const QString installer = tmp.filePath("installer");
        const QString relaunch = tmp.filePath("relaunch");
        // The fake installer records the digest of the file it was given as its first argument,
        // which shows that the package itself arrived there.
        QVERIFY(write_program(installer, "sha256sum \"$1\" > " + QFile::encodeName(record) + "\n"));
        QVERIFY(write_program(relaunch, "touch " + QFile::encodeName(record) + ".relaunched\n"));
        UpdaterOptions updater;
        updater.install_command = installer + " ./FILE";
        QVERIFY(run_updater(dest, QString::fromStdString(entry["sha256"]), 0, relaunch, updater));
        // The relaunched program may still be starting when run_updater returns, so its marker is
        // polled for up to 15 seconds before the installer's record is read.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record + ".relaunched"), 15000);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // sha256sum prints the digest in small letters followed by the file name, so only the
        // start is compared.
        QVERIFY(f.readAll().startsWith(sha_hex(m_package).toUtf8()));
        QTRY_VERIFY(!QFileInfo::exists(dest));
    }

    void refused_redirects_data()
    {
        // The test appends the expected package name to each path, so the first address has the
        // right name and it is the redirect's target that differs.
        QTest::addColumn<QString>("path");
        QTest::newRow("to another file name") << "/redirect/other-name/";
        QTest::newRow("to plain http") << "/redirect/plain-http/";
    }
    void refused_redirects()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        QFETCH(QString, path);
        QTemporaryDir tmp;
        const QString name = update_expected_asset_name(VERSION);
        // The folder "private" does not exist yet, and no package may be found in it after the
        // refusal.
        const QString dest = tmp.filePath("private/" + name);
        UpdateDownloadOptions options;
        options.allowed_hosts = HOSTS;
        QVERIFY(!download_update(m_server.url(path + name), name, sha_hex(m_package), dest, 10, options));
        QVERIFY(!QFileInfo::exists(dest));
    }

    void support_message_sent_once()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        const qsizetype before = m_server.requests().size();
        const auto [ok, info] = _send_support_via_api("me@example.org", "Hello", "It works", "dev-1",
                                                      m_server.url("/Tidyfold/api/support-contact.php"), quick());
        QVERIFY2(ok, qPrintable(info));
        const QList<SeenRequest> seen = m_server.requests().mid(before);
        // Counts every request since the message was sent, so a repeated one would show up here.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].method, QByteArray("POST"));
        const Json body = Json::parse(seen[0].body.toStdString());
        QCOMPARE(QString::fromStdString(body["sender_email"]), QStringLiteral("me@example.org"));
        QCOMPARE(QString::fromStdString(body["app_version"]), APP_VERSION);
    }

    // A server that drops the connection once it has read the message would
    // make Qt Network send it again; it must arrive once, and the user must not
    // be invited to send it a second time.
    void support_message_not_repeated_when_the_connection_drops_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("https") << true;
        QTest::newRow("http") << false;
    }
    void support_message_not_repeated_when_the_connection_drops()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        QFETCH(bool, tls);
        // A server for each row starts with an empty log and keeps the dropped connection away
        // from the shared one.
        LocalHttpsServer server;
        QVERIFY(tls ? server.start(m_pki.server_cert(), m_pki.server_key()) : server.start_plain());
        server.serve("/Tidyfold/api/support-contact.php", {200, {}, {}, true});
        const auto [ok, info] = _send_support_via_api("me@example.org", "Hello", "Once only", "dev-1",
                                                      server.url("/Tidyfold/api/support-contact.php"), quick());
        // The message did arrive, but without an answer the client cannot know that, so it reports
        // failure with a cautious text.
        QVERIFY(!ok);
        QVERIFY2(info.startsWith("Your message may have been sent"), qPrintable(info));
        QTest::qWait(300);  // a copy sent again would arrive meanwhile
        const QList<SeenRequest> seen = server.requests();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(QString::fromStdString(Json::parse(seen[0].body.toStdString())["message"]), QStringLiteral("Once only"));
    }

    // The system's proxy settings never proxy a loopback address, so the client
    // is handed the proxy: both tries through it fail, the direct one reaches
    // the server.
    void proxy_then_direct()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        LocalHttpsServer server;
        QVERIFY(server.start(m_pki.server_cert(), m_pki.server_key()));
        server.serve("/Tidyfold/version.json", {200, R"({"entries": []})", {}});
        RefusingProxy proxy;
        QVERIFY(proxy.port);
        HttpClientOptions options = quick();
        options.transport = qt_http_transport(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port));
        Json manifest;
        try {
            manifest = _http_get_json(server.url("/Tidyfold/version.json"), 5, options);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QString::fromUtf8(e.what()) + " proxy connections: " + QString::number(proxy.connections)));
        }
        QVERIFY(manifest.is_object());
        // One connection for each of the two tries is the least expected; further ones within a
        // try are tolerated.
        QVERIFY(proxy.connections >= 2);
        // The proxy forwards nothing, so this single request must have come directly.
        QCOMPARE(server.requests().size(), 1);
    }

    void tls_below_1_2_refused()
    {
        if (!m_ready)
            QSKIP(qPrintable(m_why));
        // Borrows a free port from the system and releases it again for openssl, which needs the
        // number on its command line.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess old_server;
        old_server.setWorkingDirectory(m_pki.dir());
        // The server offers TLS 1.1 alone. Security level 0 is needed because newer OpenSSL
        // releases refuse that version at their default level, and the handshake would then fail
        // on the server's side.
        old_server.start("openssl", {"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                                     m_pki.server_cert(), "-key", m_pki.server_key(), "-tls1_1", "-cipher",
                                     "DEFAULT:@SECLEVEL=0", "-www", "-quiet"});
        QVERIFY(old_server.waitForStarted());
        // A started process need not be listening yet, so connections are tried for up to 5
        // seconds. The lambda is called in place because the macro evaluates its expression anew
        // on each round.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                return s.waitForConnected(200);
            }(),
            5000);
        // The result is kept until the server has been stopped, since a failing QVERIFY returns
        // from the test at once.
        bool failed = false;
        try {
            _http_get_json(QStringLiteral("https://127.0.0.1:%1/").arg(port), 5, quick());
        } catch (const HttpError &) {
            failed = true;
        }
        old_server.kill();
        old_server.waitForFinished();
        QVERIFY(failed);
    }
};

TIDYFOLD_TEST_CLASS(UpdateIntegrationTest);
#include "test_update_integration.moc"
