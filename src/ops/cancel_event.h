#pragma once
// A thread-safe flag that starts unset, can be set (never cleared) and tested
// from any thread. Shared by reference count between the GUI thread and a worker.
#include <atomic>
#include <memory>

namespace tidyfold {

class CancelFlag {
public:
    void set() noexcept { m_set.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return m_set.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_set{false};
};

// Null means "no cancel event" (an operation without a tab key).
using CancelEvent = std::shared_ptr<CancelFlag>;

inline CancelEvent make_cancel_event() { return std::make_shared<CancelFlag>(); }
inline bool is_cancelled(const CancelEvent &event) { return event && event->is_set(); }

}  // namespace tidyfold
