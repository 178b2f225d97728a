#pragma once
// The program's own per-user key-value store: an INI file under the user's config
// folder (<config>/<key>/<key>.conf), read and written through QSettings. It holds
// the few values that do not belong in the settings file.
#include <QString>
#include <QVariant>
#include <optional>

namespace tidyfold::platform {

// Path of the store file of `key` (for example "Tidyfold").
QString key_store_path(const QString &key);

// The value `name` of the store `key`; no value when missing or unreadable.
std::optional<QVariant> read_key_value(const QString &key, const QString &name);

// Writes the value and flushes the store to disk. False when it could not be saved.
bool write_key_value(const QString &key, const QString &name, const QVariant &value);

// Removes the value. True also when it (or the store) did not exist.
bool delete_key_value(const QString &key, const QString &name);

}  // namespace tidyfold::platform
