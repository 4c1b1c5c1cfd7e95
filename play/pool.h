#pragma once

// Work shared by a pool of threads, this one among them.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs `work` on as many threads as `threads` says, but no more than there
// are `items` to take, and returns once every one has ended. Where the
// system gives fewer threads than asked, those it gave do the work.
template <typename Work> void run_in_pool(unsigned threads, std::size_t items, const Work &work) {
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), items));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < wanted; ++t) {
            pool.emplace_back(work);
        }
    } catch (const std::system_error &) {
    }
    work();
    for (std::thread &t : pool) {
        t.join();
    }
}
