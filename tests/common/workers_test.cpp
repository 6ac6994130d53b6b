// The pooled lanes: a full bulk lane never holds up urgent work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
