#pragma once
// Splitting one large piece of an engine's work over a few threads.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tidyfold {

// Threads for the parallel steps of the catalog and the scans.
inline int catalog_thread_count()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp(hw == 0 ? 2u : hw, 1u, 8u));
}

// How many chunks parallel_chunks makes of [0, n), and where chunk c of them begins.
inline int parallel_chunk_count(std::size_t n, int threads, std::size_t min_chunk = 4096)
{
    return int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(threads), n / min_chunk)));
}
inline std::size_t parallel_chunk_begin(std::size_t n, int chunk, int chunks)
{
    return n * std::size_t(chunk) / std::size_t(chunks);
}

// Runs fn(begin, end, chunk) over [0, n) in at most `threads` contiguous chunks,
// each on its own thread (the first on the calling thread). Small jobs run in
// one chunk. An exception of any chunk is raised again after all have ended.
inline void parallel_chunks(std::size_t n, int threads,
                            const std::function<void(std::size_t, std::size_t, int)> &fn,
                            std::size_t min_chunk = 4096)
{
    const int chunks = parallel_chunk_count(n, threads, min_chunk);
    if (chunks <= 1) {
        fn(0, n, 0);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(chunks));
    std::vector<std::thread> pool;
    auto run = [&](int c) {
        try {
            fn(parallel_chunk_begin(n, c, chunks), parallel_chunk_begin(n, c + 1, chunks), c);
        } catch (...) {
            errors[std::size_t(c)] = std::current_exception();
        }
    };
    for (int c = 1; c < chunks; ++c)
        pool.emplace_back(run, c);
    run(0);
    for (auto &t : pool)
        t.join();
    for (auto &e : errors)
        if (e)
            std::rethrow_exception(e);
}

}  // namespace tidyfold
