#pragma once
// The installer hand-off: the install script and our helper program beside the
// program, the helper's command line and start, and the exchange files through
// which the helper reports back ("number|message" records).
//
// The helper is started detached (its own session, not a tracked child) and held
// by a pid file descriptor; the program asks it, without waiting, whether it has
// ended. The exchange files lie in the user's private 0700 temporary folder.
#include "platform/process.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

namespace tidyfold::runtime {

inline const QString INSTALL_SCRIPT_NAME = QStringLiteral("install_additional_features.sh");
inline const QStringList HELPER_NAMES = {QStringLiteral("helper"), QStringLiteral("TidyfoldHelper")};

QString _resolve_rel_path(const QString &rel_path);
std::optional<QString> _find_additional_features_install_script();
QStringList _helper_exe_candidates();
std::optional<QString> _find_helper_exe();

// The helper's argument list (the helper's own path first).
QStringList helper_command_line(const QString &helper, const QString &script, const QString &log_file,
                                const QString &progress_file, const QString &done_file, bool require_admin);

// A started helper process.
class InstallerProcess {
public:
    explicit InstallerProcess(platform::PidFd pidfd) : m_pidfd(std::move(pidfd)) {}
    // A helper still running when this goes (it writes its done file just before
    // it exits) is waited for on a thread of its own, so it is reaped and never
    // left behind as a zombie.
    virtual ~InstallerProcess();
    // The exit code once it has ended, without waiting.
    virtual std::optional<int> exit_code() { return m_pidfd.exit_code(); }
    long long pid() const { return m_pidfd.pid(); }

private:
    platform::PidFd m_pidfd;
};

// Starts the argument list (argv[0] is the program) detached; throws
// std::runtime_error when it cannot be started.
std::unique_ptr<InstallerProcess> start_detached_process(const QStringList &argv);
// Finds the helper and starts it with the command line above. Throws
// std::runtime_error ("helper was not found. ...") when there is no helper.
std::unique_ptr<InstallerProcess> _launch_powershell_script(const QString &script, const QString &log_file,
                                                            const QString &progress_file, const QString &done_file,
                                                            bool require_admin = false);

// ---- Exchange files ----

struct InstallExchangeFiles {
    QString progress;
    QString done;
    QString log;
};
// The three files of an installation started at stamp_ms, in the private
// temporary folder (empty paths when there is none).
InstallExchangeFiles install_exchange_files(qint64 stamp_ms);

// One "number|message" record: the whole file, trimmed, split at the first bar;
// the number a decimal literal, truncated toward zero and clamped to 0..100.
// No value when the file is missing, unreadable, empty or malformed (a record that
// begins with a byte-order mark is malformed).
std::optional<std::pair<int, QString>> parse_install_status_text(const QByteArray &bytes);
std::optional<std::pair<int, QString>> _parse_progress_file_line(const QString &path);
// The done file's record: its number is the installation's exit code and only
// exactly 0 is success (any other number, such as -1 or 0.7, is a failure and is
// never clamped into one). No value as above.
struct DoneRecord {
    bool success = false;
    QString message;
};
std::optional<DoneRecord> parse_done_file(const QString &path);

void _safe_remove_path(const QString &path);
// Moves the log of a failed installation to the user's own data folder
// (<data>/Tidyfold/install-logs) and returns its new path; the old path when it
// cannot be moved, empty when there is no log.
QString keep_failed_install_log(const QString &log_file);

}  // namespace tidyfold::runtime
