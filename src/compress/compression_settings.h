#pragma once
// The re-encoding settings and the size rules of a Sort or Compress Only run.
//
// Both records are plain JSON objects with fixed keys: they travel inside the
// operation spec and are stored in the settings file, so their key names, key
// order and value types are a stored format. Readers always start from the
// defaults and overlay the keys of the record they were given.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace tidyfold {

// Keys of a CompressionSettings record, in their stored order.
inline constexpr const char *KEY_JPEG_QUALITY = "jpeg_quality";
inline constexpr const char *KEY_JPEG_SUBSAMPLING = "jpeg_subsampling";
inline constexpr const char *KEY_JPEG_PROGRESSIVE = "jpeg_progressive";
inline constexpr const char *KEY_WEBP_QUALITY = "webp_quality";
inline constexpr const char *KEY_MP4_VIDEO_QUALITY = "mp4_video_quality";
inline constexpr const char *KEY_MP4_VIDEO_BITRATE_FLOOR_KBPS = "mp4_video_bitrate_floor_kbps";
inline constexpr const char *KEY_MP4_VIDEO_BITRATE_CAP_KBPS = "mp4_video_bitrate_cap_kbps";
inline constexpr const char *KEY_PNG_MODE = "png_mode";
inline constexpr const char *KEY_PNG_QUALITY = "png_quality";
inline constexpr const char *KEY_PNG_OPTIMIZATION = "png_optimization";

// Keys of a CompressionRuleSpec record, in their stored order.
inline constexpr const char *KEY_RULE_COMPARE = "compare";
inline constexpr const char *KEY_RULE_VALUE = "value";
inline constexpr const char *KEY_RULE_UNIT = "unit";
inline constexpr const char *KEY_RULE_THRESHOLD_BYTES = "threshold_bytes";

// Texts of a rule's comparison and unit.
inline const QString RULE_COMPARE_LESS_THAN = QStringLiteral("less than");
inline const QString RULE_COMPARE_EQUAL_TO = QStringLiteral("equal to");
inline const QString RULE_COMPARE_MORE_THAN = QStringLiteral("more than");
inline const QString RULE_UNIT_KB = QStringLiteral("KB");
inline const QString RULE_UNIT_MB = QStringLiteral("MB");

// The ten knobs of the image and video re-encoders, as a JSON object:
//   jpeg_quality 80, jpeg_subsampling "auto", jpeg_progressive true,
//   webp_quality 60, mp4_video_quality 50, mp4_video_bitrate_floor_kbps 1000,
//   mp4_video_bitrate_cap_kbps 8000, png_mode "lossless", png_quality 80,
//   png_optimization 3.
using CompressionSettings = nlohmann::ordered_json;

// A new record holding the ten defaults. Each call returns an independent
// record; safe on any thread.
CompressionSettings _default_sort_compression_settings();

// The defaults with every key of `record` laid over them, when `record` is a
// JSON object; the defaults alone for anything else. Keys the defaults do not
// know are kept (readers ignore them).
CompressionSettings _overlay_compression_settings(const nlohmann::ordered_json &record);

// One size rule: files whose size satisfies it are left unchanged. A rule the
// user switched off is absent (std::nullopt in memory, JSON null when stored).
struct CompressionRuleSpec {
    QString compare;          // "less than", "equal to" or "more than"
    qint64 value = 1;         // what the user entered (1..102400 on the Sort tab)
    QString unit;             // "MB" or "KB"
    qint64 threshold_bytes = 0;

    // The stored form: {compare, value, unit, threshold_bytes} in that order.
    nlohmann::ordered_json to_json() const;
    // Reads a stored rule; null, a non-object or an empty object give nullopt.
    // Missing keys keep the member defaults above; an unreadable
    // threshold_bytes throws std::invalid_argument.
    static std::optional<CompressionRuleSpec> from_json(const nlohmann::ordered_json &record);

    bool operator==(const CompressionRuleSpec &) const = default;
};

// value x 1024 when unit is exactly "KB", value x 1048576 for any other unit.
qint64 _compression_rule_threshold_bytes(qint64 value, const QString &unit);

// A rule built the way the Sort tab builds one: the threshold follows from
// value and unit.
CompressionRuleSpec _make_compression_rule_spec(const QString &compare, qint64 value,
                                                const QString &unit);

// The size of a file as the library catalog knows it (the catalog's recorded
// size when the path is catalogued, else the size on disk, else 0).
using ScanEntrySizeFn = std::function<qint64(const QString &path)>;

// The file's current size on disk, 0 when it cannot be read.
qint64 _file_size_on_disk(const QString &path);

// True when the file at `path` must not be re-encoded under `rule_spec`.
// `rule_spec` is the stored rule (null or an empty object: never skips).
// `size_of` gives the file's size; when empty, the size on disk is used.
// Throws std::invalid_argument when threshold_bytes is not a whole number.
bool _should_skip_sort_compression(const QString &path, const nlohmann::ordered_json &rule_spec,
                                   const ScanEntrySizeFn &size_of = {});
bool _should_skip_sort_compression(const QString &path,
                                   const std::optional<CompressionRuleSpec> &rule_spec,
                                   const ScanEntrySizeFn &size_of = {});

// Conversions shared by the readers of these records, following the stored
// format's loose typing (hand-edited settings files included).
//
// A whole number: an integer as is; a real number truncated toward zero; a
// boolean as 0 or 1; a text holding an optionally signed run of decimal digits
// (blanks around allowed). Anything else (a text with a decimal point or
// letters, null, lists, objects, non-finite reals) gives nullopt.
std::optional<qint64> _json_whole_number(const nlohmann::ordered_json &value);
// The text form: a text as is, numbers and booleans written out, null as "None".
QString _json_text(const nlohmann::ordered_json &value);
// The truth value: false, 0, 0.0, "", null, [] and {} are false; all else true.
bool _json_truth(const nlohmann::ordered_json &value);

}  // namespace tidyfold
