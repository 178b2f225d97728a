/*
 * Picks folders that belong to this user alone, preferring the cache folder and then the system
 * temporary folder. ensure_private_dir() is the gate for every folder made here, and
 * user_runtime_dir() falls back to a "run" folder inside user_temp_dir(). An empty result means
 * that each choice failed, so callers must test for it.
 */
#include "platform/user_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

bool ensure_private_dir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat() looks at a link itself and not at its target, so a symbolic link fails the S_ISDIR
    // test below.
    if (::lstat(native.constData(), &st) != 0) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return false;
        // EEXIST is let through because another process may have made the entry since the first
        // lstat(); the second one then judges whatever is there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // With mode 0755, 0755 & 077 is 055, so the folder is changed to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), st.st_mode & 0700) != 0)
        return false;
    return true;
}

QString user_temp_dir()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString dir = QDir(cache).filePath(QStringLiteral("Tidyfold"));
        if (ensure_private_dir(dir))
            return dir;
    }
    const QString fallback =
        QDir(QDir::tempPath()).filePath(QStringLiteral("tidyfold-%1").arg(::getuid()));
    if (ensure_private_dir(fallback))
        return fallback;
    return {};
}

QString user_runtime_dir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR").trimmed();
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(xdg);
        // Unlike our own folders, this one is taken only as it stands: its permissions are tested,
        // never tightened.
        if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0)
            return QDir::cleanPath(xdg);
    }
    const QString temp = user_temp_dir();
    if (temp.isEmpty())
        return {};
    const QString dir = QDir(temp).filePath(QStringLiteral("run"));
    if (ensure_private_dir(dir))
        return dir;
    return {};
}

}  // namespace tidyfold::platform
