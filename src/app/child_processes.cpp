/*
 * Keeps one program-wide list of shared child handles and ends the children on it, either on
 * request or from the callback given to the termination-signal handler. Registering and
 * unregistering change the list under its lock, while ending works on a copy of it. Queries and
 * signals to a child go through the pid descriptor inside its handle. A second lock guards only
 * the installation of the signal callback.
 */
#include "app/child_processes.h"

#include "platform/console_signals.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <signal.h>
#include <thread>
#include <vector>

namespace tidyfold {

struct ChildProcessHandle::Impl {
    platform::PidFd fd;
};

ChildProcessHandle::ChildProcessHandle(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// Impl.
ChildProcessHandle::~ChildProcessHandle() = default;

std::shared_ptr<ChildProcessHandle> ChildProcessHandle::open(qint64 pid)
{
    platform::PidFd fd(pid);
    if (!fd.is_valid())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->fd = std::move(fd);
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<ChildProcessHandle>(new ChildProcessHandle(std::move(impl)));
}

qint64 ChildProcessHandle::pid() const { return m_impl->fd.pid(); }
std::optional<bool> ChildProcessHandle::has_ended() const { return m_impl->fd.has_ended(); }
bool ChildProcessHandle::terminate() const { return m_impl->fd.send_signal(SIGTERM); }
bool ChildProcessHandle::kill() const { return m_impl->fd.send_signal(SIGKILL); }

namespace {

// Never destroyed: the signal thread may use them while the process is ending.
std::mutex &tracked_lock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

std::vector<ChildProcessPtr> &tracked_set()
{
    static auto *set = new std::vector<ChildProcessPtr>;
    return *set;
}

std::mutex &handler_lock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

bool handler_installed = false;

}  // namespace

void _terminate_external_process(const ChildProcessPtr &proc)
{
    using clock = std::chrono::steady_clock;
    if (!proc)
        return;
    const std::optional<bool> ended = proc->has_ended();
    if (!ended || *ended)
        return;
    if (!proc->terminate())
        return;
    // The steady clock keeps the wait at 2 seconds even if the system time is changed meanwhile. A
    // child that exits 120 ms after SIGTERM is noticed at the check near 150 ms, and no SIGKILL
    // follows.
    const auto deadline = clock::now() + std::chrono::milliseconds(2000);
    while (clock::now() < deadline) {
        const std::optional<bool> now_ended = proc->has_ended();
        if (!now_ended || *now_ended)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    proc->kill();
}

void _register_tracked_child_process(const ChildProcessPtr &proc)
{
    if (!proc)
        return;
    std::lock_guard guard(tracked_lock());
    auto &set = tracked_set();
    // Handles are compared by pointer, so two handles opened separately for the same pid count as
    // two entries.
    if (std::find(set.begin(), set.end(), proc) == set.end())
        set.push_back(proc);
}

void _unregister_tracked_child_process(const ChildProcessPtr &proc)
{
    if (!proc)
        return;
    std::lock_guard guard(tracked_lock());
    auto &set = tracked_set();
    set.erase(std::remove(set.begin(), set.end(), proc), set.end());
}

void _terminate_tracked_child_processes()
{
    // Each stubborn child can take 2 seconds, so three of them take about 6. Owners can still
    // register and unregister during that time, and the copied pointers keep the handles alive if
    // an owner drops its own.
    std::vector<ChildProcessPtr> copy;
    {
        std::lock_guard guard(tracked_lock());
        copy = tracked_set();
    }
    for (const ChildProcessPtr &proc : copy)
        _terminate_external_process(proc);
}

std::size_t tracked_child_process_count()
{
    std::lock_guard guard(tracked_lock());
    return tracked_set().size();
}

void _install_console_shutdown_handler()
{
    std::lock_guard guard(handler_lock());
    if (handler_installed)
        return;
    // The lock is held through the installation, so two threads calling at once cannot both
    // install the callback.
    handler_installed = platform::install_termination_signal_handler([](int) {
        // Copying the list may throw when memory runs out; nothing may escape from here into the
        // platform's signal handling.
        try {
            _terminate_tracked_child_processes();
        } catch (...) {
        }
    });
}

}  // namespace tidyfold
