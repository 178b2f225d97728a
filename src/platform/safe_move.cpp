/*
 * Moves files without replacing a target: first a rename that refuses an existing name, then a
 * hard link where that rename is not supported, and across file systems a verified copy that takes
 * the final name before the source is removed. The public move functions reduce their arguments to
 * a folder descriptor plus a name and meet in move_at() or copy_then_remove_at(). FolderBelowRoot
 * supplies the target descriptor by opening each level below a root without following links, so
 * later steps work on the opened folder even if its path is changed meanwhile. Failures come back
 * as text in MoveResult.
 */
#include "platform/safe_move.h"

#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/safe_move_leftovers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace tidyfold::platform {

namespace {


int rename_noreplace_at(int from_dir, const char *from, int to_dir, const char *to)
{
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 1u /* RENAME_NOREPLACE */));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Places `from` at `to` only if `to` does not exist: hard link, then drop the old name.
int link_then_unlink_at(int from_dir, const char *from, int to_dir, const char *to)
{
    // linkat() fails with EEXIST when the target name is taken, which is what keeps an existing
    // file from being replaced. With flags 0 a symbolic link is linked itself, not its target.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0)
        return -1;
    ::unlinkat(from_dir, from, 0);
    return 0;
}

// Reads until size bytes or the end of the file, since one read() may return less. A count below
// size therefore means the end was reached, and same_file_content_at() can compare blocks of equal
// length.
ssize_t read_full(int fd, char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies src (in src_dir) to a fresh temporary file beside dst. The copy keeps
// the time of its writing until it is placed: a temporary that looked old
// could be taken for a leftover of a killed run.
MoveResult copy_to_temp(int src_dir, const QByteArray &src, int dir_fd, const QByteArray &tmp,
                        const struct stat &src_st)
{
    const UniqueFd in(::openat(src_dir, src.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in)
        return {false, errno_text(errno)};
    // Starts open to the owner only; the source's permission bits are applied once the whole
    // content is written.
    UniqueFd out(::openat(dir_fd, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out)
        return {false, errno_text(errno)};
    std::vector<char> buffer(1 << 20);
    MoveResult result{true, {}};
    for (;;) {
        const ssize_t n = read_full(in.get(), buffer.data(), buffer.size());
        if (n < 0 || !write_all(out.get(), buffer.data(), static_cast<size_t>(n))) {
            result = {false, errno_text(errno)};
            break;
        }
        if (n == 0)
            break;
    }
    // The mask drops the file type from st_mode. Unlike the mode given to openat(), this one is
    // not narrowed by the umask.
    if (result.ok && ::fchmod(out.get(), src_st.st_mode & 07777) != 0)
        result = {false, errno_text(errno)};
    // The source is deleted later, so the data is flushed first; a write error held back until now
    // also shows here.
    if (result.ok && ::fsync(out.get()) != 0)
        result = {false, errno_text(errno)};
    if (!out.close() && result.ok)
        result = {false, errno_text(errno)};
    if (!result.ok)
        ::unlinkat(dir_fd, tmp.constData(), 0);  // ours: created exclusively above
    return result;
}

}  // namespace

// True only when both names open as regular files of equal size and every block matches. A file
// that cannot be opened or read counts as different, so a failure is reported as a mismatch. Two
// empty files are equal.
bool same_file_content_at(int a_dir, const QByteArray &a, int b_dir, const QByteArray &b)
{
    // Non-blocking: a fifo put in a file's place must not hang the open.
    const UniqueFd fa(::openat(a_dir, a.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const UniqueFd fb(::openat(b_dir, b.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fa || !fb)
        return false;
    struct stat sa, sb;
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size)
        return false;
    bool same = true;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const ssize_t na = read_full(fa.get(), ba.data(), ba.size());
        const ssize_t nb = read_full(fb.get(), bb.data(), bb.size());
        // Counts are compared before the bytes, because a file may have changed length since
        // fstat(); memcmp() then stays within what was read from both. At the end both counts are
        // 0 and it compares nothing.
        if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            same = false;
            break;
        }
        if (na == 0)
            break;
    }
    return same;
}

namespace {

MoveResult copy_then_remove_at(const QString &from, int src_dir, const QByteArray &src, const struct stat &st,
                               int dir_fd, const QByteArray &dst, const QString &to);

// Moves `src` (in the folder src_dir; `from` names it in messages) to `name` in
// the open folder `dir_fd` (`to` names the target in messages). With
// regular_only, anything but a regular file stays where it is.
MoveResult move_at(const QString &from, int src_dir, const QByteArray &src, int dir_fd, const QString &name,
                   const QString &to, bool regular_only)
{
    const QByteArray dst = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(src_dir, src.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), from)};
    if (regular_only && !S_ISREG(st.st_mode))
        return {false, QStringLiteral("Not a regular file: %1").arg(from)};
    if (rename_noreplace_at(src_dir, src.constData(), dir_fd, dst.constData()) == 0)
        return {true, {}};
    // Saved at once because later calls overwrite errno. After a failed link it holds the link's
    // error, so EEXIST and EXDEV are judged alike for both ways of moving.
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot rename without replacing: link, then unlink.
        if (link_then_unlink_at(src_dir, src.constData(), dir_fd, dst.constData()) == 0)
            return {true, {}};
        err = errno;
    }
    if (err == EEXIST)
        return {false, QStringLiteral("Destination already exists: %1").arg(to)};
    // Only EXDEV, meaning source and target lie on different file systems, leads on to the copy;
    // other errors end the move with the source in place.
    if (err != EXDEV)
        return {false, QStringLiteral("%1: %2").arg(errno_text(err), from)};
    return copy_then_remove_at(from, src_dir, src, st, dir_fd, dst, to);
}

// The move across file systems of move_at, for the file `src` (whose status is st).
MoveResult copy_then_remove_at(const QString &from, int src_dir, const QByteArray &src, const struct stat &st,
                               int dir_fd, const QByteArray &dst, const QString &to)
{
    // The copy carries file content only, so links, folders and devices are refused here even when
    // the caller did not ask for regular files only.
    if (!S_ISREG(st.st_mode))
        return {false, QStringLiteral("Cannot move a non-regular file across file systems: %1").arg(from)};
    // A killed move may have left a copy under a temporary name here.
    remove_leftover_temp_files_once_at(dir_fd);

    // Another file system: copy, verify, place without replacing, then remove the source.
    const QByteArray tmp = QFile::encodeName(TEMP_FILE_PREFIX +
                                             QString::number(QRandomGenerator::global()->generate64(), 36) +
                                             TEMP_FILE_SUFFIX);
    // The temporary lies in the target folder, so the last step is a rename within one file system
    // and the target name does not show a half-written copy.
    MoveResult copied = copy_to_temp(src_dir, src, dir_fd, tmp, st);
    if (!copied.ok)
        return {false, QStringLiteral("Copy failed: %1: %2").arg(copied.error, from)};
    struct stat tmp_st;
    // Both files are read back and compared byte for byte before the source may go. The size is
    // also held against the status taken at the start, which catches a source that grew or shrank
    // meanwhile.
    if (::fstatat(dir_fd, tmp.constData(), &tmp_st, AT_SYMLINK_NOFOLLOW) != 0 || tmp_st.st_size != st.st_size ||
        !same_file_content_at(src_dir, src, dir_fd, tmp)) {
        ::unlinkat(dir_fd, tmp.constData(), 0);
        return {false, QStringLiteral("Copy could not be verified: %1").arg(from)};
    }
    // The source's times, given just before the copy takes its name (reading it
    // back may also have stamped a new access time on it).
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dir_fd, tmp.constData(), times, AT_SYMLINK_NOFOLLOW);
    // A target that appeared during the copy makes this fail with EEXIST; the temporary is then
    // removed and the source kept.
    if (rename_noreplace_at(dir_fd, tmp.constData(), dir_fd, dst.constData()) != 0) {
        int place_err = errno;
        if ((place_err == EINVAL || place_err == ENOSYS) &&
            link_then_unlink_at(dir_fd, tmp.constData(), dir_fd, dst.constData()) == 0)
            place_err = 0;
        if (place_err != 0) {
            ::unlinkat(dir_fd, tmp.constData(), 0);
            if (place_err == EEXIST)
                return {false, QStringLiteral("Destination already exists: %1").arg(to)};
            return {false, QStringLiteral("%1: %2").arg(errno_text(place_err), to)};
        }
    }
    if (::unlinkat(src_dir, src.constData(), 0) != 0) {
        // The copy is in place and verified; the source stays too, so nothing is lost.
        return {false, QStringLiteral("Copied, but the original could not be removed: %1: %2")
                           .arg(errno_text(errno), from)};
    }
    return {true, {}};
}

}  // namespace

// The target's folder must already exist. It is opened once, links followed, and the file is
// placed relative to that descriptor.
MoveResult move_file_no_replace(const QString &from, const QString &to)
{
    const QFileInfo target(to);
    const int dir_fd = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), target.absolutePath())};
    MoveResult result = move_at(from, AT_FDCWD, QFile::encodeName(from), dir_fd, target.fileName(), to, false);
    ::close(dir_fd);
    return result;
}

// Goes straight to copying, without trying a rename first, so it copies even when both paths share
// one file system.
MoveResult move_file_across_file_systems(const QString &from, const QString &to)
{
    const QFileInfo target(to);
    const QByteArray src = QFile::encodeName(from);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), from)};
    const int dir_fd = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), target.absolutePath())};
    MoveResult result =
        copy_then_remove_at(from, AT_FDCWD, src, st, dir_fd, QFile::encodeName(target.fileName()), to);
    ::close(dir_fd);
    return result;
}

FolderBelowRoot::~FolderBelowRoot()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderBelowRoot::FolderBelowRoot(FolderBelowRoot &&other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_error(std::move(other.m_error))
{
    other.m_fd = -1;
}

FolderBelowRoot &FolderBelowRoot::operator=(FolderBelowRoot &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        other.m_fd = -1;
    }
    return *this;
}

// Walks from root to folder one level at a time, each opened relative to the level before, so a
// link below root stops the walk instead of being followed. The root itself may be reached through
// links. With create, missing levels are made on the way, and those already made stay if a later
// one fails. On failure the descriptor held is closed and the result carries the error text.
FolderBelowRoot FolderBelowRoot::open(const QString &root, const QString &folder, bool create)
{
    FolderBelowRoot result;
    const QString root_path = QDir::cleanPath(QDir(root).absolutePath());
    const QString folder_path = QDir::cleanPath(QDir(folder).absolutePath());
    const QString relative = QDir(root_path).relativeFilePath(folder_path);
    // For root /lib, folder /lib/a gives a, while /other gives ../other and is refused. A name
    // that merely starts with two dots, such as ..a, still passes.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative)) {
        result.m_error = QStringLiteral("Folder is outside the library: %1").arg(folder);
        return result;
    }
    int fd = ::open(QFile::encodeName(root_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.m_error = QStringLiteral("Cannot open folder: %1: %2").arg(root_path, errno_text(errno));
        return result;
    }
    QString walked = root_path;
    const QStringList levels =
        relative == QLatin1String(".") ? QStringList() : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &level : levels) {
        walked += QLatin1Char('/') + level;
        const QByteArray name = QFile::encodeName(level);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the level in between; the
            // open that follows still checks that it is a real folder.
            if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                result.m_error = QStringLiteral("Cannot create folder: %1: %2").arg(walked, errno_text(errno));
                ::close(fd);
                return result;
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // Kept before fstatat() can overwrite errno. Opening a link with O_DIRECTORY and
            // O_NOFOLLOW gives ENOTDIR, just as a plain file does, so the link has to be looked
            // for first.
            const int err = errno;
            struct stat st;
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                result.m_error = QStringLiteral("Folder is a symbolic link, not a real folder: %1").arg(walked);
            else if (err == ENOTDIR)
                result.m_error = QStringLiteral("Not a folder: %1").arg(walked);
            else
                result.m_error = QStringLiteral("Cannot open folder: %1: %2").arg(walked, errno_text(err));
            ::close(fd);
            return result;
        }
        ::close(fd);
        fd = next;
    }
    result.m_fd = fd;
    result.m_path = walked;
    return result;
}

MoveResult move_file_no_replace_into(const QString &from, const FolderBelowRoot &folder, const QString &name)
{
    if (!folder.is_open())
        return {false, folder.error()};
    return move_at(from, AT_FDCWD, QFile::encodeName(from), folder.descriptor(), name,
                   folder.path() + QLatin1Char('/') + name, false);
}

// Asks for regular files only, so a link or folder standing at the source name is refused, where
// move_file_no_replace_into() would try to move it.
MoveResult move_file_no_replace_between(const FileInFolder &from, const FolderBelowRoot &folder, const QString &name)
{
    if (!folder.is_open())
        return {false, folder.error()};
    return move_at(from.path, from.dir_fd, from.name, folder.descriptor(), name,
                   folder.path() + QLatin1Char('/') + name, true);
}

MoveResult move_file_across_file_systems_between(const FileInFolder &from, const FolderBelowRoot &folder,
                                                 const QString &name)
{
    if (!folder.is_open())
        return {false, folder.error()};
    struct stat st;
    if (::fstatat(from.dir_fd, from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), from.path)};
    return copy_then_remove_at(from.path, from.dir_fd, from.name, st, folder.descriptor(), QFile::encodeName(name),
                               folder.path() + QLatin1Char('/') + name);
}

}  // namespace tidyfold::platform
