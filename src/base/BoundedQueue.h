#pragma once
// The one hand-over between a producer and a consumer thread: a few items in flight, the producer waits
// while they are all taken, and emptied buffers go back for reuse so that memory stays flat.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace sonavell {

// `Spare` is what goes back for reuse: the item itself, or the buffer inside it.
template <class T, class Spare = T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room. False when the queue was cancelled or closed: the item is not taken.
    bool push(T&& item) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_ || closed_ || items_.size() < capacity_; });
        if (cancelled_ || closed_) return false;
        items_.push_back(std::move(item));
        cv_.notify_all();
        return true;
    }

    // Waits for an item. Empty once the queue is closed and drained, or at once when it is cancelled.
    std::optional<T> pop() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
        if (cancelled_ || items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        cv_.notify_all();
        return item;
    }

    // No more items: pop gives what is queued, then nothing.
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

    // Give up: every waiting and later push and pop returns at once.
    void cancel() {
        std::lock_guard lock(m_);
        cancelled_ = true;
        cv_.notify_all();
    }

    bool cancelled() const {
        std::lock_guard lock(m_);
        return cancelled_;
    }

    // An emptied item back for reuse, and one taken again (a fresh one when none is spare).
    void giveBack(Spare&& item) {
        std::lock_guard lock(m_);
        spare_.push_back(std::move(item));
    }
    Spare reuse() {
        std::lock_guard lock(m_);
        if (spare_.empty()) return Spare{};
        Spare item = std::move(spare_.back());
        spare_.pop_back();
        return item;
    }

private:
    const std::size_t capacity_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::vector<Spare> spare_;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace sonavell
