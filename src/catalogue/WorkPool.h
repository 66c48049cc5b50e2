#pragma once
// Runs work(i) for every i below `count` on `jobs` threads, each taking the next index when it is free, so
// long and short items share the threads evenly. Returns when all are done. `work` must not throw.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace sonavell {

// The CPUs this process may run on (what taskset or a scheduler's allotment leaves it), at least 1.
inline int allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The number of threads to use by default: one per CPU allowed.
inline int defaultJobs() { return allowedCpus(); }

// More threads than this only wait on each other, and thousands of them exhaust the process's limits.
inline int maxJobs() { return 4 * allowedCpus(); }

// The threads a pool of `count` items runs on when asked for `jobs`: at least 1, at most one per item and
// maxJobs().
inline int poolThreads(std::size_t count, int jobs) {
    const std::size_t cap =
        std::min<std::size_t>(std::max<std::size_t>(count, 1), static_cast<std::size_t>(maxJobs()));
    return static_cast<int>(std::min(cap, static_cast<std::size_t>(std::max(1, jobs))));
}

template <class Work>
void runPool(std::size_t count, int jobs, Work&& work) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    const int threads = poolThreads(count, jobs);
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(loop);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: those running take every item
        }
    }
    loop();
}

}  // namespace sonavell
