/*
 * Identifies folders by device and inode, and walks the levels from a root down to a folder with
 * lstat(), so that a link shows up as itself and not as its target.
 */
#include "platform/real_folders.h"

#include <QFile>
#include <QStringList>
#include <sys/stat.h>

namespace tidyfold::platform {

namespace {

// The components of folder below root, or nothing when folder is not below it.
std::optional<QStringList> components_below(const QString &root, const QString &folder)
{
    if (folder == root)
        return QStringList();
    // The added slash keeps /a/bc from counting as below /a/b; a root of / already ends in one.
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
    // A folder outside root is itself given back as the offending path, so it does not pass as
    // real.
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

}  // namespace tidyfold::platform
