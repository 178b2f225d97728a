#pragma once
// The settings file: one JSON object per user, held in memory as an insertion-ordered
// record and written back whole after every change.
//
// Writers change the record returned by settings() and then call _save_settings().
// Keys the program does not know are kept and written back unchanged, in their place.
// The record belongs to the GUI thread: a worker gets a copy of what it needs.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tidyfold {

// The file's exact text for a record: 2-space indent, ": " between key and value,
// non-ASCII characters as they are, members in record order, CRLF line ends, no
// line end after the closing brace. Throws nlohmann::json::exception for a value
// that cannot be written (text that is not valid UTF-8).
std::string settings_json_text(const nlohmann::ordered_json &record);
// Values that count as "nothing stored": missing, null, false, 0, "", [] and {}.
// The one emptiness rule for values read from the settings and from records.
bool is_empty_value(const nlohmann::ordered_json &value);

// Arrays and objects in the settings file nest at most this deep.
inline constexpr int SETTINGS_MAX_NESTING = 256;

// Parses the file's bytes. Anything but a JSON object in valid UTF-8 without a
// byte-order mark, nested at most SETTINGS_MAX_NESTING deep and with every
// number in range, gives an empty record and says why in `why` (left empty
// when the bytes were read).
nlohmann::ordered_json parse_settings_json(const QByteArray &bytes, QString *why = nullptr);

class SettingsStore {
public:
    // `program_folder` takes the settings file when no per-user folder can be
    // made, and is where a settings file of an earlier version is looked for;
    // empty means the executable's own folder.
    explicit SettingsStore(QString program_folder = {}) : m_program_folder(std::move(program_folder)) {}

    nlohmann::ordered_json &settings() { return m_settings; }
    const nlohmann::ordered_json &settings() const { return m_settings; }

    // Path of the settings file: <LOCALAPPDATA>/Tidyfold when LOCALAPPDATA is set,
    // else <user config folder>/Tidyfold, else the program folder; the folder is
    // created when missing. Worked out anew at every call.
    QString _settings_file() const;

    // Reads the file into the record and returns it. A missing or empty file
    // gives an empty record. A file that cannot be read or parsed gives one
    // too, after it is renamed to "<file>.bad" ("<file>.bad.2" and on when
    // that is taken; nothing is overwritten), so a later save does not lose
    // it; load_problem() then says what happened. When it cannot be renamed it
    // stays, and saves of this run refuse to replace it.
    nlohmann::ordered_json &_load_settings();

    // What went wrong reading the settings file at the last load, for the
    // user; empty when it was read (or there was none).
    QString load_problem() const { return m_load_problem; }

    // Writes the whole record (to "<file>.tmp", then renamed over the file).
    // Returns whether it was saved. On failure the previous file and the in-memory
    // record are kept; the first failure of the run is kept in first_save_error()
    // and handed to the failure handler once.
    bool _save_settings();

    // Description of the first failed save of this run; empty while none failed.
    QString first_save_error() const { return m_first_save_error; }
    QString last_save_error() const { return m_last_save_error; }
    // Called once, at the first failed save of the run, with its description.
    void set_first_save_failure_handler(std::function<void(const QString &)> handler)
    {
        m_on_first_failure = std::move(handler);
    }

    // Brings back the library folder of the previous run: a usable last_scan_root is
    // made absolute and normalised and, when it is an existing folder, handed to
    // set_scan_root (which stores and saves it again). A folder that does not
    // exist now (its drive may not be mounted yet) stays in the settings and is
    // handed to `unreachable`. An empty or false-like value changes nothing.
    void _restore_saved_scan_root(const std::function<void(const QString &)> &set_scan_root,
                                  const std::function<void(const QString &)> &unreachable = {});

private:
    QString program_folder() const;
    void _keep_unreadable_settings_aside(const QString &path, const QString &why);

    nlohmann::ordered_json m_settings = nlohmann::ordered_json::object();
    QString m_program_folder;
    QString m_first_save_error;
    QString m_last_save_error;
    QString m_load_problem;
    QString m_unreadable_file;  // an unreadable settings file that could not be kept aside
    std::function<void(const QString &)> m_on_first_failure;
};

}  // namespace tidyfold
