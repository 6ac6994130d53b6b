#pragma once
// The download run's staging workers: goods prepared and their files staged
// on a few threads, handed back in the order they were handed in.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "downloads/fetchlist_worker.h"

namespace fetchlist {

// Prepares goods on a few worker threads and stages their files there (the
// bytes written, no name yet); the consumer hands tasks in, takes them out
// again in the order it handed them in, and places the files in that order,
// so goods of one id are filed as one worker would file them.
class FilingPool {
public:
    FilingPool(std::size_t workers, std::optional<std::int64_t> folder_type) : folder_type_(folder_type) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~FilingPool() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    FilingPool(const FilingPool&) = delete;
    FilingPool& operator=(const FilingPool&) = delete;

    void submit(Task task) {
        auto slot = std::make_shared<Slot>();
        slot->filed.task = std::move(task);
        order_.push_back(slot);
        if (threads_.empty()) {   // no workers: prepared on the spot
            stage(slot->filed);
            slot->ready = true;
            return;
        }
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(slot));
        }
        wake_.notify_one();
    }

    std::size_t in_flight() const { return order_.size(); }

    // The oldest task handed in, once prepared and staged.
    StagedTask next() {
        std::shared_ptr<Slot> slot = std::move(order_.front());
        order_.pop_front();
        std::unique_lock lock(mu_);
        done_.wait(lock, [&] { return slot->ready; });
        return std::move(slot->filed);
    }

private:
    struct Slot {
        StagedTask filed;
        bool ready = false;   // under mu_
    };

    void stage(StagedTask& filed) const {
        PreparedGoods prepared = prepare_goods(filed.task.row, folder_type_);
        filed.outcome = std::move(prepared.outcome);
        if (filed.outcome.outcome != Outcome::written) return;
        auto staged = goods_files::stage_goods_text(filed.outcome.folder, prepared.goods_id, prepared.text);
        if (!staged) {
            filed.outcome = {Outcome::refused, {}, staged.error()};
            return;
        }
        filed.staged = std::move(staged.value());
    }

    void work() {
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                slot = std::move(jobs_.front());
                jobs_.pop_front();
            }
            stage(slot->filed);   // the slot is the worker's until it is ready
            {
                std::lock_guard lock(mu_);
                slot->ready = true;
            }
            done_.notify_all();
        }
    }

    std::optional<std::int64_t> folder_type_;
    std::deque<std::shared_ptr<Slot>> order_;   // consumer thread only
    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<Slot>> jobs_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// How many staging workers a run gets on this machine.
std::size_t pool_size();

}  // namespace fetchlist
