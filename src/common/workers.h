#pragma once
// Threads that end with the process: the program does not wait for them at
// exit. They must hold (shared) ownership of everything they touch.
#include <functional>

namespace workers {

void start_detached(std::function<void()> task);

// Runs the task on a shared pool of a few threads that also end with the
// process; tasks wait their turn in order. For many small jobs (pictures)
// that must not each start a thread.
void run_pooled(std::function<void()> task);

// How many such threads are busy (detached ones, and pool threads at work).
int running_detached();

}  // namespace workers
