/*
 * Snapshots a regular file's stat fields and later compares them with a fresh snapshot. Lookups by
 * path and by descriptor both go through identity_of, so their results are comparable. The only
 * shared state is the hook, guarded by its mutex.
 */
#include "compress/source_identity.h"

#include <QFile>
#include <mutex>
#include <sys/stat.h>

namespace tidyfold {

namespace {

std::mutex g_hook_lock;
std::function<void(const QString &)> g_before_replace;

std::optional<SourceIdentity> identity_of(const struct stat &st)
{
    // After lstat a symbolic link fails this test, so it gives nothing.
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    SourceIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::int64_t(st.st_size);
    // Seconds and nanoseconds join into one count: 5 s and 7 ns give 5000000007.
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    id.links = std::uint64_t(st.st_nlink);
    return id;
}

}  // namespace

std::optional<SourceIdentity> _source_identity(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identity_of(st);
}

std::optional<SourceIdentity> _source_identity_of_descriptor(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return identity_of(st);
}

bool _has_other_names(const QString &path)
{
    const std::optional<SourceIdentity> now = _source_identity(path);
    // An unreadable file gives false, the same as a single name.
    return now && now->links > 1;
}

bool _is_unchanged_since_read(const QString &path, const SourceIdentity &read)
{
    std::function<void(const QString &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_lock);
        // Copied under the lock but called after its release, so a hook that sets another hook
        // does not deadlock.
        hook = g_before_replace;
    }
    if (hook)
        hook(path);
    const std::optional<SourceIdentity> now = _source_identity(path);
    // A file that has vanished counts as changed.
    return now && *now == read;
}

void _restore_times_if_unchanged(const QString &path, const std::optional<FileTimestamps> &times,
                                 const SourceIdentity &read)
{
    const std::optional<SourceIdentity> now = _source_identity(path);
    if (now && *now == read)
        _restore_file_timestamps(path, times);
}

void _set_before_replace_hook(std::function<void(const QString &path)> hook)
{
    std::lock_guard<std::mutex> guard(g_hook_lock);
    g_before_replace = std::move(hook);
}

}  // namespace tidyfold
