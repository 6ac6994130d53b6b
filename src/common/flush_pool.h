#pragma once
// A few threads, shared by every writer of the program, that wait on the
// disk for its flushes. Flushes handed in together are issued side by side,
// and the disk (its journal) takes them for little more than one; nothing
// starts a thread per flush.
#include <functional>
#include <future>
#include <vector>

#include "common/result.h"

namespace flush_pool {

// Runs the jobs on the pool (inline when no thread can be had). The future
// is ready once every job has ended and holds the first failure in job
// order, or success; then (when given) is called with that outcome just
// before the future is made ready.
std::future<Status> run_all(std::vector<std::function<Status()>> jobs,
                            std::function<void(const Status&)> then = {});

}  // namespace flush_pool
