/*
 * Starts the feature installation in a separate helper process and reads back what it reports. The
 * launch looks for the helper in and below the program folder, builds its argument list and spawns
 * it, giving the caller an object that watches the process. Progress and result come back through
 * small text files named after one time stamp; both go through the same record parser and differ
 * in how the number is then read. Other functions remove such files and keep the log of a failed
 * run.
 */
#include "runtime/installer.h"
#include "platform/fd_io.h"

#include "platform/user_dirs.h"
#include "runtime/runtime_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tidyfold::runtime {

namespace {

// The record's number part: a decimal literal, nothing else.
std::optional<double> parse_number(const QString &text)
{
    // Accepts forms such as 45, 45., .5 and 1e2; words such as nan or inf and hexadecimal numbers
    // do not match.
    static const QRegularExpression literal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!literal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // 1e999 fits the pattern but overflows to infinity, so it is refused here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The record split into its number and message parts; no value when absent.
std::optional<std::pair<double, QString>> parse_record(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    // Bytes that do not decode are dropped.
    const QString text = QString::fromUtf8(bytes).remove(QChar::ReplacementCharacter).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Only the first bar splits: 45|a|b gives 45 and the message a|b. Without a bar the whole text
    // is the number and the message is empty; with nothing before the bar the number fails to
    // parse.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    const QString number = (bar < 0 ? text : text.left(bar)).trimmed();
    const QString message = bar < 0 ? QString() : text.mid(bar + 1).trimmed();
    const std::optional<double> value = parse_number(number);
    if (!value)
        return std::nullopt;
    return std::make_pair(*value, message);
}

std::optional<QByteArray> read_exchange_file(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // After a successful open the QFile closes the descriptor; when the open fails it has to be
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads at most 1048576 bytes (1 MiB); the rest of a longer file is ignored.
    return file.read(1 << 20);
}

}  // namespace

QString _resolve_rel_path(const QString &rel_path)
{
    if (QDir::isAbsolutePath(rel_path))
        return rel_path;
    return QDir(runtime_program_folder()).filePath(rel_path);
}

std::optional<QString> _find_additional_features_install_script()
{
    for (const QString &candidate : {QStringLiteral("scripts/") + INSTALL_SCRIPT_NAME, INSTALL_SCRIPT_NAME}) {
        const QString path = _resolve_rel_path(candidate);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

QStringList _helper_exe_candidates()
{
    const QString program = runtime_program_folder();
    // The packaged program keeps no separate resource folder: the third folder is
    // the program folder again.
    const QStringList folders = {program, QDir(program).filePath(QStringLiteral("tools")), program};
    // Three folders with two names each give six paths, the last two repeating the first two;
    // _find_helper_exe skips the repeats.
    QStringList candidates;
    for (const QString &folder : folders) {
        for (const QString &name : HELPER_NAMES)
            candidates << QDir(folder).filePath(name);
    }
    return candidates;
}

std::optional<QString> _find_helper_exe()
{
    QSet<QString> seen;
    for (const QString &candidate : _helper_exe_candidates()) {
        if (seen.contains(candidate))
            continue;
        seen.insert(candidate);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

QStringList helper_command_line(const QString &helper, const QString &script, const QString &log_file,
                                const QString &progress_file, const QString &done_file, bool require_admin)
{
    QStringList argv = {helper,
                        QStringLiteral("--run-powershell-script"),
                        script,
                        QStringLiteral("--log-file"),
                        log_file,
                        QStringLiteral("--progress-file"),
                        progress_file,
                        QStringLiteral("--done-file"),
                        done_file,
                        QStringLiteral("--self-exe-path"),
                        helper};
    if (require_admin)
        argv << QStringLiteral("--require-admin");
    return argv;
}

InstallerProcess::~InstallerProcess()
{
    if (!m_pidfd.is_valid() || m_pidfd.exit_code())
        return;
    // The descriptor moves into the thread because this object is going away, and detaching lets
    // the destructor return at once. Anything but a definite true from has_ended keeps the loop
    // asking, every 50 ms.
    std::thread([pidfd = std::move(m_pidfd)]() mutable {
        // Once the process has ended one more wait reaps it (or finds it reaped).
        while (!pidfd.exit_code() && pidfd.has_ended() != true)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pidfd.exit_code();
    }).detach();
}

std::unique_ptr<InstallerProcess> start_detached_process(const QStringList &argv)
{
    if (argv.isEmpty())
        throw std::runtime_error("no program to start");
    // Owns the bytes that the pointers below refer to, so it must be complete before they are
    // taken and must live until the spawn returns.
    std::vector<QByteArray> encoded;
    encoded.reserve(static_cast<size_t>(argv.size()));
    for (const QString &argument : argv)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> pointers;
    for (QByteArray &argument : encoded)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a signal to the program's terminal or process group does
    // not reach an installation in progress.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path. It returns the
    // error number instead of setting errno.
    const int error = ::posix_spawn(&pid, pointers.front(), nullptr, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error(
            QStringLiteral("%1 could not be started: %2").arg(argv.first(), platform::errno_text(error)).toStdString());
    platform::PidFd pidfd(pid);
    if (!pidfd.is_valid())
        throw std::runtime_error(QStringLiteral("%1 ended before it could be watched").arg(argv.first()).toStdString());
    return std::make_unique<InstallerProcess>(std::move(pidfd));
}

std::unique_ptr<InstallerProcess> _launch_powershell_script(const QString &script, const QString &log_file,
                                                            const QString &progress_file, const QString &done_file,
                                                            bool require_admin)
{
    const std::optional<QString> helper = _find_helper_exe();
    if (!helper)
        throw std::runtime_error("helper was not found. Reinstall Tidyfold to restore installer operations.");
    return start_detached_process(helper_command_line(*helper, script, log_file, progress_file, done_file, require_admin));
}

InstallExchangeFiles install_exchange_files(qint64 stamp_ms)
{
    const QString dir = platform::user_temp_dir();
    if (dir.isEmpty())
        return {};
    const QString base = QDir(dir).filePath(QStringLiteral("Tidyfold_AdditionalFeatures_%1").arg(stamp_ms));
    // The order must match the fields of InstallExchangeFiles: progress, done, log.
    return {base + QStringLiteral("_progress.txt"), base + QStringLiteral("_done.txt"), base + QStringLiteral(".log")};
}

std::optional<std::pair<int, QString>> parse_install_status_text(const QByteArray &bytes)
{
    const auto record = parse_record(bytes);
    if (!record)
        return std::nullopt;
    // 45.9 becomes 45, -3 becomes 0 and 250 becomes 100. Clamping comes before the cast because a
    // double beyond the int range, such as 1e300, has no defined conversion.
    const double clamped = std::clamp(std::trunc(record->first), 0.0, 100.0);
    return std::make_pair(static_cast<int>(clamped), record->second);
}

std::optional<std::pair<int, QString>> _parse_progress_file_line(const QString &path)
{
    const std::optional<QByteArray> bytes = read_exchange_file(path);
    return bytes ? parse_install_status_text(*bytes) : std::nullopt;
}

std::optional<DoneRecord> parse_done_file(const QString &path)
{
    const std::optional<QByteArray> bytes = read_exchange_file(path);
    if (!bytes)
        return std::nullopt;
    const auto record = parse_record(*bytes);
    if (!record)
        return std::nullopt;
    // Takes the number straight from the record: through parse_install_status_text both -1 and 0.7
    // would turn into 0 and read as success.
    return DoneRecord{record->first == 0.0, record->second};
}

void _safe_remove_path(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A link is removed itself, even a broken one or one to a folder, and its target is left
    // alone; real folders are not touched.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(path);
}

QString keep_failed_install_log(const QString &log_file)
{
    if (log_file.isEmpty() || !QFileInfo(log_file).isFile())
        return {};
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = QDir(data).filePath(QStringLiteral("Tidyfold/install-logs"));
    // The empty data folder is tested first, so no folder is created from a relative path.
    if (data.isEmpty() || !platform::ensure_private_dir(folder))
        return log_file;
    const QString target = QDir(folder).filePath(QFileInfo(log_file).fileName());
    // When the target name is taken, the rename is skipped and the copy refuses to overwrite too,
    // so the old path is returned. When only the rename fails, a copy and a remove take its place.
    if (QFileInfo::exists(target) || !QFile::rename(log_file, target)) {
        if (!QFile::copy(log_file, target))
            return log_file;
        QFile::remove(log_file);
    }
    return target;
}

}  // namespace tidyfold::runtime
