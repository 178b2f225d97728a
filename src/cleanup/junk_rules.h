#pragma once
// Junk-file rules: the fixed rule table, the user's stored choice of rules
// ("junk_scan_options" in the settings record), the active rule set built from
// that choice, and the one test that says whether a path is probable junk.
//
// Qt Core only. The rule set is a plain value: build it once (on the GUI thread,
// from the settings record) and hand a copy to every worker that tests files,
// so no worker ever reads the settings record.
#include "app/constants.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace tidyfold {

// The rule table JUNK_SCAN_DEFAULT_RULES() and JUNK_SCAN_SETTINGS_KEY are
// program-wide constants (app/constants.h); a row is a JunkRule.
using JunkRuleRow = JunkRule;

inline const QString JUNK_RULE_KIND_EXTENSION = QStringLiteral("extension");

// The user's choice of junk rules. `checked` maps a rule key to on/off, in table
// order once loaded; `custom` is the user's extra patterns as typed (trimmed).
struct JunkScanOptions {
    QList<std::pair<QString, bool>> checked;
    QString custom;

    // The stored state of one rule, or nothing when the rule has no entry.
    std::optional<bool> checked_value(const QString &key) const;
    // Sets (or adds) the entry of one rule.
    void set_checked(const QString &key, bool on);

    bool operator==(const JunkScanOptions &other) const = default;
};

// The active rule set: lower-cased extensions (each with its leading dot) and
// lower-cased patterns in the order gathered (never empty texts).
// `wildcards` are tested on the file name and on every folder below the library:
// the table's trash-folder rows, and the user's exact names (no wildcard
// characters, so a folder matches only when it bears exactly that name).
// `name_patterns` are tested on the file name alone: the user's wildcards and
// the user's dot names such as .ds_store. A folder that only happens to fit a
// wildcard the user typed (temp* and "Temple trip") never makes what lies in it junk.
// `table_wildcards` counts the leading `wildcards` that come from the table, and
// `table_extensions` holds the extensions that come from the table; all other
// entries come from what the user typed, and none of those ever makes a photo
// or video junk (a typed *.jpg or IMG* would otherwise send a whole camera card
// to the trash at the next Sort).
struct JunkRules {
    QSet<QString> extensions;
    QStringList wildcards;
    QStringList name_patterns;
    qsizetype table_wildcards = 0;
    QSet<QString> table_extensions;

    bool is_empty() const { return extensions.isEmpty() && wildcards.isEmpty() && name_patterns.isEmpty(); }
};

// Every table row at its default state, and no custom patterns.
JunkScanOptions _default_junk_scan_options();

// The options stored in the settings record, merged over the defaults. Stored
// values of the wrong type never fail: they fall back to the defaults.
JunkScanOptions _load_junk_scan_options(const nlohmann::ordered_json &settings_record);

// The stored form of options: {"checked": {eight rule keys in table order: bool}, "custom": text}.
nlohmann::ordered_json _junk_scan_options_json(const JunkScanOptions &options);

// Replaces "junk_scan_options" of the settings record with the cleaned options.
// The caller writes the settings file afterwards (_save_settings).
void _store_junk_scan_options(nlohmann::ordered_json &settings_record, const JunkScanOptions &options);

// Stores the cleaned options in the settings store and writes the settings file.
// Returns whether the file was written. Store: anything with `settings()` giving
// the record and `_save_settings()` (the application's SettingsStore).
template <class Store>
bool _save_junk_scan_options(Store &store, const JunkScanOptions &options)
{
    _store_junk_scan_options(store.settings(), options);
    return store._save_settings();
}

// The custom text split at commas; items trimmed and lower-cased, empty ones
// dropped, repeats and order kept.
QStringList _split_custom_junk_patterns(const QString &text);

// The active rule set for a choice of rules. A custom pattern that would match
// every photo and video (*, *.*, ?*) is left out.
JunkRules _junk_scan_rules_from_options(const JunkScanOptions &options);

// The custom items (as typed, lower-cased) that would match every photo and
// video, in the order typed; the options dialog refuses them.
QStringList _catch_all_custom_junk_patterns(const QString &custom_text);

// The custom items (as typed, lower-cased) that can only ever fit the name of a
// photo or video (*.jpg, .mp4, mov, *.heic, img_[0-9]*.cr3), in the order typed:
// names with an extension of JUNK_SPARED_MEDIA_EXTENSIONS. Typed items never
// make such a file junk, so these find nothing; the options dialog says so.
QStringList _media_only_custom_junk_patterns(const QString &custom_text);

// The active rule set of the choice stored in the settings record. Call it on
// the thread that owns the record (the GUI thread) and pass the result on.
JunkRules _junk_scan_rules_from_settings(const nlohmann::ordered_json &settings_record);

// Whether the file at `path` is probable junk under `rules`. `root_folder` is the
// library folder (may be empty); only the part of the path below it is tested
// against the wildcards. The table's rules take any file. What the user typed
// never takes a photo or video: a file whose extension is one of
// JUNK_SPARED_MEDIA_EXTENSIONS, or whose leading bytes begin a photo or video
// (_leading_bytes_are_media), whatever its name. Those bytes are read only for
// a file that a typed rule alone would take; one that cannot be read is judged
// by its name.
bool _is_probable_junk_file(const QString &path, const QString &root_folder, const JunkRules &rules);

// Shell-style wildcard match of the whole text, case-sensitive: `*` any run of
// characters, `?` any one character, `[...]` one character of the set (ranges
// allowed), `[!...]` one character outside it. No escape character; a `[`
// without its closing `]` stands for itself.
bool junk_wildcard_match(const QString &pattern, const QString &text);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::JunkRules)
Q_DECLARE_METATYPE(tidyfold::JunkScanOptions)
