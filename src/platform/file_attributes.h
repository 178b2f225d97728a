#pragma once
// Extended attributes in the user namespace ("user.*"), which travel with a
// file through renames on the same file system. Not every file system keeps
// them (FAT, exFAT, some network shares): there the calls report failure.
#include <QByteArray>
#include <QString>
#include <optional>

namespace tidyfold::platform {

// The value of attribute `name` (without the "user." prefix) of the file at
// `path`, links followed; nothing when absent or unreadable.
std::optional<QByteArray> user_attribute(const QString &path, const QString &name);

// Sets attribute `name` to `value`; returns success.
bool set_user_attribute(const QString &path, const QString &name, const QByteArray &value);

}  // namespace tidyfold::platform
