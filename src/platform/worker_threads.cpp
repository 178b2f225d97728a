#include "platform/worker_threads.h"

#include <thread>
#include <utility>

namespace tidyfold::platform {

namespace {
std::atomic<int> g_running{0};
}  // namespace

int running_worker_threads() { return g_running.load(); }

RunningWorkerGuard::RunningWorkerGuard() { g_running.fetch_add(1); }

RunningWorkerGuard::RunningWorkerGuard(RunningWorkerGuard &&other) noexcept : m_held(other.m_held.exchange(false))
{
}

RunningWorkerGuard &RunningWorkerGuard::operator=(RunningWorkerGuard &&other) noexcept
{
    if (this != &other) {
        release();
        m_held = other.m_held.exchange(false);
    }
    return *this;
}

void RunningWorkerGuard::release()
{
    if (m_held.exchange(false))
        g_running.fetch_sub(1);
}

void start_detached_worker(std::function<void()> body)
{
    // Should the thread not start, the closure goes with the guard in it.
    std::thread([guard = RunningWorkerGuard(), body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the work captured goes while the thread still counts
        guard.release();
    }).detach();
}

}  // namespace tidyfold::platform
