#include "app/settings.h"

#include "app/constants.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tidyfold {

using nlohmann::ordered_json;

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

ordered_json parse_settings_json(const QByteArray &bytes)
{
    // The parser would skip a byte-order mark silently; the file format has none.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ordered_json::object();
    ordered_json value = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return ordered_json::object();
    return value;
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
    if (!main_info.exists() && !main_info.isSymLink() &&
        main_info.absoluteFilePath() != QFileInfo(legacy).absoluteFilePath())
        path = legacy;

    m_settings = ordered_json::object();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return m_settings;
    m_settings = parse_settings_json(file.readAll());
    return m_settings;
}

bool SettingsStore::_save_settings()
{
    const QString target = _settings_file();
    QString error;
    bool saved = false;
    try {
        const std::string text = settings_json_text(m_settings);
        saved = platform::write_file_atomically(target, QByteArray::fromStdString(text), &error);
    } catch (const nlohmann::json::exception &e) {
        error = QStringLiteral("a value cannot be written as JSON (%1)").arg(QString::fromUtf8(e.what()));
        QFile::remove(target + QStringLiteral(".tmp"));
    }
    if (saved) {
        m_last_save_error.clear();
        return true;
    }
    m_last_save_error = QStringLiteral("Settings could not be saved to %1: %2").arg(target, error);
    if (m_first_save_error.isEmpty()) {
        m_first_save_error = m_last_save_error;
        if (m_on_first_failure)
            m_on_first_failure(m_first_save_error);
    }
    return false;
}

bool is_empty_value(const ordered_json &v)
{
    if (v.is_null())
        return true;
    if (v.is_boolean())
        return !v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.get<long long>() == 0;
    if (v.is_number_float())
        return v.get<double>() == 0.0;
    if (v.is_string() || v.is_array() || v.is_object())
        return v.empty() || (v.is_string() && v.get<std::string>().empty());
    return false;
}

void SettingsStore::_restore_saved_scan_root(const std::function<void(const QString &)> &set_scan_root,
                                             const std::function<void(const QString &)> &unreachable)
{
    const std::string key = LAST_SCAN_ROOT_SETTINGS_KEY.toStdString();
    if (!m_settings.is_object() || !m_settings.contains(key))
        return;
    const ordered_json &value = m_settings[key];
    if (is_empty_value(value))
        return;
    QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QString::fromStdString(value.dump());
    text = text.trimmed();
    if (text.isEmpty())
        return;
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
