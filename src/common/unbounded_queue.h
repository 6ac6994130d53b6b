#pragma once
// A thread-safe queue without a bound: put never waits, get waits a while.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class UnboundedQueue {
public:
    void put(T item) {
        {
            std::lock_guard lock(mu_);
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
    }
    // The next item, or nullopt when none came within the wait.
    std::optional<T> get(std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::optional<T> try_get() { return get(std::chrono::milliseconds(0)); }
    bool empty() const {
        std::lock_guard lock(mu_);
        return items_.empty();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
};
