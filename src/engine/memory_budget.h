#pragma once
// A byte budget that decodes taking place at the same time share, and a
// process-wide observer of every charge made against a budget (the bounded
// worker pool charges its items the same way).
#include "ops/cancel_event.h"

#include <QtGlobal>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tidyfold {

// One charge taken from a budget: its bytes, what the budget's holders hold
// now with it, how many holders there are, and the budget itself. A budget
// is kept when held stays within it or the charge is all that is held.
struct BudgetCharge {
    qint64 bytes = 0;
    qint64 held = 0;
    qint64 budget = 0;
    int holders = 0;
};

// Sets the function told of every charge from now on (empty for none); for
// tests and benchmarks. Called on the charging thread, under the budget's own
// lock: it must be quick and must not charge anything itself.
void set_budget_observer(std::function<void(const BudgetCharge &)> observer);
// Tells the observer, when there is one, of a charge.
void report_budget_charge(const BudgetCharge &charge);

// Bytes that holders take before their work and give back after it. A holder
// waits while the bytes held by others and its own would pass the limit; when
// nothing is held it goes ahead whatever it asks for, so a single piece of
// work dearer than the whole budget runs alone instead of never. A limit of 0
// or below is no limit.
class MemoryBudget {
public:
    explicit MemoryBudget(qint64 limit);
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    // Waits until `bytes` may be taken and takes them. False, with nothing
    // taken, when the cancel event was set while waiting.
    bool acquire(qint64 bytes, const CancelEvent &cancel = {});
    // Gives back what one acquire took.
    void release(qint64 bytes);

    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_held = 0;
    int m_holders = 0;
};

// Takes bytes from a budget for the life of the scope.
class BudgetLease {
public:
    BudgetLease(MemoryBudget &budget, qint64 bytes) : m_budget(budget), m_bytes(qMax<qint64>(0, bytes))
    {
        m_budget.acquire(m_bytes);
    }
    ~BudgetLease() { m_budget.release(m_bytes); }
    BudgetLease(const BudgetLease &) = delete;
    BudgetLease &operator=(const BudgetLease &) = delete;

private:
    MemoryBudget &m_budget;
    const qint64 m_bytes;
};

}  // namespace tidyfold
