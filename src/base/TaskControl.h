#pragma once
// What a long task reports and obeys, whatever it does: how far it is, and a request to stop.
#include <atomic>
#include <functional>

namespace sonavell {

struct TaskControl {
    // The fraction done, 0 to 1, called on the worker's thread and often: keep it cheap and thread-safe.
    std::function<void(double)> progress;
    const std::atomic<bool>* cancel = nullptr;  // set from any thread; the task then stops, leaving nothing

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void report(double fraction) const {
        if (progress) progress(fraction);
    }
};

}  // namespace sonavell
