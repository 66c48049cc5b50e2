#pragma once
// Runs work(i) for every i below `count` on `jobs` threads, each taking the next index when it is free, so
// long and short items share the threads evenly. Returns when all are done. `work` must not throw.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace sonavell {

// The number of threads to use by default: the machine's cores.
inline int defaultJobs() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

template <class Work>
void runPool(std::size_t count, int jobs, Work&& work) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, jobs)));
    if (threads <= 1) {
        loop();
        return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
    loop();
}

}  // namespace sonavell
