/*
 * Finds out whether the vendor's manifest offers a newer version than the current one.
 * check_for_updates fetches the JSON, passes each entry through _normalize_update_manifest_entry,
 * drops those it refuses and returns the rest, newest first, with one flag for the whole. An entry
 * passes only when its version, file name, address and digest fit together. The address test also
 * serves download_update, which applies it again to the address reached after redirects.
 */
#include "update/update_manifest.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace tidyfold {

QString update_vendor_host() { return QStringLiteral(TIDYFOLD_UPDATE_HOST); }

QString update_json_url() { return QStringLiteral("https://") + update_vendor_host() + QStringLiteral("/Tidyfold/version.json"); }

QSet<QString> update_allowed_hosts()
{
    // Lower case, because the set is searched with the address's host in lower case.
    const QString host = update_vendor_host().toLower();
    return {host, QStringLiteral("www.") + host};
}

QString update_expected_asset_name(const QString &version)
{
    return QStringLiteral("tidyfold_") + version.trimmed() + QStringLiteral("_amd64.deb");
}

// Splits at every run of other characters and keeps the numbers as text, so no length can
// overflow: "1.02.10" gives 1, 2, 10. Text without digits gives a single 0, so the result is never
// empty.
std::vector<QString> _update_version_tuple(const QString &value)
{
    std::vector<QString> out;
    static const QRegularExpression non_digits(QStringLiteral("[^0-9]+"));
    for (const QString &piece : value.split(non_digits, Qt::SkipEmptyParts)) {
        qsizetype first = 0;
        // Stops before the last digit, so "000" becomes "0" and not an empty piece.
        while (first < piece.size() - 1 && piece.at(first) == QLatin1Char('0'))
            ++first;
        out.push_back(piece.mid(first));
    }
    if (out.empty())
        out.push_back(QStringLiteral("0"));
    return out;
}

// Compares number by number, so 1.10 is above 1.9: "10" is longer than "9". Pieces of equal length
// sort as text in the same order as by value.
int _compare_update_versions(const QString &a, const QString &b)
{
    const std::vector<QString> ta = _update_version_tuple(a);
    const std::vector<QString> tb = _update_version_tuple(b);
    for (std::size_t i = 0; i < ta.size() && i < tb.size(); ++i) {
        // Digit strings without leading zeros: the longer is the larger.
        if (ta[i].size() != tb[i].size())
            return ta[i].size() < tb[i].size() ? -1 : 1;
        const int c = ta[i].compare(tb[i]);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (ta.size() == tb.size())
        return 0;
    // With an equal start the version with more numbers is the larger: 1.2 comes before 1.2.0.
    return ta.size() < tb.size() ? -1 : 1;
}

bool _is_allowed_update_asset_url(const QString &url, const QString &expected_name, const QSet<QString> &allowed_hosts)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (url.trimmed().isEmpty() || !parsed.isValid())
        return false;
    if (parsed.scheme().toLower() != QLatin1String("https"))
        return false;
    if (!allowed_hosts.contains(parsed.host().toLower()))
        return false;
    if (!parsed.userName().isEmpty() || !parsed.password().isEmpty())
        return false;
    // The path is split while still encoded: "a%2Fb.deb" stays one segment and decodes to
    // "a/b.deb", which does not pass for "b.deb".
    QString path = parsed.path(QUrl::FullyEncoded);
    QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Parameters after a semicolon are cut before decoding, so an encoded %3B remains part of the
    // name.
    const qsizetype params = last.indexOf(QLatin1Char(';'));
    if (params >= 0)
        last = last.left(params);
    const QString decoded = QUrl::fromPercentEncoding(last.toUtf8());
    return decoded == expected_name.trimmed();
}

// Reads a field leniently: a missing key, null, false, 0 and empty values all give an empty text,
// the number 12 gives "12" and true gives "True". Callers thus need just one test for emptiness.
QString _update_manifest_text(const Json &entry, const char *key)
{
    if (!entry.is_object())
        return {};
    const auto it = entry.find(key);
    if (it == entry.end())
        return {};
    const Json &v = *it;
    if (v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
        (v.is_string() && v.get<std::string>().empty()) || (v.is_array() && v.empty()) ||
        (v.is_object() && v.empty()))
        return {};
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).trimmed();
    if (v.is_boolean())
        return QStringLiteral("True");
    return QString::fromStdString(v.dump()).trimmed();
}

std::optional<Json> _normalize_update_manifest_entry(const Json &entry, const QString &current_version,
                                                     const QSet<QString> &allowed_hosts)
{
    if (!entry.is_object())
        return std::nullopt;
    const QString version = _update_manifest_text(entry, "version");
    const QString asset_url = _update_manifest_text(entry, "asset_url");
    const QString asset_name = _update_manifest_text(entry, "asset_name");
    const QString sha256 = _update_manifest_text(entry, "sha256").toUpper();
    static const QRegularExpression version_form(QStringLiteral("^[0-9]+(?:\\.[0-9]+){1,3}$"));
    static const QRegularExpression digest_form(QStringLiteral("^[0-9A-F]{64}$"));
    if (version.isEmpty() || !version_form.match(version).hasMatch())
        return std::nullopt;
    // The name follows from the version, so an entry for 1.4.0 must name tidyfold_1.4.0_amd64.deb
    // and cannot point to another version's package.
    if (asset_name != update_expected_asset_name(version))
        return std::nullopt;
    if (!_is_allowed_update_asset_url(asset_url, asset_name, allowed_hosts))
        return std::nullopt;
    if (!digest_form.match(sha256).hasMatch())
        return std::nullopt;
    // Built anew from the checked fields, so other keys of the manifest do not travel on.
    Json out = Json::object();
    out["version"] = version.toStdString();
    out["asset_url"] = asset_url.toStdString();
    out["asset_name"] = asset_name.toStdString();
    out["sha256"] = sha256.toStdString();
    out["notes"] = _update_manifest_text(entry, "notes").toStdString();
    // Strictly newer: an entry of the same or an older version stays in the list with false.
    out["update_available"] = _compare_update_versions(version, current_version) > 0;
    return out;
}

Json check_for_updates(const QString &current_version, const QString &update_url, double timeout_s,
                       const HttpClientOptions &options, const QSet<QString> &allowed_hosts)
{
    // Failures carry update_available as well, so a caller can read the flag without first looking
    // for an error.
    auto failure = [](const QString &error) {
        Json out = Json::object();
        out["update_available"] = false;
        out["error"] = error.toStdString();
        return out;
    };
    Json manifest;
    try {
        manifest = _http_get_json(update_url, timeout_s, options);
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return failure(text.isEmpty() ? QStringLiteral("update_check_failed") : text);
    }
    // The tests run in this order because indexing a missing key of a non-const object would
    // insert it.
    if (!manifest.is_object() || !manifest.contains("entries") || !manifest["entries"].is_array())
        return failure(QStringLiteral("invalid_update_manifest"));
    std::vector<Json> kept;
    for (const Json &entry : manifest["entries"])
        if (std::optional<Json> valid = _normalize_update_manifest_entry(entry, current_version, allowed_hosts))
            kept.push_back(std::move(*valid));
    // A manifest whose entries are all refused, or that has none, counts as invalid and not as up
    // to date.
    if (kept.empty())
        return failure(QStringLiteral("invalid_update_manifest"));
    // Stable, so entries of equal version keep the manifest's order.
    std::stable_sort(kept.begin(), kept.end(), [](const Json &a, const Json &b) {
        return _compare_update_versions(QString::fromStdString(a["version"].get<std::string>()),
                                        QString::fromStdString(b["version"].get<std::string>())) > 0;
    });
    bool available = false;
    Json entries = Json::array();
    for (Json &e : kept) {
        // The flag is read before the entry is moved into the array, which leaves e empty.
        available = available || e["update_available"].get<bool>();
        entries.push_back(std::move(e));
    }
    Json out = Json::object();
    out["update_available"] = available;
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace tidyfold
