#include "common/flush_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace flush_pool {

namespace {

// The jobs of one run_all call.
struct Batch {
    Batch(std::size_t n, std::function<void(const Status&)> after)
        : outcomes(n), remaining(n), then(std::move(after)) {}
    std::vector<Status> outcomes;
    std::atomic<std::size_t> remaining;
    std::function<void(const Status&)> then;
    std::promise<Status> done;

    void finish(std::size_t i, Status outcome) {
        outcomes[i] = std::move(outcome);
        if (remaining.fetch_sub(1) != 1) return;
        Status first;
        for (Status& s : outcomes) {
            if (!s) {
                first = std::move(s);
                break;
            }
        }
        if (then) then(first);
        done.set_value(std::move(first));
    }
};

struct Job {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    std::function<Status()> work;
    void run() { batch->finish(index, work()); }
};

class Pool {
public:
    // A flush is nearly all waiting, and the flushes that wait together are
    // committed together by the file system's journal: the more at once, the
    // fewer commits, which counts most while another program keeps the disk
    // busy and each commit waits long. Threads are made only as flushes come
    // in at once, so a quiet disk needs few.
    static constexpr std::size_t kThreads = 512;

    ~Pool() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void submit(std::vector<Job> jobs) {
        std::unique_lock lock(mu_);
        const std::size_t n = jobs.size();
        for (Job& j : jobs) queue_.push_back(std::move(j));
        // Threads start as flushes need them and then stay for the next.
        while (threads_.size() < kThreads && idle_ < queue_.size()) {
            try {
                threads_.emplace_back([this] { work(); });
                ++idle_;
            } catch (const std::system_error&) {
                break;
            }
        }
        if (!threads_.empty()) {
            lock.unlock();
            if (n == 1) wake_.notify_one();
            else wake_.notify_all();
            return;
        }
        // No thread to be had: the jobs run here.
        std::deque<Job> here = std::move(queue_);
        queue_.clear();
        lock.unlock();
        for (Job& j : here) j.run();
    }

private:
    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;   // closing, nothing left
            Job job = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            job.run();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::size_t idle_ = 0;   // threads waiting for a job
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

std::future<Status> run_all(std::vector<std::function<Status()>> work, std::function<void(const Status&)> then) {
    if (work.empty()) {
        if (then) then({});
        std::promise<Status> none;
        none.set_value({});
        return none.get_future();
    }
    auto batch = std::make_shared<Batch>(work.size(), std::move(then));
    std::future<Status> done = batch->done.get_future();
    std::vector<Job> jobs;
    jobs.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) jobs.push_back(Job{batch, i, std::move(work[i])});
    pool().submit(std::move(jobs));
    return done;
}

}  // namespace flush_pool
