#pragma once
// Threads that end with the process: the program does not wait for them at
// exit. They must hold (shared) ownership of everything they touch.
#include <functional>

namespace workers {

void start_detached(std::function<void()> task);

// How many such threads are still running.
int running_detached();

}  // namespace workers
