// The update check's rules: the version order, the installer address rule, the
// validation of manifest entries and the check's result over a fake transport.
#include "support/test_main.h"
#include "update/update_manifest.h"

#include <QTest>

using namespace tidyfold;

namespace {

const QString HOST = QStringLiteral("updates.example");
// Hosts are matched whole: www is accepted because it is listed, while cdn.updates.example is
// refused further down.
const QSet<QString> HOSTS = {HOST, QStringLiteral("www.") + HOST};

Json entry(const QString &version, const QString &url = {}, const QString &name = {},
           const QString &sha = QString(64, QLatin1Char('a')))
{
    const QString asset = name.isEmpty() ? update_expected_asset_name(version) : name;
    return Json{{"version", version.toStdString()},
                {"asset_url", (url.isEmpty() ? "https://" + HOST + "/dl/" + asset : url).toStdString()},
                {"asset_name", asset.toStdString()},
                {"sha256", sha.toStdString()},
                {"notes", "  Faster.  "}};
}

// Gives the same successful answer to whatever is asked, without any network, so the result
// depends on the manifest text alone.
class ManifestTransport : public HttpTransport {
public:
    explicit ManifestTransport(QByteArray body) : m_body(std::move(body)) {}
    HttpReply send(const HttpRequest &) override
    {
        HttpReply r;
        r.status = 200;
        r.body = m_body;
        return r;
    }

private:
    QByteArray m_body;
};

}  // namespace

class UpdateManifestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void version_order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("patch") << "1.0.24" << "1.0.25" << -1;
        // The second number decides, 0 against 1, before the length of the version plays a part.
        QTest::newRow("minor beats patch") << "1.0.25" << "1.1" << -1;
        // As text "3" would sort after "24"; as numbers 3 is below 24.
        QTest::newRow("numeric, not text") << "1.0.3" << "1.0.24" << -1;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        // Extra numbers count even when they are zero, so these two versions are not equal.
        QTest::newRow("longer is greater") << "1.0.24.0" << "1.0.24" << 1;
        QTest::newRow("no digits is zero") << "beta" << "0" << 0;
        // Both second numbers exceed the 20 digits of the largest unsigned 64-bit value and differ
        // in the last digit only. A conversion that stops at a maximum would call them equal.
        QTest::newRow("beyond 64 bits") << "1.99999999999999999999999" << "1.99999999999999999999998" << 1;
    }
    void version_order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(_compare_update_versions(a, b), order);
        // Swapping the sides must turn the sign round, and equal versions stay at 0.
        QCOMPARE(_compare_update_versions(b, a), -order);
    }

    void asset_address_rule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // Must be the same name that asset_address_rule passes as the expected one.
        const QString name = QStringLiteral("tidyfold_1.1_amd64.deb");
        QTest::newRow("plain") << "https://updates.example/d/" + name << true;
        QTest::newRow("www host") << "https://www.updates.example/" + name << true;
        QTest::newRow("port, query, fragment") << "https://updates.example:8443/" + name + "?x=1#y" << true;
        // Case is ignored in the scheme and host, but not in the file name, as a later row shows.
        QTest::newRow("capital scheme and host") << "HTTPS://UPDATES.EXAMPLE/" + name << true;
        // %5F is an underscore, so the name has to be compared after decoding.
        QTest::newRow("percent-escaped name") << "https://updates.example/tidyfold%5F1.1_amd64.deb" << true;
        QTest::newRow("path parameter") << "https://updates.example/" + name + ";v=1" << true;
        QTest::newRow("http") << "http://updates.example/" + name << false;
        QTest::newRow("other host") << "https://evil.example/" + name << false;
        QTest::newRow("extra label") << "https://cdn.updates.example/" + name << false;
        // The host itself is allowed here; the user name before it is reason enough to refuse.
        QTest::newRow("user name") << "https://me@updates.example/" + name << false;
        QTest::newRow("other name") << "https://updates.example/tidyfold_1.2_amd64.deb" << false;
        QTest::newRow("name in other case") << "https://updates.example/Tidyfold_1.1_amd64.deb" << false;
        QTest::newRow("empty") << "" << false;
    }
    void asset_address_rule()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(_is_allowed_update_asset_url(url, QStringLiteral("tidyfold_1.1_amd64.deb"), HOSTS), allowed);
    }

    void entries_are_validated_data()
    {
        QTest::addColumn<QVariant>("value");  // the entry's JSON text
        QTest::addColumn<bool>("valid");
        auto v = [](const Json &j) { return QVariant(QString::fromStdString(j.dump())); };
        QTest::newRow("valid") << v(entry("1.1")) << true;
        // Address and name are given explicitly, because entry() would otherwise build them from
        // the version with its spaces still in place.
        QTest::newRow("version with spaces") << v(entry(" 1.0.25 ", "https://updates.example/tidyfold_1.0.25_amd64.deb",
                                                        "tidyfold_1.0.25_amd64.deb")) << true;
        // One number is too few for a version and, in the next row, five are too many.
        QTest::newRow("one number") << v(entry("2")) << false;
        QTest::newRow("five numbers") << v(entry("1.2.3.4.5")) << false;
        QTest::newRow("leading letter") << v(entry("v1.2")) << false;
        QTest::newRow("suffix") << v(entry("1.2-beta")) << false;
        QTest::newRow("two dots") << v(entry("1..2")) << false;
        QTest::newRow("white space only") << v(entry("   ")) << false;
        // entry() builds the address from this name as well, so the two agree with each other and
        // only the capital letter is wrong.
        QTest::newRow("name in other case") << v(entry("1.1", {}, "Tidyfold_1.1_amd64.deb")) << false;
        // Scheme and host pass, but the file belongs to version 1.0 while the entry claims 1.1.
        QTest::newRow("address of another file") << v(entry("1.1", "https://updates.example/tidyfold_1.0_amd64.deb"))
                                                 << false;
        QTest::newRow("digest 63") << v(entry("1.1", {}, {}, QString(63, QLatin1Char('a')))) << false;
        QTest::newRow("digest 65") << v(entry("1.1", {}, {}, QString(65, QLatin1Char('a')))) << false;
        // 63 letters and the "g" make the right length of 64, so only the character can be the
        // cause.
        QTest::newRow("digest not hex") << v(entry("1.1", {}, {}, QString(63, QLatin1Char('a')) + "g")) << false;
        QTest::newRow("not an object") << v(Json::array({1})) << false;
    }
    void entries_are_validated()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        const auto out = _normalize_update_manifest_entry(Json::parse(value.toString().toStdString()),
                                                          QStringLiteral("1.0.24"), HOSTS);
        QCOMPARE(out.has_value(), valid);
        if (out) {
            // The digest went in as small letters and comes out in capitals.
            QCOMPARE((*out)["sha256"].get<std::string>(), std::string(64, 'A'));
            QCOMPARE((*out)["notes"].get<std::string>(), std::string("Faster."));
            QVERIFY((*out)["update_available"].get<bool>());
            // The key order is kept as written; sorted by name, asset_name would come first.
            QCOMPARE(out->begin().key(), std::string("version"));
        }
    }

    void check_sorts_and_flags_entries_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("outcome");
        // The string is dropped without spoiling the rest. 1.2 and 1.02 compare equal, so they
        // must stay in manifest order, ahead of 1.0.24.
        Json both = {{"entries", Json::array({entry("1.0.24"), Json("junk"), entry("1.2"), entry("1.02")})}};
        Json same = {{"entries", Json::array({entry("1.0.24")})}};
        QTest::newRow("newest first, equal keys in manifest order")
            << QByteArray::fromStdString(both.dump()) << "true:1.2,1.02,1.0.24";
        // Finding nothing newer is no error: the entry is still listed and only the flag is false.
        QTest::newRow("only the running version") << QByteArray::fromStdString(same.dump()) << "false:1.0.24";
        // A well-formed but empty list gets the same error as a manifest of the wrong shape.
        QTest::newRow("empty list") << QByteArray(R"({"entries":[]})") << "error:invalid_update_manifest";
        QTest::newRow("top-level list") << QByteArray("[]") << "error:invalid_update_manifest";
        QTest::newRow("no entries key") << QByteArray("{}") << "error:invalid_update_manifest";
    }
    void check_sorts_and_flags_entries()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, outcome);
        HttpClientOptions options;
        options.transport = std::make_shared<ManifestTransport>(manifest);
        options.pause = [](std::chrono::milliseconds) {};
        const Json result = check_for_updates(QStringLiteral("1.0.24"), "https://" + HOST + "/Tidyfold/version.json",
                                              12, options, HOSTS);
        // Flag and version order, or the error code, are folded into one string, so that a single
        // column can describe either outcome.
        QString got;
        if (result.contains("error")) {
            got = "error:" + QString::fromStdString(result["error"].get<std::string>());
            // An error result carries the flag too, so a caller may read it without checking for
            // the error first.
            QCOMPARE(result["update_available"].get<bool>(), false);
        } else {
            QStringList versions;
            for (const Json &e : result["entries"])
                versions << QString::fromStdString(e["version"].get<std::string>());
            got = QString::fromLatin1(result["update_available"].get<bool>() ? "true:" : "false:") + versions.join(',');
        }
        QCOMPARE(got, outcome);
    }
};

TIDYFOLD_TEST_CLASS(UpdateManifestTest);
#include "test_update_manifest.moc"
