// The package download: which addresses and digests are refused before any
// traffic, what each fetch outcome leaves at the destination, the private
// file and folder, and the detached signature check against certificates made
// by openssl for the test.
#include "support/test_main.h"
#include "support/temp_home.h"
#include "test_pki.h"
#include "update/update_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <sys/stat.h>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

const QString HOST = QStringLiteral("updates.example");
// Both forms are allowed, so that a redirect between them can be accepted.
const QSet<QString> HOSTS = {HOST, QStringLiteral("www.") + HOST};
const QString ASSET = QStringLiteral("tidyfold_1.2.0_amd64.deb");
const QString URL = QStringLiteral("https://updates.example/dl/tidyfold_1.2.0_amd64.deb");
// 14 bytes repeated 5000 times make 70,000, enough for the fake fetcher to deliver the body in 18
// pieces.
const QByteArray BODY = QByteArray("package bytes ").repeated(5000);

// Upper-case hexadecimal, the form _sha256_file_hex() is compared with below.
QString sha_hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()).toUpper();
}

// Serves scripted answers by URL and follows the fetcher contract: the final
// address is offered to the caller before the body, the body arrives in pieces.
class FakeFetcher : public UpdateFetcher {
public:
    // A test lists one of these for the package URL and one for the same URL with ".p7s" added,
    // where the signature is fetched.
    struct Answer {
        QByteArray body;
        QString final_url;  // empty: the requested URL
        QString error;      // thrown instead of answering
    };
    // The URL is recorded first, so a fetch that fails later still counts. An unknown URL acts
    // like a 404. The caller can stop the transfer twice: by refusing the final address, before it
    // has seen any of the body, or by returning false from the sink for a piece.
    void fetch(const QString &url, double, const std::function<bool(const QString &)> &accept_final_url,
               const std::function<bool(const char *, qsizetype)> &sink) override
    {
        requested << url;
        const auto it = answers.find(url);
        if (it == answers.end())
            throw HttpError("HTTP Error 404");
        const Answer &a = it->second;
        if (!a.error.isEmpty())
            throw HttpError(a.error.toStdString());
        if (!accept_final_url(a.final_url.isEmpty() ? url : a.final_url))
            throw HttpError("update_download_redirect_not_allowed");
        // Pieces hold at most 4096 bytes; for BODY that is 17 full ones and a last one of 368.
        for (qsizetype at = 0; at < a.body.size(); at += 4096)
            if (!sink(a.body.constData() + at, qMin<qsizetype>(4096, a.body.size() - at)))
                throw HttpError("update_download_too_large");
    }
    std::map<QString, Answer> answers;
    QStringList requested;
};

}  // namespace

class UpdateDownloadTest : public QObject {
    Q_OBJECT
    TestPki m_pki;
    bool m_pki_ready = false;

private Q_SLOTS:
    // Qt Test calls this once before the other slots. A failure here is only remembered, so that
    // the signature tests skip while the rest still run.
    void initTestCase() { m_pki_ready = m_pki.make(update_expected_publisher()); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("final_url");
        QTest::addColumn<QString>("fetch_error");
        QTest::addColumn<bool>("signature_ok");
        QTest::addColumn<qint64>("max_bytes");
        // 0 means refused before any traffic, 1 that only the package was requested, and 2 that
        // its signature was requested as well. The signature is fetched only after the package has
        // passed its own checks.
        QTest::addColumn<int>("fetches");
        QTest::addColumn<bool>("kept");

        const QString good = sha_hex(BODY);
        const qint64 cap = UPDATE_DOWNLOAD_MAX_BYTES;
        QTest::newRow("verified") << URL << good << QString() << QString() << true << cap << 2 << true;
        // Letter case in the expected digest makes no difference.
        QTest::newRow("digest in lower case") << URL << good.toLower() << QString() << QString() << true << cap << 2
                                              << true;
        // The path may change in a redirect, but the host must be an allowed one and the file name
        // must stay the same. Two rows further down break one of these conditions each.
        QTest::newRow("redirect to the www host") << URL << good << "https://www.updates.example/x/" + ASSET
                                                  << QString() << true << cap << 2 << true;
        QTest::newRow("digest differs") << URL << sha_hex("other") << QString() << QString() << true << cap << 1
                                        << false;
        QTest::newRow("signature refused") << URL << good << QString() << QString() << false << cap << 2 << false;
        // The cap is 69,999 for a body of 70,000 bytes, so the first 17 pieces fit and only the
        // last one goes over.
        QTest::newRow("larger than the cap") << URL << good << QString() << QString() << true
                                             << qint64(BODY.size() - 1) << 1 << false;
        QTest::newRow("network failure") << URL << good << QString() << "Connection refused" << true << cap << 1
                                         << false;
        // The count is 1 because the redirect target is known only once the request has been made.
        QTest::newRow("redirect to another host") << URL << good << "https://elsewhere.example/dl/" + ASSET
                                                  << QString() << true << cap << 1 << false;
        QTest::newRow("redirect to another name") << URL << good << "https://updates.example/dl/other.deb"
                                                  << QString() << true << cap << 1 << false;
        QTest::newRow("plain http") << "http://updates.example/dl/" + ASSET << good << QString() << QString() << true
                                    << cap << 0 << false;
        QTest::newRow("other host") << "https://evil.example/dl/" + ASSET << good << QString() << QString() << true
                                    << cap << 0 << false;
        // The host is right, but the file name in the URL has to match the expected asset.
        QTest::newRow("other asset name") << "https://updates.example/dl/tidyfold_1.1.0_amd64.deb" << good
                                          << QString() << QString() << true << cap << 0 << false;
        QTest::newRow("digest too short") << URL << good.left(63) << QString() << QString() << true << cap << 0
                                          << false;
        // This one has the right length, so only the check of the characters can refuse it.
        QTest::newRow("digest not hex") << URL << QString(64, u'G') << QString() << QString() << true << cap << 0
                                        << false;
    }
    void outcomes()
    {
        QFETCH(QString, url);
        QFETCH(QString, digest);
        QFETCH(QString, final_url);
        QFETCH(QString, fetch_error);
        QFETCH(bool, signature_ok);
        QFETCH(qint64, max_bytes);
        QFETCH(int, fetches);
        QFETCH(bool, kept);

        QTemporaryDir tmp;
        const QString folder = tmp.filePath("updates/private");
        const QString dest = folder + "/" + ASSET;
        // A file left by an earlier run goes first, whatever happens next.
        QVERIFY(QDir().mkpath(folder));
        // A folder that others may enter is refused, so the mode left by mkpath() must be narrowed
        // first. Otherwise every row would fail for that reason.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(write_file(dest, "stale"));

        auto fetcher = std::make_shared<FakeFetcher>();
        // The answer is stored under the row's own URL, even one that must be refused, so a fetch
        // that should not happen would succeed and show in the count.
        fetcher->answers[url] = {BODY, final_url, fetch_error};
        fetcher->answers[url + ".p7s"] = {"SIGNATURE", {}, {}};
        QByteArray seen_signature;
        UpdateDownloadOptions options;
        options.fetcher = fetcher;
        options.allowed_hosts = HOSTS;
        options.max_bytes = max_bytes;
        // Stands in for the real check. It reads the file by its path, so the whole body must have
        // been written out by the time verification runs, and signature_ok then decides the
        // result.
        options.verify = [&](const QString &path, const QByteArray &signature) {
            seen_signature = signature;
            QFile f(path);
            return f.open(QIODevice::ReadOnly) && f.readAll() == BODY && signature_ok;
        };

        QCOMPARE(download_update(url, ASSET, digest, dest, 5, options), kept);
        QCOMPARE(fetcher->requested.size(), fetches);
        // The stale file existed before the call, so its absence shows that a refusal clears the
        // destination, even when nothing was fetched.
        QCOMPARE(QFileInfo::exists(dest), kept);
        // Two fetches mean that verification was reached, and it must get the signature bytes
        // unchanged.
        if (fetches == 2)
            QCOMPARE(seen_signature, QByteArray("SIGNATURE"));
        if (kept) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(dest).constData(), &st), 0);
            // Only the owner may read or write the finished package.
            QCOMPARE(int(st.st_mode & 0777), 0600);
            QCOMPARE(_sha256_file_hex(dest), sha_hex(BODY));
        }
    }

    // The folder is made private when missing; one that others may enter is refused.
    void download_folder()
    {
        QTemporaryDir tmp;
        auto fetcher = std::make_shared<FakeFetcher>();
        fetcher->answers[URL] = {BODY, {}, {}};
        fetcher->answers[URL + ".p7s"] = {"SIGNATURE", {}, {}};
        UpdateDownloadOptions options;
        options.fetcher = fetcher;
        options.allowed_hosts = HOSTS;
        // Accepts everything, so a refusal in this test cannot come from the signature.
        options.verify = [](const QString &, const QByteArray &) { return true; };

        // None of the three levels exists yet; the folder that will hold the package must end up
        // open to its owner alone.
        const QString fresh = tmp.filePath("a/b/updates");
        QVERIFY(download_update(URL, ASSET, sha_hex(BODY), fresh + "/" + ASSET, 5, options));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        const QString shared = tmp.filePath("shared");
        QVERIFY(QDir().mkpath(shared));
        // Set explicitly, since the mode that mkpath() gives depends on the process's umask. With
        // 0755 others can list and enter the folder, which is enough for a refusal.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
        QVERIFY(!download_update(URL, ASSET, sha_hex(BODY), shared + "/" + ASSET, 5, options));
        QVERIFY(!QFileInfo::exists(shared + "/" + ASSET));

        // A link planted at the destination is not followed and not replaced.
        const QString target = tmp.filePath("target");
        QVERIFY(write_file(target, "mine"));
        // The link sits in the private folder made above, so the folder's mode is not what gets
        // this download refused.
        QVERIFY(QFile::link(target, fresh + "/link.deb"));
        QVERIFY(!download_update(URL, ASSET, sha_hex(BODY), fresh + "/link.deb", 5, options));
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("mine"));
    }

    void signature_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("without_attributes");
        QTest::addColumn<bool>("tamper");
        // When true, no authority file is passed, so the test authority is unknown and even a good
        // signature must fail.
        QTest::addColumn<bool>("system_roots");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("publisher's code-signing certificate") << "good" << false << false << false << true;
        // This certificate's organisation is the publisher's name with " Labs" after it, which a
        // mere search for the name would accept.
        QTest::newRow("organisation only contains the publisher") << "wrong_org" << false << false << false << false;
        QTest::newRow("signer expired") << "expired" << false << false << false << false;
        QTest::newRow("no code-signing use") << "no_eku" << false << false << false << false;
        // Without signed attributes there is no signing time, and the signature is refused
        // although the signer is the good one.
        QTest::newRow("no signing time") << "good" << true << false << false << false;
        QTest::newRow("payload changed after signing") << "good" << false << true << false << false;
        QTest::newRow("authority not trusted by the system") << "good" << false << false << true << false;
    }
    void signature()
    {
        if (!m_pki_ready)
            QSKIP(qPrintable("no test certificates: " + m_pki.error()));
        QFETCH(QString, signer);
        QFETCH(bool, without_attributes);
        QFETCH(bool, tamper);
        QFETCH(bool, system_roots);
        QFETCH(bool, accepted);

        QTemporaryDir tmp;
        const QString payload = tmp.filePath(ASSET);
        QVERIFY(write_file(payload, BODY));
        // The file is signed before it is altered below, so in the tampered row the signature
        // belongs to the earlier content.
        const QByteArray signature = m_pki.sign(payload, signer, without_attributes);
        QVERIFY2(!signature.isEmpty(), qPrintable(m_pki.error()));
        if (tamper)
            QVERIFY(write_file(payload, BODY + "x"));
        // The empty path selects the system's own authorities.
        QCOMPARE(_verify_update_signature(payload, signature, update_expected_publisher(),
                                          system_roots ? QString() : m_pki.ca_file()),
                 accepted);
    }

    void signature_refusals()
    {
        if (!m_pki_ready)
            QSKIP(qPrintable("no test certificates: " + m_pki.error()));
        QTemporaryDir tmp;
        const QString payload = tmp.filePath(ASSET);
        QVERIFY(write_file(payload, BODY));
        const QByteArray signature = m_pki.sign(payload, "good");
        // The organisation is compared exactly, letter case included.
        QVERIFY(!_verify_update_signature(payload, signature, update_expected_publisher().toLower(), m_pki.ca_file()));
        // Each call changes one argument of a check that would otherwise pass: the publisher's
        // letter case, a signature that cannot be parsed, an empty signature, and a payload that
        // does not exist.
        QVERIFY(!_verify_update_signature(payload, "not a signature", update_expected_publisher(), m_pki.ca_file()));
        QVERIFY(!_verify_update_signature(payload, {}, update_expected_publisher(), m_pki.ca_file()));
        QVERIFY(!_verify_update_signature(tmp.filePath("missing.deb"), signature, update_expected_publisher(),
                                          m_pki.ca_file()));
    }

    // Only a regular file may be deleted. A link, a folder, a missing path and an empty path must
    // all be left alone without an error.
    void remove_payload()
    {
        QTemporaryDir tmp;
        const QString file = tmp.filePath("f.deb");
        const QString folder = tmp.filePath("d.deb");
        const QString link = tmp.filePath("l.deb");
        QVERIFY(write_file(file, "x"));
        QVERIFY(QDir().mkdir(folder));
        // The link points at a real file, so the first call has a target it could wrongly follow.
        QVERIFY(QFile::link(file, link));
        _remove_update_payload(link);
        _remove_update_payload(folder);
        _remove_update_payload(tmp.filePath("missing"));
        _remove_update_payload({});
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(folder).isDir());
        // Comes last, so that the link still had its target during the calls above.
        _remove_update_payload(file);
        QVERIFY(!QFileInfo::exists(file));
    }
};

TIDYFOLD_TEST_CLASS(UpdateDownloadTest);
#include "test_update_download.moc"
