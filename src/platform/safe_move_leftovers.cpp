/*
 * Clears temporary files of ended runs out of a folder, judging them by name, type and
 * modification time. Each TempFileRun enters its start in one registry shared by the process and
 * guarded by a lock. The earliest start still there sets the cutoff, and files at or after it
 * stay. The once-only calls also note the folder's device and inode there, and skip a folder
 * already noted.
 */
#include "platform/safe_move_leftovers.h"

#include "platform/file_replace.h"
#include "platform/fd_io.h"

#include <QFile>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tidyfold::platform {

namespace {

constexpr std::int64_t NS = 1000000000LL;

std::int64_t now_ns()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * NS + ts.tv_nsec;
}

struct RunRegistry {
    std::mutex lock;
    std::multiset<std::int64_t> starts;  // of the runs going
    std::uint64_t generation = 0;        // grows with every run that starts
    std::uint64_t swept_generation = 0;  // of the folders in `swept`
    std::set<std::pair<std::uint64_t, std::uint64_t>> swept;
};

RunRegistry &registry()
{
    static RunRegistry *r = new RunRegistry;  // never destroyed: workers may outlive main
    return *r;
}

// The caller holds r.lock. With runs started at 4000 s and 4500 s, the cutoff at 5000 s is 4000 -
// 60 = 3940 s; with no run going it is 5000 - 3600 = 1400 s.
std::int64_t cutoff_locked(RunRegistry &r)
{
    const std::int64_t now = now_ns();
    if (r.starts.empty())
        return now - LEFTOVER_AGE_WITHOUT_RUN_SECONDS * NS;
    // The min matters when the clock was set back after the earliest start.
    return std::min(now, *r.starts.begin()) - LEFTOVER_GRACE_SECONDS * NS;
}

}  // namespace

TempFileRun::TempFileRun() : m_started_ns(now_ns())
{
    RunRegistry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.starts.insert(m_started_ns);
    ++r.generation;
}

TempFileRun::~TempFileRun()
{
    RunRegistry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    // Erasing by iterator drops one entry; erasing by value would also drop a run that started at
    // the same nanosecond.
    r.starts.erase(r.starts.find(m_started_ns));
}

std::int64_t leftover_cutoff_ns()
{
    RunRegistry &r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    return cutoff_locked(r);
}

int remove_leftover_temp_files_at(int dir_fd)
{
    // A second descriptor, because closedir closes the one it reads from and dir_fd must stay open
    // for the caller.
    const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return 0;
    DIR *dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return 0;
    }
    const std::int64_t cutoff = leftover_cutoff_ns();
    int removed = 0;
    while (struct dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (!is_temp_file_name(QFile::decodeName(name)) || QFile::encodeName(QFile::decodeName(name)) != name)
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (std::int64_t(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec >= cutoff)
            continue;  // may belong to a run that is still writing it
        if (::unlinkat(dir_fd, d->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int remove_leftover_temp_files_once_at(int dir_fd)
{
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    {
        RunRegistry &r = registry();
        const std::lock_guard<std::mutex> hold(r.lock);
        // With no run going there is no run to share the sweep with.
        if (!r.starts.empty()) {
            // A new run makes earlier sweeps stale; a run that ends does not.
            if (r.swept_generation != r.generation) {
                r.swept.clear();
                r.swept_generation = r.generation;
            }
            if (!r.swept.insert({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}).second)
                return 0;
        }
    }
    // The lock is released by now: the sweep takes it again for the cutoff and would deadlock
    // otherwise.
    return remove_leftover_temp_files_at(dir_fd);
}

int remove_leftover_temp_files_once(const QString &folder)
{
    const UniqueFd fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing folder gives 0, just like one with nothing to remove.
    if (!fd)
        return 0;
    return remove_leftover_temp_files_once_at(fd.get());
}

}  // namespace tidyfold::platform
