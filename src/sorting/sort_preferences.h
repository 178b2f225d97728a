#pragma once
// The Sort tab's remembered options as a plain record, with their defaults and
// their stored form under the settings key "sorting_preferences": one member per
// control, named like the control, holding a boolean (check boxes), an integer
// (spin boxes, the slider), the current item's data (chroma, PNG mode) or the
// current item's text (the size rules' comparison and unit). Qt Core only: the
// benchmark and the scheduler read it without building the tab.
#include "compress/compression_settings.h"
#include "sorting/sort_operation_spec.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tidyfold {

inline constexpr const char *SORTING_PREFERENCES_KEY = "sorting_preferences";

struct SortPreferences {
    bool skip_already_sorted = true;
    bool delete_junk_files = true;
    bool image_compression = true;
    bool video_compression = true;
    bool jpeg_progressive = true;
    bool image_size_rule = true;
    bool video_size_rule = true;
    int jpeg_quality = 80;         // 35..95
    int webp_quality = 60;         // 35..95
    int png_quality = 80;          // 0..100
    int png_optimization = 3;      // 1..6
    int mp4_video_quality = 50;    // 1..100
    int mp4_video_floor_kbps = 1000;  // 250..50000
    int mp4_video_cap_kbps = 8000;    // 250..50000
    int image_size_value = 1;      // 1..102400
    int video_size_value = 10;     // 1..102400
    QString jpeg_subsampling = QStringLiteral("auto");  // auto, 444, 422, 420
    QString png_mode = QStringLiteral("lossless");      // lossless, lossy
    QString image_size_compare = RULE_COMPARE_LESS_THAN;
    QString image_size_unit = RULE_UNIT_MB;
    QString video_size_compare = RULE_COMPARE_LESS_THAN;
    QString video_size_unit = RULE_UNIT_MB;

    // The stored keys, in their stored order.
    static QStringList keys();

    // Lays the stored record over these values. Only a value of the member's own
    // type applies: a JSON boolean for a switch, a JSON integer (clamped to the
    // member's range) for a number, a text equal to one of the member's choices
    // (case counts) for a choice. Anything else, and a record that is not an
    // object, leaves the member as it is.
    void read(const nlohmann::ordered_json &stored);
    // The stored record: every key, in the stored order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const SortPreferences &) const = default;
};

// A JSON integer clamped to minimum..maximum, or nothing for any other value:
// fractions, booleans and texts are not integers here, even when they look like one.
std::optional<int> _clamped_json_integer(const nlohmann::ordered_json &value, int minimum, int maximum);

// The preferences stored in the settings record, over the defaults.
SortPreferences _load_sort_preferences(const nlohmann::ordered_json &settings);
// Writes the preferences under settings["sorting_preferences"]; the other keys
// of the settings record keep their values and their order.
void _store_sort_preferences(nlohmann::ordered_json &settings, const SortPreferences &preferences);

// The re-encoders' knobs these preferences give.
CompressionSettings _sort_compression_settings(const SortPreferences &preferences);
// The spec of a run with these preferences ("sort" unless operation is
// "compress_only") on folder.
SortOperationSpec _sort_operation_spec_from_preferences(const SortPreferences &preferences,
                                                        const QString &operation, const QString &folder);

}  // namespace tidyfold
