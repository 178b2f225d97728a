#pragma once
// The last step of an update, which the running program cannot do itself: a
// short-lived POSIX shell script of ours, started in a session of its own,
// waits until the program has exited, checks the package's SHA-256 once more,
// runs the install command, starts the program again after a successful
// install, removes the package and its log after success, and deletes itself.
#include <QString>

namespace tidyfold {

// The install command, a build setting (TIDYFOLD_UPDATE_INSTALL_COMMAND): words
// separated by blanks, where FILE stands for the package's file name; it runs
// in the package's folder.
QString update_install_command();
// The installed program, started again after the install (with
// --post-update-relaunch when the relaunch path cannot be started).
QString update_installed_program();

struct UpdaterOptions {
    // Where the script and its log go; empty: the private update folder.
    QString folder;
    QString install_command = update_install_command();
    QString installed_program = update_installed_program();
    // How many one-second waits for the program to exit.
    int wait_passes = 120;
};

// A text as one single-quoted shell word.
QString _sh_literal(const QString &value);

// Writes the script (created exclusively, mode 0600, in a private folder) and
// starts it with setsid, keeping no handle to it. The package must exist and
// end in ".deb" (any letter case) and sha256_hex must be its 64-digit digest.
// app_pid <= 0: nothing to wait for, the script pauses two seconds instead.
// relaunch_path empty: the installed program. True when the script was started;
// the install's outcome is never known to the program.
bool run_updater(const QString &installer_path, const QString &sha256_hex, qint64 app_pid,
                 const QString &relaunch_path = {}, const UpdaterOptions &options = {});

}  // namespace tidyfold
