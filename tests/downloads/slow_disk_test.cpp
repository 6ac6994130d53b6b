// The download run and the history export on a disk where every flush waits
// long (another program writing a lot): the flushes of many goods files must
// wait together, as the file system commits those that wait at the same time
// in one go.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "archive_fixture.h"
#include "downloads/fetchlist_worker.h"
#include "fetchlist_fixture.h"
#include "settings_fixture.h"

using namespace fetchlist_test;

namespace {

// While closed, every data flush of this test program waits at a gate that
// opens once `together` flushes wait at once, or gives up after a few
// seconds; it stays open after.
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_closed = false, gate_gave_up = false;
int together = 0, waiting = 0, most_waiting = 0;

void close_gate(int at_once) {
    std::lock_guard lock(gate_mu);
    gate_closed = true;
    gate_gave_up = false;
    together = at_once;
    most_waiting = 0;
}

void wait_at_gate() {
    std::unique_lock lock(gate_mu);
    if (!gate_closed) return;
    most_waiting = std::max(most_waiting, ++waiting);
    if (waiting >= together) {
        gate_closed = false;
        gate_cv.notify_all();
    } else if (!gate_cv.wait_for(lock, std::chrono::seconds(5), [] { return !gate_closed; })) {
        gate_closed = false;
        gate_gave_up = true;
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

TEST(SlowDisk, TheDownloadRunsFlushesWaitTogether) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 1000; ++i) rows.push_back(queued(i, pack(shape1("t" + std::to_string(i)))));
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    auto down = db->get_table_content("down");
    ASSERT_TRUE(down);
    close_gate(200);
    testing::internal::CaptureStdout();
    {
        fetchlist::FetchRun run(db, down.value(), std::nullopt, {});
        run.start();
        run.join();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(gate_gave_up) << "at most " << most_waiting << " flushes waited together";
    EXPECT_EQ(db->search_record_count("record", DbValue{std::string("成功")}), 1000);
}

// Three writers, each with a share of goods: the flushes of more shares
// than there are writers wait together, and the next page is fetched and
// written while the flushes of the page before wait.
TEST(SlowDisk, TheHistoryExportsFlushesWaitTogether) {
    struct Case {
        const char* name;
        int pages, rows_a_page, together;
    };
    for (const Case& c : {Case{"one page of 1,000", 1, 1000, 400}, Case{"two pages of 300", 2, 300, 450}}) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        archive_test::HistoryServer server;
        install_test_settings(server.base());
        for (int p = 0; p < c.pages; ++p) {
            std::vector<ordered_json> rows;
            for (int i = 1; i <= c.rows_a_page; ++i) {
                const int id = p * c.rows_a_page + i;
                rows.push_back(archive_test::history_row(id, 5000 + id, pack(shape1("t"))));
            }
            // As it is: compressing it would outlast the client's time-out under the sanitizers.
            server.set_page(std::to_string(p * c.rows_a_page),
                            archive_test::page_body(rows, (p + 1) * c.rows_a_page), "application/octet-stream");
        }
        testing::internal::CaptureStdout();
        archive_test::Harness h;
        close_gate(c.together);
        const bool settled = h.run();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(settled);
        EXPECT_FALSE(gate_gave_up) << "at most " << most_waiting << " flushes waited together";
        EXPECT_EQ(h.exporter->complete_nums(), c.pages * c.rows_a_page) << out.substr(0, 2000);
        EXPECT_EQ(h.exporter->failed_nums(), 0);
    }
}

}  // namespace
