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

// Gives the file at `to` every user attribute of the file at `from` (links
// followed for `from`, not for `to`), such as the tags, ratings and comments a
// desktop keeps there, so that a new version of a file keeps them. Succeeds
// when all were copied, and when `from` has none or lies on a file system
// that keeps none. Fails when one that `from` has cannot be read or set on
// `to`: `error` then names the attribute and the system's reason, and `code`
// holds the errno value.
bool copy_user_attributes(const QString &from, const QString &to, QString *error = nullptr, int *code = nullptr);

}  // namespace tidyfold::platform
