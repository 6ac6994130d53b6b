#pragma once
// Threads that end with the process: the program does not wait for them at
// exit. They must hold (shared) ownership of everything they touch.
#include <cstddef>
#include <functional>
#include <string>

namespace workers {

// Runs the task on a thread of its own. A task that throws has its error
// printed; failed, when given, then runs on that thread with the error's
// text, so that the action the task was to end is ended all the same (it
// posts that end to the GUI thread). failed must not throw.
void start_detached(std::function<void()> task, std::function<void(const std::string&)> failed = {});

// Runs the task on the calling thread as start_detached runs it on its own:
// a throw is printed and failed runs with its text. For a thread that the
// program owns and waits for itself.
void run_guarded(const std::function<void()>& task, const std::function<void(const std::string&)>& failed);

// Which pool a pooled task waits in. Bulk work (a page of card pictures)
// must not hold up what the user has just asked to see (the preview).
enum class Lane { Bulk, Urgent };

// Runs the task on a shared pool of a few threads that also end with the
// process; tasks wait their turn in order, each lane on its own threads. For
// many small jobs (pictures) that must not each start a thread.
void run_pooled(std::function<void()> task, Lane lane = Lane::Bulk);

// Runs body(0) .. body(n - 1) spread over the cores and returns when all
// have run; each index runs once. For CPU work on the caller's own data.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

// How many such threads are busy (detached ones, and pool threads at work).
int running_detached();

}  // namespace workers
