#include "platform/real_folders.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The components of folder below root, or nothing when folder is not below it.
std::optional<QStringList> components_below(const QString &root, const QString &folder)
{
    if (folder == root)
        return QStringList();
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!folder.startsWith(prefix))
        return std::nullopt;
    return folder.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

std::optional<FolderIdentity> file_identity(const QString &path)
{
    struct stat sb;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return std::nullopt;
    return FolderIdentity{std::uint64_t(sb.st_dev), std::uint64_t(sb.st_ino)};
}

std::optional<QString> first_unreal_folder_below(const QString &root, const QString &folder)
{
    const auto parts = components_below(root, folder);
    if (!parts)
        return folder;
    QString path = root;
    for (const QString &part : *parts) {
        path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        struct stat sb;
        if (::lstat(QFile::encodeName(path).constData(), &sb) != 0)
            return std::nullopt;
        if (!S_ISDIR(sb.st_mode))
            return path;
    }
    return std::nullopt;
}

RealFolderResult make_real_folders_below(const QString &root, const QString &folder)
{
    const auto parts = components_below(root, folder);
    if (!parts)
        return {false, QStringLiteral("Not inside %1: %2").arg(root, folder)};
    int dir = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), root)};
    QString path = root;
    for (const QString &part : *parts) {
        path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        const QByteArray name = QFile::encodeName(part);
        if (::mkdirat(dir, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            return {false, QStringLiteral("%1: %2").arg(errno_text(err), path)};
        }
        const int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(dir);
        if (next < 0) {
            if (err == ELOOP || err == ENOTDIR)
                return {false, QStringLiteral("Not a real folder (a symbolic link or a file): %1").arg(path)};
            return {false, QStringLiteral("%1: %2").arg(errno_text(err), path)};
        }
        dir = next;
    }
    ::close(dir);
    return {true, {}};
}

}  // namespace tidyfold::platform
