#pragma once
// A bounded pool of worker threads for scans and compression: a fixed number of
// threads work through the items in input order, the results reach the caller
// in input order, a set cancel event stops new items from starting, and a
// memory budget bounds what the items being worked on and the results waiting
// for delivery may hold at once.
#include "engine/memory_budget.h"
#include "engine/parallel.h"
#include "ops/cancel_event.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tidyfold {

struct WorkerPoolOptions {
    int threads = catalog_thread_count();
    // Bytes the items in work plus the results not yet delivered may hold; 0 is
    // no limit. An item dearer than the whole budget runs alone.
    qint64 memory_budget = 0;
    // Tested before each item starts and while waiting for results.
    CancelEvent cancel;
};

// Runs work(i) for every i in [0, count) on at most options.threads threads and
// calls deliver(i, result) on the calling thread in increasing i. cost(i), when
// given, is what item i holds (in bytes) from its start until its result has
// been delivered; it is asked once per item, in input order, on one worker
// thread at a time but outside the pool's lock (it may read a file's header).
// Every start is reported to the budget observer (memory_budget.h) with what
// the items in work and the results waiting hold. Returns false when the
// cancel event stopped the run: items not started by then never start and no
// further result is delivered. An exception thrown by work, deliver or cost
// ends the run (no new item starts) and is raised again once every thread has
// ended.
template <class Result>
bool run_bounded_pool(std::size_t count, const std::function<Result(std::size_t)> &work,
                      const std::function<void(std::size_t, Result &&)> &deliver,
                      const std::function<qint64(std::size_t)> &cost = {}, const WorkerPoolOptions &options = {})
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Result>> ready(count);
    std::vector<qint64> charged(count, -1);
    std::size_t next_start = 0;
    qint64 held = 0;
    int holders = 0;
    bool costing = false;
    bool stop = false;
    std::exception_ptr error;

    // The next item's cost is known once some worker has asked for it.
    const auto cost_known = [&] { return !cost || charged[next_start] >= 0; };
    const auto may_start = [&] {
        if (!cost_known())
            return !costing;  // this worker is to ask for it
        if (options.memory_budget <= 0 || held == 0)
            return true;
        return held + charged[next_start] <= options.memory_budget;
    };
    const auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next_start >= count || may_start(); });
            if (stop || next_start >= count)
                return;
            if (is_cancelled(options.cancel)) {
                stop = true;
                changed.notify_all();
                return;
            }
            if (!cost_known()) {
                const std::size_t index = next_start;
                costing = true;
                lock.unlock();
                qint64 bytes = 0;
                std::exception_ptr failure;
                try {
                    bytes = std::max<qint64>(0, cost(index));
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                costing = false;
                charged[index] = bytes;
                if (failure) {
                    if (!error)
                        error = failure;
                    stop = true;
                }
                changed.notify_all();
                continue;
            }
            const std::size_t index = next_start++;
            if (!cost)
                charged[index] = 0;
            held += charged[index];
            ++holders;
            report_budget_charge({charged[index], held, options.memory_budget, holders});
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(work(index));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                if (!error)
                    error = failure;
                stop = true;
            } else {
                ready[index] = std::move(result);
            }
            changed.notify_all();
        }
    };

    const int thread_count = int(std::clamp<std::size_t>(std::size_t(std::max(1, options.threads)), 1,
                                                         std::max<std::size_t>(1, count)));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(thread_count));
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back(worker);

    std::size_t next_deliver = 0;
    {
        std::unique_lock lock(mutex);
        while (next_deliver < count) {
            changed.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return stop || ready[next_deliver].has_value();
            });
            if (!stop && is_cancelled(options.cancel)) {
                stop = true;
                changed.notify_all();
            }
            if (stop)
                break;
            if (!ready[next_deliver])
                continue;
            Result result = std::move(*ready[next_deliver]);
            ready[next_deliver].reset();
            lock.unlock();
            try {
                deliver(next_deliver, std::move(result));
            } catch (...) {
                lock.lock();
                if (!error)
                    error = std::current_exception();
                stop = true;
                changed.notify_all();
                break;
            }
            lock.lock();
            held -= charged[next_deliver];
            --holders;
            ++next_deliver;
            changed.notify_all();
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    if (error)
        std::rethrow_exception(error);
    return next_deliver == count;
}

}  // namespace tidyfold
