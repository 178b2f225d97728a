#pragma once
// Start at login: an XDG autostart entry, <config>/autostart/<name>.desktop, whose
// Exec line holds the command to run when the user logs in.
#include <QString>
#include <optional>

namespace tidyfold::platform {

QString autostart_entry_path(const QString &name);

// One argument of an Exec line, in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash and '%' doubled, as the Desktop Entry rules ask.
QString quote_exec_argument(const QString &argument);

// The entry's command: its Exec value with the file-level escapes undone, trimmed.
// No value when the entry is missing, unreadable, has no Exec line, or is switched
// off (Hidden=true, X-GNOME-Autostart-enabled=false).
std::optional<QString> read_autostart_command(const QString &name);

// Writes the whole entry (replacing one step) with the given Exec command; creates
// the autostart folder when missing. False on any failure.
bool write_autostart_command(const QString &name, const QString &command);

// Removes the entry. True also when it does not exist.
bool delete_autostart_entry(const QString &name);

}  // namespace tidyfold::platform
