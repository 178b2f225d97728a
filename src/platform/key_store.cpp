/*
 * Reads, writes or deletes one named value in the INI file that belongs to a key. Each operation
 * works out the path anew and opens its own QSettings object on it.
 */
#include "platform/key_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tidyfold::platform {

QString key_store_path(const QString &key)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(key + QLatin1Char('/') + key + QStringLiteral(".conf"));
}

std::optional<QVariant> read_key_value(const QString &key, const QString &name)
{
    const QString path = key_store_path(key);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QSettings store(path, QSettings::IniFormat);
    // For a missing name value() would give an invalid QVariant, so contains() is asked first and
    // absence becomes no value.
    if (store.status() != QSettings::NoError || !store.contains(name))
        return std::nullopt;
    return store.value(name);
}

bool write_key_value(const QString &key, const QString &name, const QVariant &value)
{
    const QString path = key_store_path(key);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSettings store(path, QSettings::IniFormat);
    store.setValue(name, value);
    // setValue() changes only memory; sync() writes the file, so the status must be read after it
    // to cover a failed save.
    store.sync();
    return store.status() == QSettings::NoError;
}

bool delete_key_value(const QString &key, const QString &name)
{
    const QString path = key_store_path(key);
    if (!QFileInfo::exists(path))
        return true;
    QSettings store(path, QSettings::IniFormat);
    store.remove(name);
    store.sync();
    return store.status() == QSettings::NoError;
}

}  // namespace tidyfold::platform
