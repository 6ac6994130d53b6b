#include "common/workers.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace workers {
namespace {
std::atomic<int> g_running{0};
}

void start_detached(std::function<void()> task) {
    g_running.fetch_add(1);
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
            std::fflush(stdout);
        }
        g_running.fetch_sub(1);
    }).detach();
}

int running_detached() { return g_running.load(); }

}  // namespace workers
