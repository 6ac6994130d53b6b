// The pooled lanes: a full bulk lane never holds up urgent work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/workers.h"

TEST(Workers, UrgentTasksRunWhileTheBulkLaneIsFull) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> bulk_done{0};
    // More blocked tasks than the bulk lane has threads.
    for (int i = 0; i < 20; ++i)
        workers::run_pooled([&] {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return release; });
            ++bulk_done;
        });
    std::atomic<bool> urgent_ran{false};
    workers::run_pooled([&] { urgent_ran = true; }, workers::Lane::Urgent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!urgent_ran && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(urgent_ran);
    EXPECT_EQ(bulk_done, 0);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    while (workers::running_detached() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bulk_done, 20);
}

// A task that throws still ends its action: its failure callback gets the
// error's text; a task that returns never calls it.
TEST(Workers, ADetachedTaskThatThrowsRunsItsFailure) {
    struct Case {
        std::function<void()> task;
        std::string failure;   // empty: no failure expected
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("bad reply"); }, "bad reply"},
        {[] { throw 7; }, "unknown error"},
        {[] {}, ""},
    };
    for (const auto& c : cases) {
        std::mutex mu;
        std::string failure;
        std::atomic<bool> ended{false};
        workers::start_detached(
            [&] {
                struct Ended {
                    std::atomic<bool>& flag;
                    ~Ended() { flag = true; }
                } guard{ended};
                c.task();
            },
            [&](const std::string& error) {
                std::lock_guard lock(mu);
                failure = error;
            });
        while (workers::running_detached() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(ended);
        std::lock_guard lock(mu);
        EXPECT_EQ(failure, c.failure);
    }
}
