#include "platform/trash.h"

#include "platform/desktop_texts.h"
#include "platform/fd_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tidyfold {

namespace {

using platform::errno_text;
using platform::UniqueFd;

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
                *why = QStringLiteral("cannot create ") + current + QStringLiteral(": ") + errno_text(errno);
            return false;
        }
    }
    return true;
}

TrashResult failure(int code, const QString &detail)
{
    TrashResult r;
    r.code = code;
    r.error = trash_failed_text(code);
    r.detail = detail;
    return r;
}

// One trash folder ("Trash", ".Trash/<uid>" or ".Trash-<uid>") chosen for an item.
struct TrashRoot {
    QString dir;           // the trash folder itself
    QByteArray path_base;  // the Path= key is relative to this folder; empty for an absolute Path=
};

// A folder made by us inside a top-level trash: created 0700 when missing, and
// accepted only as a real folder (not a link) that belongs to this user.
bool private_folder_at(const QByteArray &path, QString *why)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot create ") + QFile::decodeName(path) + QStringLiteral(": ") + errno_text(errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *why = QFile::decodeName(path) + QStringLiteral(" is not a folder of this user");
        return false;
    }
    return true;
}

// A top-level trash folder with its "files" and "info" folders, made when missing.
bool private_trash_at(const QByteArray &dir, QString *why)
{
    return private_folder_at(dir, why) && private_folder_at(dir + "/files", why) &&
           private_folder_at(dir + "/info", why);
}

// The folder at the top of the file system that holds `folder` (its mount point).
QByteArray top_folder_of(const QByteArray &folder, dev_t device)
{
    QByteArray top = folder;
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat st;
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// The trash of the file system of an item on another file system than the home
// trash: "$topdir/.Trash/$uid" when the administrator made a shared ".Trash"
// (a real folder with the sticky bit), otherwise "$topdir/.Trash-$uid". Empty
// with a reason when neither can be used; the item is then not trashed (it is
// never copied across file systems and never deleted).
TrashRoot top_folder_trash(const QByteArray &real_parent, dev_t device, QString *why)
{
    const QByteArray top = top_folder_of(real_parent, device);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    QString shared_why;
    struct stat st;
    const QByteArray shared = base + "/.Trash";
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray mine = shared + '/' + uid;
        if (private_trash_at(mine, &shared_why))
            return {QFile::decodeName(mine), top};
    }
    const QByteArray own = base + "/.Trash-" + uid;
    QString own_why;
    if (private_trash_at(own, &own_why))
        return {QFile::decodeName(own), top};
    *why = QStringLiteral("no usable trash folder on the file system of ") + QFile::decodeName(top) +
           QStringLiteral(": ") + (shared_why.isEmpty() ? own_why : shared_why + QStringLiteral("; ") + own_why);
    return {};
}

// Splits a file name into the part that may be shortened and the part kept
// (the extension, when it is short enough to be one).
std::pair<QByteArray, QByteArray> split_extension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || name.size() - dot > 16)
        return {name, QByteArray()};
    return {name.left(dot), name.mid(dot)};
}

// `stem` cut to at most `limit` bytes, never inside a UTF-8 character.
QByteArray cut_to(const QByteArray &stem, qsizetype limit)
{
    if (stem.size() <= limit)
        return stem;
    qsizetype end = std::max<qsizetype>(limit, 0);
    while (end > 0 && (static_cast<unsigned char>(stem.at(end)) & 0xC0) == 0x80)
        --end;
    return stem.left(end);
}

// The name of attempt `attempt` in the trash: the item's own name, then
// "name (2).ext", "name (3).ext" ... and after many takers a random tag. The
// name is shortened so that it and its ".trashinfo" fit in `name_max` bytes.
QByteArray trashed_name(const QByteArray &name, int attempt, long name_max)
{
    static const QByteArray info_suffix(".trashinfo");
    const qsizetype limit = qsizetype(name_max) - info_suffix.size();
    QByteArray tag;
    if (attempt > 1000)
        tag = " (" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ')';
    else if (attempt > 1)
        tag = " (" + QByteArray::number(attempt) + ')';
    if (name.size() + tag.size() <= limit && attempt == 1)
        return name;
    auto [stem, extension] = split_extension(name);
    if (extension.size() + tag.size() + 1 > limit)
        extension.clear();
    return cut_to(stem, limit - extension.size() - tag.size()) + tag + extension;
}

QByteArray deletion_date_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text, qsizetype(n));
}

// Percent-encodes a path's bytes as the freedesktop.org trash record's Path= key wants
// (RFC 2396 escaping, "/" kept), so names that are not UTF-8 survive as bytes.
QByteArray percent_encoded(const QByteArray &path)
{
    static const char HEX[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

QByteArray trash_info_text(const QByteArray &path_key)
{
    return "[Trash Info]\nPath=" + percent_encoded(path_key) + "\nDeletionDate=" + deletion_date_now() + '\n';
}

// Moves `source` into `root` (its "files" and "info" folders exist) under a
// free name: the ".trashinfo" record is created first (O_EXCL, so two movers
// never share a name), then the item is renamed beside it without replacing
// anything. Every failure but a taken name ends the attempt, so a read-only
// trash or an over-long name cannot loop.
TrashResult move_into(const QByteArray &source, const QByteArray &name, const QByteArray &path_key,
                      const TrashRoot &root)
{
    const QByteArray dir = QFile::encodeName(root.dir);
    const UniqueFd files_fd(::open((dir + "/files").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd info_fd(::open((dir + "/info").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!files_fd || !info_fd) {
        const int err = errno;
        return failure(err, QStringLiteral("cannot open the trash folder ") + root.dir + QStringLiteral(": ") +
                                errno_text(err));
    }
    long name_max = ::fpathconf(info_fd.get(), _PC_NAME_MAX);
    if (name_max <= 0 || name_max > NAME_MAX)
        name_max = NAME_MAX;
    if (name_max < 32)
        return failure(ENAMETOOLONG, QStringLiteral("the trash's file system allows only very short names"));

    const QByteArray info = trash_info_text(path_key);
    constexpr int MAX_ATTEMPTS = 1100;
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        const QByteArray trashed = trashed_name(name, attempt, name_max);
        const QByteArray info_name = trashed + ".trashinfo";
        struct stat st;
        if (::fstatat(files_fd.get(), trashed.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;  // an item without its record already holds this name
        UniqueFd record(::openat(info_fd.get(), info_name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!record) {
            const int err = errno;
            if (err == EEXIST)
                continue;
            if (err == EACCES || err == EROFS || err == EPERM)
                return failure(err, QStringLiteral("the trash's info folder is not writable (") + root.dir +
                                        QStringLiteral("/info): ") + errno_text(err));
            return failure(err, QStringLiteral("cannot create the trash record ") + QFile::decodeName(info_name) +
                                    QStringLiteral(": ") + errno_text(err));
        }
        const bool written = platform::write_all(record.get(), info.constData(), std::size_t(info.size()));
        int err = written ? 0 : errno;
        if (!record.close() && err == 0)
            err = errno;
        if (err != 0) {
            ::unlinkat(info_fd.get(), info_name.constData(), 0);
            return failure(err, QStringLiteral("cannot write the trash record: ") + errno_text(err));
        }
        err = 0;
        if (::renameat2(AT_FDCWD, source.constData(), files_fd.get(), trashed.constData(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EINVAL || err == ENOSYS) {
                // Some file systems cannot rename without replacing; the name
                // was free a moment ago, so look once more and move.
                if (::fstatat(files_fd.get(), trashed.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    err = EEXIST;
                else if (::renameat(AT_FDCWD, source.constData(), files_fd.get(), trashed.constData()) == 0)
                    err = 0;
                else
                    err = errno;
            }
        }
        if (err != 0) {
            ::unlinkat(info_fd.get(), info_name.constData(), 0);
            if (err == EEXIST)
                continue;
            return failure(err, QStringLiteral("cannot move the item into ") + root.dir + QStringLiteral("/files: ") +
                                    errno_text(err));
        }
        TrashResult r;
        r.ok = true;
        r.trash_path = root.dir + QStringLiteral("/files/") + QFile::decodeName(trashed);
        return r;
    }
    return failure(EEXIST, QStringLiteral("no free name in the trash for ") + QFile::decodeName(name));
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
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray source = QFile::encodeName(absolute);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) {
        const int err = errno;
        return failure(err, errno_text(err));
    }
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray name = source.mid(slash + 1);
    const QByteArray parent = slash <= 0 ? QByteArray("/") : source.left(slash);
    if (name.isEmpty() || name == "." || name == "..")
        return failure(EINVAL, absolute + QStringLiteral(" cannot be sent to the trash"));
    struct stat parent_st;
    if (::stat(parent.constData(), &parent_st) != 0) {
        const int err = errno;
        return failure(err, errno_text(err));
    }

    QString why;
    if (!ensure_home_trash(&why))
        return failure(EIO, QStringLiteral("the trash folder is not usable: ") + why);
    struct stat home_st;
    const QString home = home_trash_dir();
    if (::stat(QFile::encodeName(home).constData(), &home_st) != 0) {
        const int err = errno;
        return failure(err, QStringLiteral("the trash folder is not usable: ") + errno_text(err));
    }
    if (home_st.st_dev == parent_st.st_dev)
        return move_into(source, name, source, TrashRoot{home, QByteArray()});

    // Another file system: its own top-level trash, with Path= relative to its top.
    char *real = ::realpath(parent.constData(), nullptr);
    if (!real) {
        const int err = errno;
        return failure(err, errno_text(err));
    }
    const QByteArray real_parent(real);
    std::free(real);
    const TrashRoot root = top_folder_trash(real_parent, parent_st.st_dev, &why);
    if (root.dir.isEmpty())
        return failure(EXDEV, why);
    const QByteArray real_item = (real_parent == "/" ? QByteArray() : real_parent) + '/' + name;
    const QByteArray relative = root.path_base == "/" ? real_item.mid(1) : real_item.mid(root.path_base.size() + 1);
    return move_into(source, name, relative, root);
}

TrashError::TrashError(int code, const QString &detail)
    : std::runtime_error(trash_failed_text(code).toStdString()), m_code(code), m_detail(detail)
{
}

void _send_to_recycle_bin(const QString &path)
{
    const TrashResult r = move_to_trash(path);
    if (!r.ok)
        throw TrashError(r.code, r.detail);
}

}  // namespace tidyfold
