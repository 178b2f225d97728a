#pragma once
// Extended attributes ("user.*" and the others a new version of a file must
// keep), which travel with a file through renames on the same file system. Not every file system keeps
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

// Gives the file at `to` the extended attributes of the file at `from` (links
// followed for `from`, not for `to`) that this process may read and write:
// every one in the user namespace (the tags, ratings and comments a desktop
// keeps there), in the trusted and security namespaces (those the process
// sees), and the access control list, so that a new version of a file keeps
// them and grants no one more or less than the old one did. An access
// control list that `to` has and `from` lacks (one given by the folder's
// default list) is taken off. Succeeds when all were copied, and when `from`
// has none or lies on a file system that keeps none. Fails when one that
// `from` has cannot be read or set on `to`: `error` then names the attribute
// and the system's reason, and `code` holds the errno value.
bool copy_extended_attributes(const QString &from, const QString &to, QString *error = nullptr, int *code = nullptr);

}  // namespace tidyfold::platform
