// The download run on a disk where every flush waits long (another program
// writing a lot): the flushes of many goods files must wait together, as the
// file system commits those that wait at the same time in one go.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "downloads/fetchlist_worker.h"
#include "fetchlist_fixture.h"

using namespace fetchlist_test;

namespace {

// Every data flush of this test program waits at a gate that opens once
// kTogether flushes wait at once, or after a few seconds in any case; it
// stays open after.
constexpr int kTogether = 200;
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_closed = false;
int waiting = 0, most_waiting = 0;

void wait_at_gate() {
    std::unique_lock lock(gate_mu);
    if (!gate_closed) return;
    most_waiting = std::max(most_waiting, ++waiting);
    if (waiting >= kTogether) {
        gate_closed = false;
        gate_cv.notify_all();
    } else if (!gate_cv.wait_for(lock, std::chrono::seconds(5), [] { return !gate_closed; })) {
        gate_closed = false;   // too few ever came: open for good
        gate_cv.notify_all();
    }
    --waiting;
}

}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    wait_at_gate();
    return real(fd);
}

namespace {

TEST(SlowDisk, ManyGoodsFilesWaitForTheirFlushesTogether) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 1000; ++i) rows.push_back(queued(i, pack(shape1("t" + std::to_string(i)))));
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    auto down = db->get_table_content("down");
    ASSERT_TRUE(down);
    {
        std::lock_guard lock(gate_mu);
        gate_closed = true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    {
        fetchlist::FetchRun run(db, down.value(), std::nullopt, {});
        run.start();
        run.join();
    }
    testing::internal::GetCapturedStdout();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(most_waiting, kTogether) << "at most " << most_waiting << " flushes waited together";
    EXPECT_LT(took, std::chrono::seconds(5)) << "the run waited for the gate to give up";
    EXPECT_EQ(db->search_record_count("record", DbValue{std::string("成功")}), 1000);
}

}  // namespace
