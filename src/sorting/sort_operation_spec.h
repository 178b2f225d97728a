#pragma once
// The record that describes one Sort or Compress Only run, its canonical form,
// the remembered last completed run and the texts that describe a run to the
// user. Qt Core only: the engine and the recurring scheduler use it headless.
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tidyfold {

// A SortOperationSpec is a JSON object with fixed keys (see
// _normalized_sort_operation_spec for the canonical form).
using SortOperationSpec = nlohmann::ordered_json;

inline const QString SORT_OPERATION_SORT = QStringLiteral("sort");
inline const QString SORT_OPERATION_COMPRESS_ONLY = QStringLiteral("compress_only");
inline constexpr int SORT_OPERATION_SPEC_VERSION = 1;
inline constexpr const char *LAST_SORT_OPERATION_KEY = "last_sort_operation";

// The library folder as an absolute, cleaned path: relative text is resolved
// against the current directory, "." and ".." are folded and a trailing
// separator is dropped (except for the root itself). Empty text stays empty; the
// text is not trimmed.
QString _absolute_sort_path(const QString &path);

// The canonical form of any spec, whether built from the Sort tab, read back from
// the settings file or taken from a schedule. Exactly ten keys, in this order:
// version, operation, root, image_compression, video_compression,
// skip_already_sorted, delete_junk_files, compression_settings,
// image_compression_rule, video_compression_rule. Never rejects its input: a
// value of the wrong type (a hand-edited file) falls back to that key's default;
// in particular a switch only takes a JSON boolean, so the text "false" never
// turns an option on. Values inside compression_settings and the rules are taken
// over as they are.
SortOperationSpec _normalized_sort_operation_spec(const nlohmann::ordered_json &operation_spec);

// "<media_name> size rule: Do not compress if size is <compare> <value> <unit>",
// or "<media_name> size rule: None" when the rule is not an object.
QString _compression_rule_summary(const nlohmann::ordered_json &rule, const QString &media_name);

// The multi-line description of a run that the recurring-schedule dialog shows.
// Values that cannot be read as whole numbers show the default setting (or 0 for
// a rule's value) instead of failing.
QString _sort_operation_summary(const nlohmann::ordered_json &operation_spec);

// Stores the normalised spec with its completion time under
// settings["last_sort_operation"]. Returns false, and leaves the record alone,
// when the argument is not an object or its root is empty. The caller writes the
// settings file and refreshes the recurring controls when this returns true.
bool _remember_last_sort_operation(nlohmann::ordered_json &settings,
                                   const nlohmann::ordered_json &operation_spec,
                                   const QDateTime &now = QDateTime::currentDateTime());

// A copy of the stored last operation exactly as stored, or nothing when it is
// missing or malformed (not an object, unknown operation, empty root).
std::optional<nlohmann::ordered_json> _last_sort_operation(const nlohmann::ordered_json &settings);

// Reads an ISO 8601 local date and time: YYYY-MM-DD, optionally a separator and
// HH:MM[:SS[.fraction]], optionally Z or a +HH:MM / -HH:MM offset (converted to
// local time). A date alone gives midnight. Anything else gives nothing.
std::optional<QDateTime> _parse_completed_at(const QString &value);

}  // namespace tidyfold
