/*
 * Translates Linux file metadata into one common form: times as nanoseconds since 1970, devices as
 * a 64-bit number with the major part on top, and modes as a FileKind. Single-path queries and
 * directory listings use the same forms, so values from either can be compared directly. A
 * DirectoryListing keeps its folder open from constructor to destructor, and next() walks it one
 * entry at a time, calling fstatat() only where the listed entry type is not enough.
 */
#include "platform/file_status.h"

#include "platform/fd_io.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000LL;

std::int64_t ns_of(const struct statx_timestamp &t)
{
    return std::int64_t(t.tv_sec) * NS_PER_SECOND + std::int64_t(t.tv_nsec);
}

std::int64_t ns_of(const struct timespec &t)
{
    return std::int64_t(t.tv_sec) * NS_PER_SECOND + std::int64_t(t.tv_nsec);
}

FileKind kind_of_mode(unsigned mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISLNK(mode))
        return FileKind::Symlink;
    return FileKind::Other;
}

// Floor division, so that times before 1970 split into a negative second and a
// non-negative nanosecond part as the kernel expects.
struct timespec timespec_of_ns(std::int64_t ns)
{
    // C++ division truncates toward zero, so -1 ns gives second 0 and remainder -1; the adjustment
    // below turns that into second -1 and 999999999 ns.
    std::int64_t sec = ns / NS_PER_SECOND;
    std::int64_t rem = ns % NS_PER_SECOND;
    if (rem < 0) {
        rem += NS_PER_SECOND;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = time_t(sec);
    ts.tv_nsec = long(rem);
    return ts;
}

}  // namespace

std::optional<FileStatus> file_status(const QString &path, bool follow_links)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    struct statx sx;
    const int flags = AT_STATX_SYNC_AS_STAT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(AT_FDCWD, native.constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileStatus st;
    st.kind = kind_of_mode(sx.stx_mode);
    // Major 8, minor 1 becomes 0x800000001. DirectoryListing packs the number the same way, so
    // device and inode can be matched between the two.
    st.device = (std::uint64_t(sx.stx_dev_major) << 32) | std::uint64_t(sx.stx_dev_minor);
    st.inode = std::uint64_t(sx.stx_ino);
    st.size = std::int64_t(sx.stx_size);
    st.atime_ns = ns_of(sx.stx_atime);
    st.mtime_ns = ns_of(sx.stx_mtime);
    st.ctime_ns = ns_of(sx.stx_ctime);
    // Not every file system records a creation time; the mask tells whether the kernel filled it
    // in.
    if (sx.stx_mask & STATX_BTIME)
        st.btime_ns = ns_of(sx.stx_btime);
    return st;
}

bool path_exists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat sb;
    // Links are not followed, so a dangling link counts as existing.
    return ::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_directory(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat sb;
    return ::stat(QFile::encodeName(path).constData(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool set_file_times_ns(const QString &path, std::optional<std::int64_t> atime_ns,
                       std::optional<std::int64_t> mtime_ns)
{
    if (path.isEmpty())
        return false;
    struct timespec ts[2];
    if (atime_ns) {
        ts[0] = timespec_of_ns(*atime_ns);
    } else {
        ts[0].tv_sec = 0;
        // UTIME_OMIT makes the kernel leave this time as it is, whatever tv_sec holds.
        ts[0].tv_nsec = UTIME_OMIT;
    }
    if (mtime_ns) {
        ts[1] = timespec_of_ns(*mtime_ns);
    } else {
        ts[1].tv_sec = 0;
        ts[1].tv_nsec = UTIME_OMIT;
    }
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

DirectoryListing::DirectoryListing(const QString &folder, bool follow_final_link)
{
    const QByteArray native = QFile::encodeName(folder);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow_final_link)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::open(native.constData(), flags));
    if (!fd)
        return;
    // fdopendir() takes over the descriptor only on success; on failure fd still owns it and
    // closes it on return, and next() then yields nothing.
    DIR *dir = ::fdopendir(fd.get());
    if (!dir)
        return;
    fd.release();  // the listing owns it now
    m_dir = dir;
}

bool DirectoryListing::identity(std::uint64_t *device, std::uint64_t *inode) const
{
    // Asks the open descriptor rather than the path, so the answer stays that of the listed folder
    // even if it is renamed meanwhile.
    struct stat sb;
    if (!m_dir || ::fstat(::dirfd(static_cast<DIR *>(m_dir)), &sb) != 0)
        return false;
    *device = (std::uint64_t(major(sb.st_dev)) << 32) | std::uint64_t(minor(sb.st_dev));
    *inode = std::uint64_t(sb.st_ino);
    return true;
}

DirectoryListing::~DirectoryListing()
{
    if (m_dir)
        ::closedir(static_cast<DIR *>(m_dir));
}

std::optional<DirectoryListing::Entry> DirectoryListing::next(bool *entry_ok)
{
    if (entry_ok)
        *entry_ok = true;
    if (!m_dir || m_failed)
        return std::nullopt;
    DIR *dir = static_cast<DIR *>(m_dir);
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        struct dirent *d = ::readdir(dir);
        if (!d) {
            // The failure is remembered, so later calls return nothing without reading again.
            if (errno != 0)
                m_failed = true;
            return std::nullopt;
        }
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        Entry e;
        e.name = QByteArray(name, int(std::strlen(name)));
        // The entry type of the listing describes the entry itself (a link is a link).
        if (d->d_type == DT_DIR) {
            e.kind = FileKind::Directory;
            return e;
        }
        if (d->d_type == DT_LNK) {
            e.kind = FileKind::Symlink;
            return e;
        }
        // DT_UNKNOWN goes on to fstatat(), as some file systems report no type; DT_REG does too,
        // for its size, times and identity.
        if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) {
            e.kind = FileKind::Other;
            return e;
        }
        struct stat sb;
        if (::fstatat(::dirfd(dir), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry still comes back with its name, so the caller can tell one unreadable
            // entry from the end of the listing.
            if (entry_ok)
                *entry_ok = false;
            return e;
        }
        e.kind = kind_of_mode(sb.st_mode);
        if (e.kind == FileKind::Regular) {
            e.size = std::int64_t(sb.st_size);
            e.mtime_ns = ns_of(sb.st_mtim);
            // The device number as file_status gives it (major, then minor).
            e.device = (std::uint64_t(major(sb.st_dev)) << 32) | std::uint64_t(minor(sb.st_dev));
            e.inode = std::uint64_t(sb.st_ino);
            e.ctime_ns = ns_of(sb.st_ctim);
        }
        return e;
    }
}

}  // namespace tidyfold::platform
