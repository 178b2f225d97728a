/*
 * Turns loosely typed JSON about a sort run into a record with fixed keys, and turns that record
 * into user text or a remembered entry. The summary and the remember step both send their input
 * through _normalized_sort_operation_spec first, so they can read its switches and texts without
 * checking types again. Values inside the compression settings and size rules are copied
 * unchecked, so they are read through the tolerant helpers at the top. The completion time is
 * added after normalization, is no part of the canonical form, and is read back by
 * _parse_completed_at.
 */
#include "sorting/sort_operation_spec.h"

#include "app/settings.h"
#include "platform/desktop_texts.h"
#include "compress/compression_settings.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace tidyfold {

using Json = nlohmann::ordered_json;

namespace {

QString json_string(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The result refers into object, or to a static null when the key is absent, so the object must
// outlive it. Passing a temporary would leave the caller with a dangling reference.
const Json &member(const Json &object, const char *key)
{
    static const Json null_value;
    if (!object.is_object())
        return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// Text of a member: missing, false-like or not a text gives the fallback.
QString text_member(const Json &object, const char *key, const QString &fallback = {})
{
    const Json &value = member(object, key);
    if (is_empty_value(value) || !value.is_string())
        return fallback;
    return json_string(value);
}

// A switch takes only a JSON boolean; anything else keeps the default, so a
// hand-edited "false" text or a stray number never switches an option on.
bool switch_member(const Json &object, const char *key, bool fallback)
{
    const Json &value = member(object, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// A whole number from a number (a fraction is cut toward zero) or from text that
// holds one; nothing for anything else.
std::optional<std::int64_t> whole_number(const Json &value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_float()) {
        // Truncation turns 2.9 into 2 and -2.9 into -2. The limit of 9.2e18 lies just inside the
        // 64-bit range (about 9.223e18), because casting a double outside that range is undefined;
        // NaN and infinity are refused for the same reason.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || v < -9.2e18 || v > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_string()) {
        bool ok = false;
        // The whole trimmed text must be a decimal integer: " 85 " gives 85, while "8.5" and "85
        // MB" leave ok false and give nothing.
        const qlonglong v = json_string(value).trimmed().toLongLong(&ok, 10);
        if (ok)
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// Any character that is not a letter starts a new word and is kept, so "lossless" becomes
// "Lossless" and "a_bC" becomes "A_Bc".
QString title_case(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool start_of_word = true;
    for (const QChar ch : text) {
        if (ch.isLetter()) {
            out.append(start_of_word ? ch.toUpper() : ch.toLower());
            start_of_word = false;
        } else {
            out.append(ch);
            start_of_word = true;
        }
    }
    return out;
}

// An unknown operation becomes a sort here, whereas _last_sort_operation rejects it.
QString normalized_operation(const Json &value)
{
    if (is_empty_value(value) || !value.is_string())
        return SORT_OPERATION_SORT;
    const QString kind = json_string(value).trimmed().toLower();
    return kind == SORT_OPERATION_COMPRESS_ONLY ? SORT_OPERATION_COMPRESS_ONLY : SORT_OPERATION_SORT;
}

}  // namespace

QString _absolute_sort_path(const QString &path)
{
    // This test must come first: resolving empty text would give the current directory, and
    // callers rely on an empty root meaning that no folder was chosen.
    if (path.isEmpty())
        return {};
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

SortOperationSpec _normalized_sort_operation_spec(const Json &operation_spec)
{
    const Json source = operation_spec.is_object() ? operation_spec : Json::object();

    Json settings = _default_sort_compression_settings();
    // Stored settings are laid over the defaults key by key. A missing key keeps its default, an
    // unknown key is carried along, and a stored value of the wrong type still replaces the
    // default, so readers must check it.
    const Json &stored_settings = member(source, "compression_settings");
    if (stored_settings.is_object()) {
        for (auto it = stored_settings.begin(); it != stored_settings.end(); ++it)
            settings[it.key()] = it.value();
    }

    const auto rule = [&](const char *key) {
        const Json &value = member(source, key);
        return value.is_object() ? value : Json(nullptr);
    };

    // ordered_json keeps insertion order, so the sequence of these assignments is the key order of
    // the record.
    Json spec = Json::object();
    spec["version"] = SORT_OPERATION_SPEC_VERSION;
    spec["operation"] = normalized_operation(member(source, "operation")).toStdString();
    // Trimming happens here because _absolute_sort_path does not do it; a root of blanks only thus
    // ends up empty.
    spec["root"] = _absolute_sort_path(text_member(source, "root").trimmed()).toStdString();
    spec["image_compression"] = switch_member(source, "image_compression", false);
    spec["video_compression"] = switch_member(source, "video_compression", false);
    // This is the one switch that defaults to on. A spec that lacks the others neither compresses
    // nor deletes junk, unlike a default SortPreferences, where those switches are on.
    spec["skip_already_sorted"] = switch_member(source, "skip_already_sorted", true);
    spec["delete_junk_files"] = switch_member(source, "delete_junk_files", false);
    spec["compression_settings"] = std::move(settings);
    spec["image_compression_rule"] = rule("image_compression_rule");
    spec["video_compression_rule"] = rule("video_compression_rule");
    return spec;
}

QString _compression_rule_summary(const Json &rule, const QString &media_name)
{
    if (!rule.is_object())
        return media_name + QStringLiteral(" size rule: None");
    const QString compare = text_member(rule, "compare").trimmed().toLower();
    const Json &raw_value = member(rule, "value");
    // A rule of "less than", 5 and "mb" for Image ends in "less than 5 MB". A value that cannot be
    // read shows as 0, and a missing unit shows as MB.
    const std::int64_t value = is_empty_value(raw_value) ? 0 : whole_number(raw_value).value_or(0);
    const QString unit = text_member(rule, "unit", QStringLiteral("MB")).trimmed().toUpper();
    return media_name + QStringLiteral(" size rule: Do not compress if size is ") + compare
        + QLatin1Char(' ') + QString::number(value) + QLatin1Char(' ') + unit;
}

QString _sort_operation_summary(const Json &operation_spec)
{
    const Json spec = _normalized_sort_operation_spec(operation_spec);
    const Json &settings = spec["compression_settings"];
    const Json defaults = _default_sort_compression_settings();
    // The argument of value_or is evaluated even when the stored value is readable, so each key
    // passed here must exist in the defaults and hold a number there.
    const auto setting = [&](const char *key) {
        return QString::number(whole_number(member(settings, key))
                                   .value_or(defaults[key].get<std::int64_t>()));
    };
    const auto yes_no = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    const auto on_off = [](bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); };

    const bool compress_only = spec["operation"] == SORT_OPERATION_COMPRESS_ONLY.toStdString();
    const bool image_on = spec["image_compression"].get<bool>();
    const bool video_on = spec["video_compression"].get<bool>();

    QStringList lines;
    lines << QStringLiteral("Operation: ")
                 + (compress_only ? QStringLiteral("Compress Only") : QStringLiteral("Sort into Year / Month folders"));
    lines << QStringLiteral("Library folder: ") + json_string(spec["root"]);
    lines << QStringLiteral("Delete junk files (") + TRASH_NAME + QStringLiteral("): ") + yes_no(spec["delete_junk_files"].get<bool>());
    lines << QStringLiteral("Image compression: ") + on_off(image_on);
    lines << QStringLiteral("Video compression: ") + on_off(video_on);
    if (!compress_only)
        lines << QStringLiteral("Skip already sorted folders: ") + yes_no(spec["skip_already_sorted"].get<bool>());
    // Settings and rule are listed only while their compression is on, so a rule kept in a spec
    // with compression off does not show.
    if (image_on) {
        const QString png_mode = text_member(settings, "png_mode", QStringLiteral("lossless"));
        lines << QStringLiteral("Image settings: JPEG ") + setting("jpeg_quality") + QStringLiteral(", WebP ")
                     + setting("webp_quality") + QStringLiteral(", PNG ") + title_case(png_mode);
        lines << _compression_rule_summary(spec["image_compression_rule"], QStringLiteral("Image"));
    }
    if (video_on) {
        lines << QStringLiteral("Video settings: quality ") + setting("mp4_video_quality")
                     + QStringLiteral(", bitrate ") + setting("mp4_video_bitrate_floor_kbps") + QLatin1Char('-')
                     + setting("mp4_video_bitrate_cap_kbps") + QStringLiteral(" kbps");
        lines << _compression_rule_summary(spec["video_compression_rule"], QStringLiteral("Video"));
    }
    // Read from the argument rather than from spec, since normalization drops this key. A time
    // that cannot be parsed just leaves the line out, and the C locale keeps month names in
    // English.
    const Json &completed = member(operation_spec, "completed_at");
    if (completed.is_string()) {
        if (const auto when = _parse_completed_at(json_string(completed)))
            lines << QStringLiteral("Completed: ")
                         + QLocale::c().toString(*when, QStringLiteral("dd MMM yyyy 'at' HH:mm"));
    }
    return lines.join(QLatin1Char('\n'));
}

bool _remember_last_sort_operation(Json &settings, const Json &operation_spec, const QDateTime &now)
{
    if (!operation_spec.is_object() || !settings.is_object())
        return false;
    // Every check runs before settings is touched, so a refused spec leaves an earlier record in
    // place.
    Json record = _normalized_sort_operation_spec(operation_spec);
    if (record["root"].get<std::string>().empty())
        return false;
    // Written in whole seconds without an offset, so _parse_completed_at reads it back as local
    // time; now should therefore be a local time.
    record["completed_at"] = QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
    settings[LAST_SORT_OPERATION_KEY] = std::move(record);
    return true;
}

std::optional<Json> _last_sort_operation(const Json &settings)
{
    const Json &stored = member(settings, LAST_SORT_OPERATION_KEY);
    if (!stored.is_object())
        return std::nullopt;
    // The checks use trimmed, lower-cased copies, so " Sort " passes, yet the record is returned
    // with its original text.
    const QString kind = text_member(stored, "operation").trimmed().toLower();
    const QString folder = text_member(stored, "root").trimmed();
    if ((kind != SORT_OPERATION_SORT && kind != SORT_OPERATION_COMPRESS_ONLY) || folder.isEmpty())
        return std::nullopt;
    return stored;
}

std::optional<QDateTime> _parse_completed_at(const QString &value)
{
    // Groups 1 to 3 are the date, 4 to 7 hour, minute, second and fraction, and 8 the offset. The
    // separator may be any single character, and an offset is accepted only after a time, with or
    // without its colon.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:.(\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?)?$"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString text = value.trimmed();
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // \d with Unicode properties matches other scripts' digits; only accept ASCII.
    for (const QChar ch : text) {
        if (ch.isDigit() && ch.unicode() > 0x7f)
            return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (!m.captured(4).isEmpty()) {
        int msec = 0;
        if (!m.captured(7).isEmpty())
            msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), msec);
        // The pattern checks only digit counts, so an hour of 24 or a second of 60 is turned away
        // here.
        if (!time.isValid())
            return std::nullopt;
    }
    const QString offset = m.captured(8);
    if (offset.isEmpty())
        return QDateTime(date, time);
    int seconds = 0;
    if (offset != QStringLiteral("Z")) {
        QString digits = offset.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" becomes the digits "0530" and 5 * 3600 + 30 * 60 = 19800 seconds; "-02:00"
        // gives -7200. "Z" skips this block and stays at 0.
        seconds = (hours * 3600 + minutes * 60) * (offset.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(seconds)).toLocalTime();
}

}  // namespace tidyfold
