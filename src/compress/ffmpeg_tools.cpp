/*
 * Locates the two tools on disk and reads single values from ffprobe's output. The lookup builds
 * an ordered candidate list under the install root, takes the first entry that proves runnable and
 * otherwise asks the PATH search. The number readers are stacked: the integer one calls the real
 * one, which parses the text of one process run, and a failure lower down surfaces as an empty
 * string or nullopt. The root override is the only mutable state shared between calls; its mutex
 * is held just while it is copied or set, not during disk access.
 */
#include "compress/ffmpeg_tools.h"

#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold {

namespace {

std::mutex g_root_lock;
QString g_root_override;

bool is_regular_executable(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat sb;
    // stat follows links, so a link to an executable file passes. S_ISREG is needed because X_OK
    // also succeeds on a folder that may be entered.
    return ::stat(native.constData(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// Top-down walk of the install tree: a folder, then each subfolder's whole
// subtree in listing order. Links to folders are not entered.
void walk_for_tool(const QString &folder, const QString &file_name, QStringList *found, int depth)
{
    if (depth > 64)
        return;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    QStringList subfolders;
    QStringList hits;
    while (struct dirent *d = ::readdir(dir)) {
        const char *n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const QString name = QFile::decodeName(n);
        const QString path = folder + QLatin1Char('/') + name;
        unsigned char type = d->d_type;
        // Some file systems do not report the type here. lstat, unlike stat, keeps a link a link,
        // so a linked folder is not walked.
        if (type == DT_UNKNOWN) {
            struct stat sb;
            if (::lstat(QFile::encodeName(path).constData(), &sb) != 0)
                continue;
            type = S_ISDIR(sb.st_mode) ? DT_DIR : S_ISLNK(sb.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR)
            subfolders.append(path);
        else if (name.compare(file_name, Qt::CaseInsensitive) == 0)
            hits.append(path);
    }
    ::closedir(dir);
    // Recursion starts only after closedir, so one directory handle is open at a time however deep
    // the tree is.
    found->append(hits);
    for (const QString &sub : subfolders)
        walk_for_tool(sub, file_name, found, depth + 1);
}

}  // namespace

QString _ffmpeg_install_root()
{
    std::lock_guard<std::mutex> lock(g_root_lock);
    return g_root_override.isEmpty() ? FFMPEG_INSTALL_ROOT : g_root_override;
}

void _set_ffmpeg_install_root_for_tests(const QString &root)
{
    std::lock_guard<std::mutex> lock(g_root_lock);
    g_root_override = root;
}

QStringList _tidyfold_known_ffmpeg_candidates(const QString &name)
{
    const QString tool = name.trimmed().toLower();
    if (tool != QLatin1String("ffmpeg") && tool != QLatin1String("ffprobe"))
        return {};
    const QString root = QDir::cleanPath(_ffmpeg_install_root());
    QStringList candidates{root + QLatin1Char('/') + tool, root + QStringLiteral("/bin/") + tool};
    struct stat sb;
    if (::stat(QFile::encodeName(root).constData(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        QStringList found;
        walk_for_tool(root, tool, &found, 0);
        // The walk meets the two fixed places again: <root>/bin/ffmpeg is already listed and
        // skipped, while <root>/bin/FFmpeg is added.
        for (const QString &path : found)
            if (!candidates.contains(path))
                candidates.append(path);
    }
    return candidates;
}

QPair<std::optional<QString>, std::optional<QString>> _preferred_ffmpeg_tools()
{
    // Each tool is searched separately, so ffmpeg may come from the install folder and ffprobe
    // from PATH.
    auto find_tool = [](const QString &tool) -> std::optional<QString> {
        for (const QString &candidate : _tidyfold_known_ffmpeg_candidates(tool))
            if (is_regular_executable(candidate))
                return candidate;
        const QString on_path = QStandardPaths::findExecutable(tool);
        if (!on_path.isEmpty() && is_regular_executable(on_path))
            return on_path;
        return std::nullopt;
    };
    return {find_tool(QStringLiteral("ffmpeg")), find_tool(QStringLiteral("ffprobe"))};
}

QString _ffprobe_value(const QString &ffprobe_path, const QStringList &args, int timeout_ms)
{
    if (ffprobe_path.isEmpty())
        return QString();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A child that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    platform::end_child_with_this_process(process);
    process.start(ffprobe_path, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeout_ms))
        return QString();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        // Gives the killed child up to 2 s to end before the QProcess is destroyed.
        process.waitForFinished(2000);
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

std::optional<double> _parse_ffprobe_number(const QString &output)
{
    if (output.isEmpty())
        return std::nullopt;
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    static const QRegularExpression line_break(QStringLiteral("\r\n|[\n\r]"));
    const QString line = output.split(line_break).first().trimmed();
    if (!number.match(line).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = line.toDouble(&ok);
    // An overflow such as "1e999" clears ok but yields infinity, which is passed on as a value.
    if (!ok && !std::isinf(value))
        return std::nullopt;
    return value;
}

std::optional<double> _ffprobe_float_value(const QString &ffprobe_path, const QStringList &args)
{
    return _parse_ffprobe_number(_ffprobe_value(ffprobe_path, args));
}

std::optional<long long> _ffprobe_int_value(const QString &ffprobe_path, const QStringList &args)
{
    const auto value = _ffprobe_float_value(ffprobe_path, args);
    // The bound lies just below 2^63 (about 9.223e18), since converting a larger value or an
    // infinity to long long is undefined. "-3.7" gives -3.
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*value));
}

}  // namespace tidyfold
