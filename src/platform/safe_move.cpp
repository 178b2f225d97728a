#include "platform/safe_move.h"

#include "platform/fd_io.h"

#include <QByteArray>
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


int rename_noreplace(const char *from, const char *to)
{
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Places `from` at `to` only if `to` does not exist: hard link, then drop the old name.
int link_then_unlink(const char *from, const char *to)
{
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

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

// Copies src to a fresh temporary file beside dst; returns its path or an error.
MoveResult copy_to_temp(const QByteArray &src, const QByteArray &tmp, const struct stat &src_st)
{
    const UniqueFd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return {false, errno_text(errno)};
    UniqueFd out(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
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
    if (result.ok && ::fchmod(out.get(), src_st.st_mode & 07777) != 0)
        result = {false, errno_text(errno)};
    if (result.ok) {
        const struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
        ::futimens(out.get(), times);
        if (::fsync(out.get()) != 0)
            result = {false, errno_text(errno)};
    }
    if (!out.close() && result.ok)
        result = {false, errno_text(errno)};
    return result;
}

bool same_content(const QByteArray &a, const QByteArray &b)
{
    const UniqueFd fa(::open(a.constData(), O_RDONLY | O_CLOEXEC));
    const UniqueFd fb(::open(b.constData(), O_RDONLY | O_CLOEXEC));
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const ssize_t na = read_full(fa.get(), ba.data(), ba.size());
        const ssize_t nb = read_full(fb.get(), bb.data(), bb.size());
        if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            same = false;
            break;
        }
        if (na == 0)
            break;
    }
    return same;
}

MoveResult copy_then_remove(const QString &from, const QString &to, const QByteArray &src, const QByteArray &dst,
                            const struct stat &st);

}  // namespace

MoveResult move_file_no_replace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), from)};
    if (rename_noreplace(src.constData(), dst.constData()) == 0)
        return {true, {}};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot rename without replacing: link, then unlink.
        if (link_then_unlink(src.constData(), dst.constData()) == 0)
            return {true, {}};
        err = errno;
    }
    if (err == EEXIST)
        return {false, QStringLiteral("Destination already exists: %1").arg(to)};
    if (err != EXDEV)
        return {false, QStringLiteral("%1: %2").arg(errno_text(err), from)};
    return copy_then_remove(from, to, src, dst, st);
}

MoveResult move_file_across_file_systems(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0)
        return {false, QStringLiteral("%1: %2").arg(errno_text(errno), from)};
    return copy_then_remove(from, to, src, dst, st);
}

namespace {

MoveResult copy_then_remove(const QString &from, const QString &to, const QByteArray &src, const QByteArray &dst,
                            const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return {false, QStringLiteral("Cannot move a non-regular file across file systems: %1").arg(from)};

    // Another file system: copy, verify, place without replacing, then remove the source.
    const QString folder = QFileInfo(to).absolutePath();
    const QString tmp_name = folder + QStringLiteral("/.tidyfold-move-%1.tmp")
                                          .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QByteArray tmp = QFile::encodeName(tmp_name);
    MoveResult copied = copy_to_temp(src, tmp, st);
    if (!copied.ok) {
        ::unlink(tmp.constData());
        return {false, QStringLiteral("Copy failed: %1: %2").arg(copied.error, from)};
    }
    struct stat tmp_st;
    if (::stat(tmp.constData(), &tmp_st) != 0 || tmp_st.st_size != st.st_size || !same_content(src, tmp)) {
        ::unlink(tmp.constData());
        return {false, QStringLiteral("Copy could not be verified: %1").arg(from)};
    }
    // Reading the copy back may have stamped a new access time on it.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, tmp.constData(), times, 0);
    if (rename_noreplace(tmp.constData(), dst.constData()) != 0) {
        int place_err = errno;
        if ((place_err == EINVAL || place_err == ENOSYS) && link_then_unlink(tmp.constData(), dst.constData()) == 0)
            place_err = 0;
        if (place_err != 0) {
            ::unlink(tmp.constData());
            if (place_err == EEXIST)
                return {false, QStringLiteral("Destination already exists: %1").arg(to)};
            return {false, QStringLiteral("%1: %2").arg(errno_text(place_err), to)};
        }
    }
    if (::unlink(src.constData()) != 0) {
        // The copy is in place and verified; the source stays too, so nothing is lost.
        return {false, QStringLiteral("Copied, but the original could not be removed: %1: %2")
                           .arg(errno_text(errno), from)};
    }
    return {true, {}};
}

}  // namespace

}  // namespace tidyfold::platform
