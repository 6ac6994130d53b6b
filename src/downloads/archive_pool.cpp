/*
 * Worker threads share one mutex-guarded deque and condition variable: submit appends and wakes
 * one thread, each thread takes tasks from the front and runs them outside the lock, and the
 * destructor sets closing_ and wakes every thread before joining.
 */
#include "downloads/archive_pool.h"

#include <utility>

namespace archive {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    // With zero threads, submitted tasks are never run.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;   // closing, and nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace archive
