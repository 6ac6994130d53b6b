/*
 * Runs work off the calling thread in three ways: each task on a detached thread of its own,
 * queued on one of two pools created on first use (4 urgent threads, 8 bulk), or spread by index
 * over short-lived helper threads. A shared atomic count rises when a detached task starts or a
 * pooled task is queued, and falls when it ends. Detached and pooled tasks both run through
 * run_guarded, which prints a throw.
 */
#include "common/workers.h"
#include "common/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace workers {
namespace {

std::atomic<int> g_running{0};

}  // namespace

void run_guarded(const std::function<void()>& task, const std::function<void(const std::string&)>& failed) {
    std::string error;
    try {
        task();
        // Returns at once, so failed runs only after a throw.
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    print_line(error);
    if (failed) failed(error);
}

namespace {

// Never destroyed: its threads may still be waiting when the process ends.
class Pool {
public:
    static Pool& instance(Lane lane) {
        if (lane == Lane::Urgent) {
            // Created on first use and never deleted, so detached threads never wait on a
            // destroyed mutex.
            static Pool* urgent = new Pool(4);
            return *urgent;
        }
        static Pool* bulk = new Pool(8);
        return *bulk;
    }

    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mu_);
            // Counted from the moment it is queued, so that the program knows
            // work is pending when it ends.
            g_running.fetch_add(1);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    explicit Pool(int threads) {
        for (int i = 0; i < threads; ++i) std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // No failed callback: the error is printed and the thread goes on to the next task.
            run_guarded(task, {});
            g_running.fetch_sub(1);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace

void start_detached(std::function<void()> task, std::function<void(const std::string&)> failed) {
    // Raised before the thread exists, so running_detached counts the task from this call.
    g_running.fetch_add(1);
    std::thread([task = std::move(task), failed = std::move(failed)] {
        run_guarded(task, failed);
        g_running.fetch_sub(1);
    }).detach();
}

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
    // Small jobs are not worth a thread; about 32 items a thread pays off.
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::min<std::size_t>(8, std::max<std::size_t>(1, n / 32)));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            for (std::size_t i = t; i < n; i += threads) body(i);
        });
    for (std::size_t i = 0; i < n; i += threads) body(i);
    // Helpers capture body and n by reference, so they must end before this returns.
    for (auto& h : helpers) h.join();
}

void run_pooled(std::function<void()> task, Lane lane) { Pool::instance(lane).push(std::move(task)); }

int running_detached() { return g_running.load(); }

}  // namespace workers
