/*
 * Makes holders wait on a condition variable until their bytes fit the limit, and tells one
 * process-wide observer of each charge. The observer has its own mutex, taken while a budget's
 * lock is held.
 */
#include "engine/memory_budget.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace tidyfold {

namespace {

// The observer is swapped whole: a charge reads the one in place at its time.
std::mutex observer_mutex;
std::shared_ptr<const std::function<void(const BudgetCharge &)>> observer;
std::atomic<bool> observed{false};

}  // namespace

void set_budget_observer(std::function<void(const BudgetCharge &)> next)
{
    const std::lock_guard lock(observer_mutex);
    observer = next ? std::make_shared<const std::function<void(const BudgetCharge &)>>(std::move(next)) : nullptr;
    observed = bool(observer);
}

void report_budget_charge(const BudgetCharge &charge)
{
    // Without an observer a charge costs one atomic read and no lock.
    if (!observed.load(std::memory_order_relaxed))
        return;
    std::shared_ptr<const std::function<void(const BudgetCharge &)>> current;
    {
        // The copied pointer keeps the function alive if it is replaced during the call, which
        // runs outside this mutex.
        const std::lock_guard lock(observer_mutex);
        current = observer;
    }
    if (current)
        (*current)(charge);
}

MemoryBudget::MemoryBudget(qint64 limit) : m_limit(limit) {}

bool MemoryBudget::acquire(qint64 bytes, const CancelEvent &cancel)
{
    bytes = qMax<qint64>(0, bytes);
    std::unique_lock lock(m_mutex);
    const auto fits = [&] { return m_limit <= 0 || m_held == 0 || m_held + bytes <= m_limit; };
    while (!fits()) {
        if (is_cancelled(cancel))
            return false;
        // Setting the cancel event does not signal m_changed, so the wait ends after 50 ms at most
        // to test it again.
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    m_held += bytes;
    ++m_holders;
    report_budget_charge({bytes, m_held, m_limit, m_holders});
    return true;
}

void MemoryBudget::release(qint64 bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_held -= qMax<qint64>(0, bytes);
        --m_holders;
    }
    // Waiters ask for different amounts, so all wake and test their own.
    m_changed.notify_all();
}

}  // namespace tidyfold
