#pragma once
// Threads that run on their own (detached) and touch state shared with the rest
// of the program. While one of them runs, the process must not run its static
// and window destructors under it: the end of the process asks
// running_worker_threads() and, when one is still running, leaves at once
// without running them. Every such thread is counted here for as long as it may
// touch shared state.
#include <atomic>
#include <functional>

namespace tidyfold::platform {

// How many counted threads are running now. Any thread.
int running_worker_threads();

// Counts one running worker thread for as long as it is held. Take it on the
// thread that starts the worker, before starting it, and move it into the new
// thread, so that no started worker is ever missed; let it go (release() or
// destruction) only after the thread's last use of shared state, including the
// destruction of what it captured. release() may be called more than once.
class RunningWorkerGuard {
public:
    RunningWorkerGuard();
    ~RunningWorkerGuard() { release(); }
    RunningWorkerGuard(RunningWorkerGuard &&other) noexcept;
    RunningWorkerGuard &operator=(RunningWorkerGuard &&other) noexcept;
    RunningWorkerGuard(const RunningWorkerGuard &) = delete;
    RunningWorkerGuard &operator=(const RunningWorkerGuard &) = delete;

    void release();

private:
    std::atomic<bool> m_held{true};
};

// Runs body on a detached thread that counts as a running worker until body has
// returned and been destroyed together with everything it captured. Throws
// std::system_error, counting nothing, when the thread cannot start.
void start_detached_worker(std::function<void()> body);

}  // namespace tidyfold::platform
