#include "platform/trash.h"

#include "platform/desktop_texts.h"
#include "platform/fd_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold {

namespace {

bool path_is_present(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Creates `dir` and every missing parent with mode 0700.
bool make_private_path(const QString &dir, QString *why)
{
    const QString clean = QDir::cleanPath(dir);
    if (!QDir::isAbsolutePath(clean)) {
        if (why)
            *why = QStringLiteral("trash folder is not an absolute path: ") + clean;
        return false;
    }
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        struct stat st;
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                if (why)
                    *why = QStringLiteral("not a folder: ") + current;
                return false;
            }
            continue;
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            if (why)
                *why = QStringLiteral("cannot create ") + current + QStringLiteral(": ") + platform::errno_text(errno);
            return false;
        }
    }
    return true;
}

TrashResult failure(int code, const QString &detail)
{
    TrashResult r;
    r.code = code;
    r.error = recycle_bin_error_text(code);
    r.detail = detail;
    return r;
}

}  // namespace

QString home_trash_dir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

bool ensure_home_trash(QString *why)
{
    const QString trash = home_trash_dir();
    return make_private_path(trash + QStringLiteral("/files"), why)
        && make_private_path(trash + QStringLiteral("/info"), why);
}

bool is_trashed_item_path(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo item(QDir::cleanPath(path));
    if (!path_is_present(item.filePath()))
        return false;
    const QFileInfo files_dir(item.path());
    if (files_dir.fileName() != QLatin1String("files"))
        return false;
    const QFileInfo root(files_dir.path());
    const QString uid = QString::number(::getuid());
    bool known_root = false;
    const QFileInfo home(home_trash_dir());
    if (root.filePath() == QDir::cleanPath(home.filePath()))
        known_root = true;
    else if (!root.canonicalFilePath().isEmpty() && root.canonicalFilePath() == home.canonicalFilePath())
        known_root = true;
    else if (root.fileName() == QStringLiteral(".Trash-") + uid)
        known_root = true;
    else if (root.fileName() == uid && QFileInfo(root.path()).fileName() == QLatin1String(".Trash"))
        known_root = true;
    if (!known_root)
        return false;
    return QFileInfo::exists(root.filePath() + QStringLiteral("/info/") + item.fileName()
                             + QStringLiteral(".trashinfo"));
}

TrashResult move_to_trash(const QString &path)
{
    if (path.isEmpty())
        return failure(ENOENT, QStringLiteral("empty path"));
    if (!path_is_present(path))
        return failure(ENOENT, platform::errno_text(ENOENT));

    // Qt moves the file into "./files" of the current folder and reports
    // success when it cannot set up the home trash, so set it up first.
    QString why;
    if (!ensure_home_trash(&why))
        return failure(EIO, QStringLiteral("the trash folder is not usable: ") + why);

    QFile file(path);
    errno = 0;
    const bool moved = file.moveToTrash();
    const int err = errno;
    const QString returned = file.fileName();
    if (!moved) {
        const int code = err != 0 ? err : EIO;
        return failure(code, file.errorString());
    }

    const QString absolute = QDir::cleanPath(QFileInfo(returned).absoluteFilePath());
    if (QDir::isAbsolutePath(returned) && is_trashed_item_path(absolute)) {
        TrashResult r;
        r.ok = true;
        r.trash_path = absolute;
        return r;
    }

    // The item went somewhere that is not a trash folder: put it back.
    QString detail = QStringLiteral("the item was moved to ") + absolute + QStringLiteral(" instead of the trash");
    if (path_is_present(absolute) && !path_is_present(path)
        && ::rename(QFile::encodeName(absolute).constData(), QFile::encodeName(path).constData()) == 0) {
        const QFileInfo stray(absolute);
        QFile::remove(QFileInfo(stray.path()).path() + QStringLiteral("/info/") + stray.fileName()
                      + QStringLiteral(".trashinfo"));
        detail += QStringLiteral("; it was moved back");
    } else {
        detail += QStringLiteral("; it could not be moved back");
    }
    return failure(EIO, detail);
}

RecycleBinError::RecycleBinError(int code, const QString &detail)
    : std::runtime_error(recycle_bin_error_text(code).toStdString()), m_code(code), m_detail(detail)
{
}

QString recycle_bin_error_text(int code)
{
    return trash_failed_text(code);
}

void _send_to_recycle_bin(const QString &path)
{
    const TrashResult r = move_to_trash(path);
    if (!r.ok)
        throw RecycleBinError(r.code, r.detail);
}

}  // namespace tidyfold
