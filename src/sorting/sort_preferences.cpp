/*
 * Loads and saves the remembered sort options through one table that ties each stored key to a
 * struct member and its permitted values. Reading, writing and listing keys all walk that table,
 * so an option without a row is not stored, and row order is stored order. Loading starts from the
 * struct's defaults and lays the stored values over them. A second path turns the preferences into
 * re-encoder settings and a complete run spec with the same keys, in the same order, as
 * _normalized_sort_operation_spec produces.
 */
#include "sorting/sort_preferences.h"

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

namespace tidyfold {

using Json = nlohmann::ordered_json;

namespace {

// Both bounds are inclusive. The pointer to member names a slot rather than an object, so one
// table serves every SortPreferences instance.
struct IntRange {
    int SortPreferences::*member;
    int minimum;
    int maximum;
};
struct Choice {
    QString SortPreferences::*member;
    QStringList choices;
};
using Member = std::variant<bool SortPreferences::*, IntRange, Choice>;

// The alternative held in member decides which JSON type the key accepts. The key pointer is not
// owned and must outlive the table, as the string literals below do.
struct Field {
    const char *key;
    Member member;
};

// The table is built on the first call and shared afterwards. Renaming a key makes values stored
// under the old name be ignored, so that option falls back to its default.
const std::vector<Field> &fields()
{
    using P = SortPreferences;
    const QStringList compares{RULE_COMPARE_LESS_THAN, RULE_COMPARE_EQUAL_TO, RULE_COMPARE_MORE_THAN};
    const QStringList units{RULE_UNIT_MB, RULE_UNIT_KB};
    static const std::vector<Field> table = {
        {"skip_already_sorted_check", &P::skip_already_sorted},
        {"delete_junk_files_check", &P::delete_junk_files},
        {"image_compression_check", &P::image_compression},
        {"video_compression_check", &P::video_compression},
        {"jpeg_progressive_check", &P::jpeg_progressive},
        {"compress_size_rule_check", &P::image_size_rule},
        {"video_compress_size_rule_check", &P::video_size_rule},
        {"jpeg_quality_spin", IntRange{&P::jpeg_quality, 35, 95}},
        {"webp_quality_spin", IntRange{&P::webp_quality, 35, 95}},
        {"png_quality_spin", IntRange{&P::png_quality, 0, 100}},
        {"png_optimization_spin", IntRange{&P::png_optimization, 1, 6}},
        {"mp4_video_quality_slider", IntRange{&P::mp4_video_quality, 1, 100}},
        {"mp4_video_floor_spin", IntRange{&P::mp4_video_floor_kbps, 250, 50000}},
        {"mp4_video_cap_spin", IntRange{&P::mp4_video_cap_kbps, 250, 50000}},
        {"compress_size_value_spin", IntRange{&P::image_size_value, 1, 102400}},
        {"video_compress_size_value_spin", IntRange{&P::video_size_value, 1, 102400}},
        {"jpeg_subsampling_combo", Choice{&P::jpeg_subsampling, {"auto", "444", "422", "420"}}},
        {"png_mode_combo", Choice{&P::png_mode, {"lossless", "lossy"}}},
        {"compress_size_compare_combo", Choice{&P::image_size_compare, compares}},
        {"compress_size_unit_combo", Choice{&P::image_size_unit, units}},
        {"video_compress_size_compare_combo", Choice{&P::video_size_compare, compares}},
        {"video_compress_size_unit_combo", Choice{&P::video_size_unit, units}},
    };
    return table;
}

// Merges several lambdas into one visitor for std::visit. A new alternative in Member that no
// lambda accepts fails to compile, which points out each visit that needs extending.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

Json rule_spec(bool on, const QString &compare, int value, const QString &unit)
{
    if (!on)
        return nullptr;
    // With the rule on, an empty comparison, a value of 0 and an empty unit give less than, 1 and
    // MB.
    const QString c = compare.isEmpty() ? RULE_COMPARE_LESS_THAN : compare;
    const QString u = unit.isEmpty() ? RULE_UNIT_MB : unit;
    return _make_compression_rule_spec(c.trimmed().toLower(), std::max(1, value), u.trimmed().toUpper()).to_json();
}

}  // namespace

std::optional<int> _clamped_json_integer(const Json &value, int minimum, int maximum)
{
    if (!value.is_number_integer())
        return std::nullopt;
    // Large unsigned values would turn negative if read as signed and end up at the minimum.
    // Compared unsigned, a huge value in 35..95 gives 95 and 20 gives 35. The cast to int is
    // reached only for values up to maximum, so it cannot overflow; maximum itself must not be
    // negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > std::uint64_t(maximum) ? maximum
                                                                   : std::max(minimum, int(value.get<std::uint64_t>()));
    // Signed values arrive here, so -5 in 0..100 gives 0. The clamp requires minimum to be no
    // greater than maximum.
    return int(std::clamp<std::int64_t>(value.get<std::int64_t>(), minimum, maximum));
}

QStringList SortPreferences::keys()
{
    QStringList out;
    for (const Field &field : fields())
        out << QString::fromLatin1(field.key);
    return out;
}

void SortPreferences::read(const Json &stored)
{
    if (!stored.is_object())
        return;
    for (const Field &field : fields()) {
        const auto it = stored.find(field.key);
        // A missing key keeps the current value, so reading into an object that was already
        // changed does not reset it to the defaults.
        if (it == stored.end())
            continue;
        const Json &value = *it;
        std::visit(Overloaded{
                       [&](bool SortPreferences::*member) {
                           if (value.is_boolean())
                               this->*member = value.get<bool>();
                       },
                       [&](const IntRange &range) {
                           // An out-of-range number is pulled to the nearest bound instead of
                           // ignored: a JPEG quality of 200 gives 95. A stored 80.0 is a fraction
                           // type and changes nothing.
                           if (const auto number = _clamped_json_integer(value, range.minimum, range.maximum))
                               this->*range.member = *number;
                       },
                       [&](const Choice &choice) {
                           if (!value.is_string())
                               return;
                           const QString text = QString::fromStdString(value.get<std::string>());
                           if (choice.choices.contains(text, Qt::CaseSensitive))
                               this->*choice.member = text;
                       },
                   },
                   field.member);
    }
}

// Members are written as they stand, without clamping or checking choices. An out-of-range number
// set in code is therefore stored as is and corrected only by the next read.
Json SortPreferences::to_json() const
{
    Json record = Json::object();
    for (const Field &field : fields()) {
        std::visit(Overloaded{
                       [&](bool SortPreferences::*member) { record[field.key] = this->*member; },
                       [&](const IntRange &range) { record[field.key] = this->*range.member; },
                       [&](const Choice &choice) { record[field.key] = (this->*choice.member).toStdString(); },
                   },
                   field.member);
    }
    return record;
}

SortPreferences _load_sort_preferences(const Json &settings)
{
    SortPreferences preferences;
    // The contains test must come before the lookup, because operator[] on a const object requires
    // the key to exist.
    if (settings.is_object() && settings.contains(SORTING_PREFERENCES_KEY))
        preferences.read(settings[SORTING_PREFERENCES_KEY]);
    return preferences;
}

void _store_sort_preferences(Json &settings, const SortPreferences &preferences)
{
    // A settings value that is not an object is replaced and its content lost, since a text or an
    // array cannot be indexed by key.
    if (!settings.is_object())
        settings = Json::object();
    settings[SORTING_PREFERENCES_KEY] = preferences.to_json();
}

CompressionSettings _sort_compression_settings(const SortPreferences &p)
{
    // Starting from the defaults means settings with no matching preference keep their default
    // value.
    CompressionSettings settings = _default_sort_compression_settings();
    const auto lower = [](const QString &text, const char *fallback) {
        // Trimming comes before the empty test, so blanks only also give the fallback.
        const QString data = text.trimmed().toLower();
        return (data.isEmpty() ? QString::fromLatin1(fallback) : data).toStdString();
    };
    settings[KEY_JPEG_QUALITY] = p.jpeg_quality;
    settings[KEY_JPEG_SUBSAMPLING] = lower(p.jpeg_subsampling, "auto");
    settings[KEY_JPEG_PROGRESSIVE] = p.jpeg_progressive;
    settings[KEY_WEBP_QUALITY] = p.webp_quality;
    settings[KEY_MP4_VIDEO_QUALITY] = p.mp4_video_quality;
    settings[KEY_MP4_VIDEO_BITRATE_FLOOR_KBPS] = p.mp4_video_floor_kbps;
    settings[KEY_MP4_VIDEO_BITRATE_CAP_KBPS] = p.mp4_video_cap_kbps;
    settings[KEY_PNG_MODE] = lower(p.png_mode, "lossless");
    settings[KEY_PNG_QUALITY] = p.png_quality;
    settings[KEY_PNG_OPTIMIZATION] = p.png_optimization;
    return settings;
}

SortOperationSpec _sort_operation_spec_from_preferences(const SortPreferences &p, const QString &operation,
                                                        const QString &folder)
{
    QString kind = operation.trimmed().toLower();
    if (kind != SORT_OPERATION_COMPRESS_ONLY)
        kind = SORT_OPERATION_SORT;
    SortOperationSpec spec = Json::object();
    spec["version"] = SORT_OPERATION_SPEC_VERSION;
    spec["operation"] = kind.toStdString();
    // A blank folder gives an empty root, which _remember_last_sort_operation refuses to record.
    spec["root"] = _absolute_sort_path(folder.trimmed()).toStdString();
    spec["image_compression"] = p.image_compression;
    spec["video_compression"] = p.video_compression;
    spec["skip_already_sorted"] = p.skip_already_sorted;
    spec["delete_junk_files"] = p.delete_junk_files;
    spec["compression_settings"] = _sort_compression_settings(p);
    // A rule is written only when both the compression and its size rule are on; in the other
    // cases the key is still present but null. The video rule follows the same pattern.
    spec["image_compression_rule"] =
        p.image_compression ? rule_spec(p.image_size_rule, p.image_size_compare, p.image_size_value, p.image_size_unit)
                            : Json();
    spec["video_compression_rule"] =
        p.video_compression ? rule_spec(p.video_size_rule, p.video_size_compare, p.video_size_value, p.video_size_unit)
                            : Json();
    return spec;
}

}  // namespace tidyfold
