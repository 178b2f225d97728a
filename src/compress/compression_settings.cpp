/*
 * Builds, reads and applies the JSON records that steer re-encoding. Settings are the defaults
 * with a stored record laid over them; a size rule is turned into a byte threshold once, stored
 * with it, and later compared with a file's size to decide whether the file is skipped. Values
 * from stored records pass through tolerant converters at the end, so a number written as text
 * still works, while an unreadable threshold throws instead of silently changing which files are
 * skipped.
 */
#include "compress/compression_settings.h"

#include <QFileInfo>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tidyfold {

CompressionSettings _default_sort_compression_settings()
{
    // An ordered JSON object keeps insertion order, so the order of these assignments is the
    // stored key order.
    CompressionSettings s = CompressionSettings::object();
    s[KEY_JPEG_QUALITY] = 80;
    s[KEY_JPEG_SUBSAMPLING] = "auto";
    s[KEY_JPEG_PROGRESSIVE] = true;
    s[KEY_WEBP_QUALITY] = 60;
    s[KEY_MP4_VIDEO_QUALITY] = 50;
    s[KEY_MP4_VIDEO_BITRATE_FLOOR_KBPS] = 1000;
    s[KEY_MP4_VIDEO_BITRATE_CAP_KBPS] = 8000;
    s[KEY_PNG_MODE] = "lossless";
    s[KEY_PNG_QUALITY] = 80;
    s[KEY_PNG_OPTIMIZATION] = 3;
    return s;
}

CompressionSettings _overlay_compression_settings(const nlohmann::ordered_json &record)
{
    CompressionSettings s = _default_sort_compression_settings();
    if (record.is_object()) {
        // Assigning to a known key replaces its value in place, and an unknown key is appended
        // after the defaults. Values are copied unchecked, null included, so a reader must cope
        // with any type.
        for (auto it = record.begin(); it != record.end(); ++it)
            s[it.key()] = it.value();
    }
    return s;
}

nlohmann::ordered_json CompressionRuleSpec::to_json() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j[KEY_RULE_COMPARE] = compare.toStdString();
    j[KEY_RULE_VALUE] = value;
    j[KEY_RULE_UNIT] = unit.toStdString();
    j[KEY_RULE_THRESHOLD_BYTES] = threshold_bytes;
    return j;
}

std::optional<CompressionRuleSpec> CompressionRuleSpec::from_json(const nlohmann::ordered_json &record)
{
    if (!record.is_object() || record.empty())
        return std::nullopt;
    CompressionRuleSpec rule;
    if (record.contains(KEY_RULE_COMPARE))
        rule.compare = _json_text(record[KEY_RULE_COMPARE]);
    // An unreadable value keeps the default of 1, which is harmless to the skip test: it reads
    // only the comparison and the threshold.
    if (record.contains(KEY_RULE_VALUE)) {
        if (auto v = _json_whole_number(record[KEY_RULE_VALUE]))
            rule.value = *v;
    }
    if (record.contains(KEY_RULE_UNIT))
        rule.unit = _json_text(record[KEY_RULE_UNIT]);
    // The threshold is taken as stored, not recomputed from value and unit; when the key is absent
    // it stays 0.
    if (record.contains(KEY_RULE_THRESHOLD_BYTES)) {
        const auto t = _json_whole_number(record[KEY_RULE_THRESHOLD_BYTES]);
        if (!t)
            throw std::invalid_argument("invalid threshold_bytes in compression rule: "
                                        + record[KEY_RULE_THRESHOLD_BYTES].dump());
        rule.threshold_bytes = *t;
    }
    return rule;
}

qint64 _compression_rule_threshold_bytes(qint64 value, const QString &unit)
{
    // For example, 500 "KB" gives 512000 and 5 "MB" gives 5242880. The match is case-sensitive, so
    // "kb" counts as megabytes.
    const qint64 factor = unit == RULE_UNIT_KB ? 1024 : 1048576;
    return value * factor;
}

CompressionRuleSpec _make_compression_rule_spec(const QString &compare, qint64 value, const QString &unit)
{
    CompressionRuleSpec rule;
    rule.compare = compare;
    rule.value = value;
    rule.unit = unit;
    rule.threshold_bytes = _compression_rule_threshold_bytes(value, unit);
    return rule;
}

qint64 _file_size_on_disk(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo info(path);
    // A missing file counts as 0 bytes, so a "less than" rule with a positive threshold skips it.
    return info.exists() ? info.size() : 0;
}

namespace {

bool rule_skips(qint64 size, qint64 threshold, const QString &compare_text)
{
    // Case and outer blanks are forgiven, so " More Than" matches. Both inequalities are strict: a
    // file of exactly the threshold size is skipped only by "equal to". Unknown text skips
    // nothing.
    const QString compare = compare_text.trimmed().toLower();
    if (compare == RULE_COMPARE_LESS_THAN)
        return size < threshold;
    if (compare == RULE_COMPARE_EQUAL_TO)
        return size == threshold;
    if (compare == RULE_COMPARE_MORE_THAN)
        return size > threshold;
    return false;
}

qint64 size_for(const QString &path, const ScanEntrySizeFn &size_of)
{
    return size_of ? size_of(path) : _file_size_on_disk(path);
}

}  // namespace

bool _should_skip_sort_compression(const QString &path, const nlohmann::ordered_json &rule_spec,
                                   const ScanEntrySizeFn &size_of)
{
    if (!rule_spec.is_object() || rule_spec.empty())
        return false;
    // The threshold is parsed before the size is looked up, so a bad rule throws whatever the file
    // is.
    qint64 threshold = 0;
    if (rule_spec.contains(KEY_RULE_THRESHOLD_BYTES)) {
        const auto t = _json_whole_number(rule_spec[KEY_RULE_THRESHOLD_BYTES]);
        if (!t)
            throw std::invalid_argument("invalid threshold_bytes in compression rule: "
                                        + rule_spec[KEY_RULE_THRESHOLD_BYTES].dump());
        threshold = *t;
    }
    const QString compare =
        rule_spec.contains(KEY_RULE_COMPARE) ? _json_text(rule_spec[KEY_RULE_COMPARE]) : QString();
    return rule_skips(size_for(path, size_of), threshold, compare);
}

bool _should_skip_sort_compression(const QString &path, const std::optional<CompressionRuleSpec> &rule_spec,
                                   const ScanEntrySizeFn &size_of)
{
    if (!rule_spec)
        return false;
    return rule_skips(size_for(path, size_of), rule_spec->threshold_bytes, rule_spec->compare);
}

std::optional<qint64> _json_whole_number(const nlohmann::ordered_json &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // Larger unsigned values would turn negative in the signed cast.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return static_cast<qint64>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        const double t = std::trunc(d);
        // The bound sits just below 2^63 (about 9.223e18), keeping the cast defined; 7.9 becomes 7
        // and -7.9 becomes -7.
        if (t >= 9.2e18 || t <= -9.2e18)
            return std::nullopt;
        return static_cast<qint64>(t);
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        int start = 0;
        if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')))
            start = 1;
        // Catches empty text and a lone sign.
        if (start >= text.size())
            return std::nullopt;
        for (int i = start; i < text.size(); ++i) {
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return std::nullopt;
        }
        // The text is now known to be digits with an optional sign, so this conversion can fail
        // only on overflow.
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

QString _json_text(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QStringLiteral("None");
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Numbers, lists and objects come out as compact JSON, so 5 gives "5".
    return QString::fromStdString(value.dump());
}

bool _json_truth(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return value.get<std::int64_t>() != 0 || (value.is_number_unsigned() && value.get<std::uint64_t>() != 0);
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    // Only the length counts: the texts "0" and "false" are both true.
    if (value.is_string())
        return !value.get<std::string>().empty();
    return !value.empty();
}

}  // namespace tidyfold
