/*
 * Decides what to do with the login entry from three things: the command built for this program,
 * the stored entry and a flag. An unset flag means the default is still to be applied; a set flag
 * without an entry means the user switched it off; an entry that differs is rewritten. Both the
 * first run and the switch therefore change the entry first and set the flag last.
 */
#include "app/start_at_login.h"

#include "app/build_kind.h"
#include "app/constants.h"
#include "platform/autostart_entry.h"
#include "platform/key_store.h"
#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

namespace tidyfold {

std::optional<QString> _startup_executable_path()
{
    if (!_is_frozen_or_compiled_app())
        return std::nullopt;
    const QString exe = platform::current_executable_path();
    if (exe.isEmpty())
        return std::nullopt;
    const QString dir = QFileInfo(exe).canonicalPath();
    if (dir.isEmpty())
        return std::nullopt;
    // The name comes from the constant and not from the running file, so only the folder depends
    // on what is running.
    return QDir(dir).filePath(STARTUP_EXECUTABLE_NAME);
}

std::optional<QString> _startup_command()
{
    const std::optional<QString> path = _startup_executable_path();
    if (!path)
        return std::nullopt;
    // Stored entries are compared with this text exactly, so a change in quoting or spacing makes
    // existing ones count as different until they are rewritten.
    return platform::quote_exec_argument(*path) + QLatin1Char(' ') + STARTUP_ARGUMENT;
}

std::optional<QString> _read_startup_entry()
{
    std::optional<QString> command = platform::read_autostart_command(STARTUP_VALUE_NAME);
    if (!command)
        return std::nullopt;
    const QString trimmed = command->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool _write_startup_entry(const QString &command)
{
    return platform::write_autostart_command(STARTUP_VALUE_NAME, command);
}

bool _delete_startup_entry() { return platform::delete_autostart_entry(STARTUP_VALUE_NAME); }

bool _startup_preference_initialized()
{
    const std::optional<QVariant> value =
        platform::read_key_value(STARTUP_PREFERENCES_KEY, STARTUP_INITIALIZED_VALUE);
    if (!value)
        return false;
    bool ok = false;
    // Text that is not a whole number, such as "yes", counts as unset, just like 0.
    const qlonglong number = value->toString().trimmed().toLongLong(&ok);
    return ok && number != 0;
}

bool _mark_startup_preference_initialized()
{
    return platform::write_key_value(STARTUP_PREFERENCES_KEY, STARTUP_INITIALIZED_VALUE, 1);
}

bool _start_with_windows_enabled()
{
    const std::optional<QString> command = _startup_command();
    if (!command)
        return false;
    const std::optional<QString> entry = _read_startup_entry();
    return entry && *entry == *command;
}

bool _initialize_start_with_windows()
{
    const std::optional<QString> command = _startup_command();
    if (!command)
        return false;
    const std::optional<QString> entry = _read_startup_entry();
    if (!_startup_preference_initialized()) {
        if (!_write_startup_entry(*command))
            return false;  // the flag stays unset: the default is tried again next time
        return _mark_startup_preference_initialized();
    }
    if (!entry)
        return false;  // the user turned it off
    if (*entry != *command)
        return _write_startup_entry(*command);  // repairs a moved program folder
    return true;
}

bool _set_start_with_windows(bool enabled)
{
    const std::optional<QString> command = _startup_command();
    if (!command)
        return false;
    const bool changed = enabled ? _write_startup_entry(*command) : _delete_startup_entry();
    if (!changed)
        return false;
    // Recorded after switching off too; otherwise the next _initialize_start_with_windows() would
    // find no flag and write the entry again.
    return _mark_startup_preference_initialized();
}

}  // namespace tidyfold
