/*
 * Keeps the settings record in step with its file. Loading picks a path, parses the bytes and,
 * when that fails, moves the file aside so that a later save cannot destroy it; saving turns the
 * record into text and replaces the file. The two share the path of an unreadable file that could
 * not be moved, which a save checks before it writes. A load that succeeds leaves both the reason
 * text and the load problem empty.
 */
#include "app/settings.h"

#include "app/constants.h"
#include "platform/atomic_file.h"
#include "platform/safe_move.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace tidyfold {

using nlohmann::ordered_json;

// Inside strings the JSON writer escapes a line feed as a backslash and an n, so each raw line
// feed in its output is a line end, and turning it into CRLF cannot alter a stored value.
std::string settings_json_text(const ordered_json &record)
{
    const std::string text = record.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

namespace {

// The deepest nesting of arrays and objects in JSON text, counted outside
// strings; stops counting once past `limit`. Checked before parsing, since the
// parsed value of a deeper text would overflow the stack of the writer.
int json_nesting_depth(const QByteArray &bytes, int limit)
{
    // For {"a":[1,"]"]} the depth goes 1, 2, 1, 0 and the result is 2: the bracket inside the
    // string is skipped. Past the limit the loop stops, so the result is then limit + 1.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
        } else if (c == ']' || c == '}') {
            // Stray closers can take the depth below zero, but the parser rejects text at the
            // first of them, so the low count lets no deep value through.
            --depth;
        }
    }
    return deepest;
}

void set_why(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

}  // namespace

ordered_json parse_settings_json(const QByteArray &bytes, QString *why)
{
    // Cleared first because callers take an empty reason as success.
    set_why(why, QString());
    // The parser would skip a byte-order mark silently; the file format has none.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        set_why(why, QStringLiteral("it starts with a byte-order mark"));
        return ordered_json::object();
    }
    if (json_nesting_depth(bytes, SETTINGS_MAX_NESTING) > SETTINGS_MAX_NESTING) {
        set_why(why, QStringLiteral("it is nested deeper than %1 levels").arg(SETTINGS_MAX_NESTING));
        return ordered_json::object();
    }
    // Syntax errors, invalid UTF-8 and numbers out of range all arrive as this one exception
    // family.
    try {
        ordered_json value = ordered_json::parse(bytes.constBegin(), bytes.constEnd());
        if (!value.is_object()) {
            set_why(why, QStringLiteral("it does not hold a JSON object"));
            return ordered_json::object();
        }
        return value;
    } catch (const nlohmann::json::exception &e) {
        set_why(why, QString::fromUtf8(e.what()));
        return ordered_json::object();
    }
}

QString SettingsStore::program_folder() const
{
    return m_program_folder.isEmpty() ? APP_DIR() : m_program_folder;
}

QString SettingsStore::_settings_file() const
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA").trimmed();
    QStringList bases;
    if (!local.isEmpty())
        bases << local;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        bases << config;
    // The first base whose folder exists or can be created wins; a failure moves on to the next.
    for (const QString &base : bases) {
        const QString folder = QDir(base).filePath(APP_ID);
        if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
            return QDir(folder).filePath(APP_SETTINGS_NAME);
    }
    return QDir(program_folder()).filePath(APP_SETTINGS_NAME);
}

ordered_json &SettingsStore::_load_settings()
{
    QString path = _settings_file();
    const QString legacy = QDir(program_folder()).filePath(APP_SETTINGS_NAME);
    const QFileInfo main_info(path);
    // A dangling link counts as a present file, so the legacy file is not read in its place. Only
    // this read falls back: saves go to the path from _settings_file(), so the first one after a
    // legacy load writes the per-user file.
    if (!main_info.exists() && !main_info.isSymLink() &&
        main_info.absoluteFilePath() != QFileInfo(legacy).absoluteFilePath())
        path = legacy;

    // Reset before any early return, so that a second load carries nothing over from the first.
    m_settings = ordered_json::object();
    m_load_problem.clear();
    m_unreadable_file.clear();
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return m_settings;
    QString why;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Closed before the file may be renamed below, since Windows can refuse to rename an open
        // file.
        file.close();
        if (bytes.trimmed().isEmpty())
            return m_settings;  // nothing in it to lose
        m_settings = parse_settings_json(bytes, &why);
    } else {
        why = file.errorString();
    }
    if (!why.isEmpty())
        _keep_unreadable_settings_aside(path, why);
    return m_settings;
}

void SettingsStore::_keep_unreadable_settings_aside(const QString &path, const QString &why)
{
    QString kept;
    QString move_error;
    // Tries .bad, then .bad.2, .bad.3 and so on. The existence check skips taken names, dangling
    // links included, and the move itself refuses to replace, which covers a name taken in
    // between; the loop then goes on to the next number.
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate = path + QStringLiteral(".bad") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        const platform::MoveResult moved = platform::move_file_no_replace(path, candidate);
        if (moved.ok) {
            kept = candidate;
            break;
        }
        move_error = moved.error;
        if (!QFileInfo::exists(candidate))
            break;  // the name was free: moving is what failed
    }
    if (kept.isEmpty()) {
        // The file stays, and is not replaced by a save of this run either.
        m_unreadable_file = path;
        m_load_problem = QStringLiteral("The settings file %1 could not be read (%2) and could not be kept aside "
                                        "(%3). Tidyfold starts with its default settings and will not save them "
                                        "over that file.")
                             .arg(path, why, move_error);
        return;
    }
    m_load_problem = QStringLiteral("The settings file could not be read (%1). It was kept as %2; Tidyfold starts "
                                    "with its default settings.")
                         .arg(why, kept);
}

bool SettingsStore::_save_settings()
{
    const QString target = _settings_file();
    QString error;
    bool saved = false;
    // Only the very file that could not be moved is protected. When that was a legacy file in the
    // program folder and the target is the per-user one, the paths differ and the save goes ahead.
    if (!m_unreadable_file.isEmpty() &&
        QFileInfo(m_unreadable_file).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) {
        error = QStringLiteral("the file that could not be read is left as it is");
    } else {
        // The text is complete before the file is touched, so a value that cannot be written
        // leaves the previous file as it was.
        try {
            const std::string text = settings_json_text(m_settings);
            saved = platform::write_file_atomically(target, QByteArray::fromStdString(text), &error);
        } catch (const nlohmann::json::exception &e) {
            error = QStringLiteral("a value cannot be written as JSON (%1)").arg(QString::fromUtf8(e.what()));
            QFile::remove(target + QStringLiteral(".tmp"));
        }
    }
    if (saved) {
        m_last_save_error.clear();
        return true;
    }
    m_last_save_error = QStringLiteral("Settings could not be saved to %1: %2").arg(target, error);
    // The first error is never cleared, not even by a later successful save, which is what limits
    // the handler to one call.
    if (m_first_save_error.isEmpty()) {
        m_first_save_error = m_last_save_error;
        if (m_on_first_failure)
            m_on_first_failure(m_first_save_error);
    }
    return false;
}

// The test looks at the stored type and does not convert: "0", " " and [0] all count as values,
// while 0.0 and {} do not.
bool is_empty_value(const ordered_json &v)
{
    if (v.is_null())
        return true;
    if (v.is_boolean())
        return !v.get<bool>();
    if (v.is_number_integer())
        return v.get<std::int64_t>() == 0;
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() == 0;
    if (v.is_number_float())
        return v.get<double>() == 0.0;
    if (v.is_string())
        return v.get_ref<const std::string &>().empty();
    if (v.is_array() || v.is_object())
        return v.empty();
    return false;
}

void SettingsStore::_restore_saved_scan_root(const std::function<void(const QString &)> &set_scan_root,
                                             const std::function<void(const QString &)> &unreachable)
{
    const std::string key = LAST_SCAN_ROOT_SETTINGS_KEY.toStdString();
    // Checked first because operator[] on a record that can be changed would insert a missing key
    // as null, and the next save would write it.
    if (!m_settings.is_object() || !m_settings.contains(key))
        return;
    const ordered_json &value = m_settings[key];
    if (is_empty_value(value))
        return;
    // A value that is not a string is used as its JSON text, so 42 becomes the folder name "42".
    QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QString::fromStdString(value.dump());
    text = text.trimmed();
    if (text.isEmpty())
        return;
    // A relative path is resolved against the working directory: with /home/u as that directory,
    // "a/../pics" becomes /home/u/pics.
    const QString path = QDir::cleanPath(QFileInfo(text).absoluteFilePath());
    if (QFileInfo(path).isDir()) {
        set_scan_root(path);
        return;
    }
    // A start at login can come before the desktop mounts removable and
    // network drives: a folder that is not there now is kept, and only the
    // user's next choice replaces it.
    if (unreachable)
        unreachable(path);
}

}  // namespace tidyfold
