/*
 * Hands the install over to a shell script that outlives the program. run_updater checks the
 * package name, the digest and the folder, has compose_script build the whole script text, writes
 * it to a new file and starts it detached. Each value from outside goes into the script through
 * _sh_literal, so the shell reads it as data. The script in turn waits, checks the digest,
 * installs, relaunches and cleans up. A failed write or start removes the script file again.
 */
#include "update/updater.h"

#include "update/update_download.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tidyfold {

QString update_install_command() { return QStringLiteral(TIDYFOLD_UPDATE_INSTALL_COMMAND); }
QString update_installed_program() { return QStringLiteral(TIDYFOLD_INSTALLED_PROGRAM); }

// Inside single quotes only the quote itself is special to the shell, so each one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Blanks, $ and backslashes need
// no care.
QString _sh_literal(const QString &value)
{
    QString quoted = value;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

namespace {

// Id128 gives 32 hex digits without braces or dashes. Each call draws a new name, so a script and
// its log do not share one.
QString random_name(const char *suffix)
{
    return QStringLiteral("tidyfold-updater-") + QUuid::createUuid().toString(QUuid::Id128) +
           QString::fromLatin1(suffix);
}

// The install command as shell words, FILE replaced by the package's name.
QString install_words(const QString &command, const QString &file_name)
{
    // The command is split before FILE is replaced, so a blank in the package name does not split
    // a word: "tool -i ./FILE" with "a b.deb" gives 'tool' '-i' './a b.deb'. As each word is
    // quoted, shell operators or variables in the command reach the tool as plain text.
    QStringList words;
    for (QString word : command.split(u' ', Qt::SkipEmptyParts)) {
        word.replace(QStringLiteral("FILE"), file_name);
        words << _sh_literal(word);
    }
    return words.join(u' ');
}

QString compose_script(const QString &script_path, const QString &installer, const QString &sha256_lower,
                       const QString &log_path, qint64 pid, const QString &relaunch, const UpdaterOptions &options)
{
    // The script is started in "/", so it needs absolute paths instead of ones relative to the
    // program's working folder.
    const QFileInfo package(installer);
    QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Tidyfold updater: waits for the program to exit, installs the update, starts the program again."),
        QStringLiteral("umask 077"),
        QStringLiteral("SCRIPT_PATH=") + _sh_literal(script_path),
        QStringLiteral("INSTALLER_PATH=") + _sh_literal(package.absoluteFilePath()),
        QStringLiteral("INSTALLER_DIR=") + _sh_literal(package.absolutePath()),
        QStringLiteral("INSTALLER_SHA256=") + _sh_literal(sha256_lower),
        QStringLiteral("INSTALL_LOG=") + _sh_literal(log_path),
        QStringLiteral("RELAUNCH_1=") + _sh_literal(relaunch),
        QStringLiteral("RELAUNCH_2=") + _sh_literal(options.installed_program),
    };
    // kill -0 sends no signal and only asks whether the process exists. The loop leaves as soon as
    // it is gone, or after wait_passes seconds. If it still runs then, nothing is installed: the
    // script logs that, deletes itself and keeps the package.
    if (pid > 0) {
        lines << QStringLiteral("TARGET_PID=%1").arg(pid)
              << QStringLiteral("i=0")
              << QStringLiteral("while [ \"$i\" -lt %1 ]; do").arg(options.wait_passes)
              << QStringLiteral("  kill -0 \"$TARGET_PID\" 2>/dev/null || break")
              << QStringLiteral("  sleep 1")
              << QStringLiteral("  i=$((i + 1))")
              << QStringLiteral("done")
              << QStringLiteral("if kill -0 \"$TARGET_PID\" 2>/dev/null; then")
              << QStringLiteral("  echo '[UPDATER] Installation cancelled because the previous Tidyfold process did "
                                "not exit.' >> \"$INSTALL_LOG\"")
              << QStringLiteral("  rm -f -- \"$SCRIPT_PATH\"")
              << QStringLiteral("  exit 0")
              << QStringLiteral("fi");
    } else {
        lines << QStringLiteral("sleep 2");
    }
    // The package is checked once more right before it is installed: it must
    // still be the file that was verified.
    lines << QStringLiteral("if printf '%s  %s\\n' \"$INSTALLER_SHA256\" \"$INSTALLER_PATH\" | sha256sum -c --status - "
                            ">/dev/null 2>&1; then")
          << QStringLiteral("  (cd -- \"$INSTALLER_DIR\" && %1) </dev/null >> \"$INSTALL_LOG\" 2>&1")
                 .arg(install_words(options.install_command, package.fileName()))
          << QStringLiteral("  INSTALL_EXIT=$?")
          << QStringLiteral("else")
          << QStringLiteral("  echo '[UPDATER] Installation cancelled because the update package changed after it "
                            "was verified.' >> \"$INSTALL_LOG\"")
          << QStringLiteral("  INSTALL_EXIT=1")
          << QStringLiteral("fi")
          << QStringLiteral("if [ \"$INSTALL_EXIT\" -eq 0 ]; then")
          << QStringLiteral("  LAUNCHED=")
          << QStringLiteral("  i=0")
          << QStringLiteral("  while [ -z \"$LAUNCHED\" ] && [ \"$i\" -lt 45 ]; do")
          << QStringLiteral("    if [ -x \"$RELAUNCH_1\" ] && setsid -f \"$RELAUNCH_1\" </dev/null >/dev/null 2>&1; "
                            "then LAUNCHED=1; fi")
          << QStringLiteral("    if [ -z \"$LAUNCHED\" ] && [ -x \"$RELAUNCH_2\" ] && setsid -f \"$RELAUNCH_2\" "
                            "--post-update-relaunch </dev/null >/dev/null 2>&1; then LAUNCHED=1; fi")
          << QStringLiteral("    [ -n \"$LAUNCHED\" ] || sleep 1")
          << QStringLiteral("    i=$((i + 1))")
          << QStringLiteral("  done")
          << QStringLiteral("  rm -f -- \"$INSTALLER_PATH\" \"$INSTALL_LOG\"")
          << QStringLiteral("fi")
          << QStringLiteral("rm -f -- \"$SCRIPT_PATH\"");
    // After a failed or cancelled install the package and the log stay for inspection; they are
    // removed only in the branch for exit code 0. There the relaunch is tried up to 45 times, a
    // second apart, first with RELAUNCH_1 and then with RELAUNCH_2.
    return lines.join(u'\n') + u'\n';
}

}  // namespace

bool run_updater(const QString &installer_path, const QString &sha256_hex, qint64 app_pid,
                 const QString &relaunch_path, const UpdaterOptions &options)
{
    const QFileInfo package(installer_path);
    if (installer_path.isEmpty() || !package.isFile() || !package.fileName().endsWith(u".deb", Qt::CaseInsensitive))
        return false;
    static const QRegularExpression digest_form(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // Trimmed before the match, so blanks or a line end around the digest are accepted and do not
    // get into the script.
    const QString digest = sha256_hex.trimmed();
    if (!digest_form.match(digest).hasMatch())
        return false;
    // The digest check reads "<digest>  <path>" lines: a path with a line break cannot be named there.
    if (package.absoluteFilePath().contains(u'\n') || options.install_command.trimmed().isEmpty())
        return false;
    const QString folder = options.folder.isEmpty() ? update_private_folder() : options.folder;
    if (!_ensure_private_folder(folder))
        return false;

    // Only the script is created here. The log comes into being when the script first appends to
    // it, with the rights its umask 077 leaves.
    const QString script_path = QDir(folder).filePath(random_name(".sh"));
    const QString log_path = QDir(folder).filePath(random_name(".log"));
    const QString relaunch = relaunch_path.isEmpty() ? options.installed_program : relaunch_path;
    // A negative app_pid becomes 0, which selects the two-second pause instead of the wait loop.
    const QByteArray text = compose_script(script_path, installer_path, digest.toLower(), log_path,
                                           qMax<qint64>(0, app_pid), relaunch, options)
                                .toUtf8();

    const QByteArray native = QFile::encodeName(script_path);
    // O_EXCL makes an existing file or link of that name an error instead of writing through it,
    // and O_CLOEXEC keeps the descriptor out of started processes.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // write may take only part of the text, so the loop goes on from done. Any error but EINTR
    // leaves done short of the size, which the check below turns into a failure.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(native.constData());
        return false;
    }

    // A session of its own, no terminal, no handle kept and not one of the
    // tracked children that shutdown ends.
    QProcess starter;
    // The file has mode 0600 and no execute bit, so /bin/sh is given the script as an argument.
    // With -f setsid forks and returns at once.
    starter.setProgram(QStringLiteral("setsid"));
    starter.setArguments({QStringLiteral("-f"), QStringLiteral("/bin/sh"), script_path});
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.setStandardOutputFile(QProcess::nullDevice());
    starter.setStandardErrorFile(QProcess::nullDevice());
    // Keeps the script from holding the program's working folder in use.
    starter.setWorkingDirectory(QStringLiteral("/"));
    if (!starter.startDetached()) {
        ::unlink(native.constData());
        return false;
    }
    return true;
}

}  // namespace tidyfold
