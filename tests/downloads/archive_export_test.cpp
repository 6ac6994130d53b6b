// The history export without a window: paging with the cursor, skipped rows,
// counting, failed requests, Stop and the folder rules.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "archive_fixture.h"
#include "common/atomic_file.h"
#include "records/goods_files.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;
using namespace archive_test;
using fetchlist_test::goods_files_under;
using fetchlist_test::Workspace;

namespace {

// A discarded value, which page_body reads as "leave out the next cursor", so the page ends the
// paging once its rows are written.
const ordered_json kNoId(ordered_json::value_t::discarded);

// Keeps only file names in a set, so a case compares which goods files exist without caring about
// their order or full path.
std::set<std::string> names(const std::vector<fs::path>& files) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f.filename().string());
    return out;
}

// Each test gets a fresh workspace and history server; SetUp points the settings at that server
// before any Harness builds an export.
class ArchiveExportTest : public ::testing::Test {
protected:
    void SetUp() override { install_test_settings(server.base()); }
    fs::path default_folder() const { return ws.download() / "默认"; }

    Workspace ws;
    HistoryServer server;
};

// complete is the exporter's handled-row count, asked the cursors the server saw in order, and
// cursor the history_id left at the end.
struct PageCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;   // cursor, body
    std::set<std::string> files;                               // in "download"/"默认"
    std::int64_t complete;
    std::vector<std::string> asked;
    std::int64_t cursor;
    const char* line;   // expected on standard output, "" for none
};

TEST_F(ArchiveExportTest, PagesEndAsTheirCaseSays) {
    const std::string good = pack(shape1("好商品"));
    // Trace of the second case: page 0 holds goods 11, 12 and a row whose detail does not unpack,
    // and names 30 as next; 30 has no page, so the server answers an empty page there and the
    // export ends with asked {"0","30"}, two rows counted and the cursor at 30.
    const std::vector<PageCase> cases = {
        {"no history", {}, {}, 0, {"0"}, 0, ""},
        {"three rows, one that does not unpack",
         {{"0", page_body({history_row(1, 11, good), history_row(2, 12, good), history_row(3, 13, "QUJD=")}, 30)}},
         {"11.txt", "12.txt"}, 2, {"0", "30"}, 30, "解析错误: 3 - "},
        {"two rows of one goods",
         {{"0", page_body({history_row(1, 21, good), history_row(2, 21, good)}, 2)}},
         {"21.txt"}, 2, {"0", "2"}, 2, ""},
        {"ids as texts: a whole number names a file, anything else is skipped",
         {{"0", page_body({history_row("a1", " 31 ", good), history_row("a2", "31x", good)}, "9")}},
         {"31.txt"}, 1, {"0", "9"}, 9, "解析错误: a2 - 商品ID不是整数"},
        {"a fractional id would name another goods's file: refused; a whole float is that number",
         {{"0", page_body({history_row("b1", 31.9, good), history_row("b2", 32.0, good)}, 2)}},
         {"32.txt"}, 1, {"0", "2"}, 2, "解析错误: b1 - 商品ID不是整数"},
        {"a page without a next cursor ends once its rows are written",
         {{"0", page_body({history_row(1, 41, good)}, kNoId)}},
         {"41.txt"}, 1, {"0"}, 0, ""},
        {"a reply that is not an object counts as an empty page", {{"0", "[1, 2]"}}, {}, 0, {"0"}, 0, ""},
        {"several pages",
         {{"0", page_body({history_row(1, 51, good)}, 1)}, {"1", page_body({history_row(2, 52, good)}, 2)}},
         {"51.txt", "52.txt"}, 2, {"0", "1", "2"}, 2, ""},
    };
    // Each case builds its own workspace and server and reinstalls the settings, so it starts with
    // an empty download folder and its own page script.
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace fresh;
        HistoryServer pages;
        install_test_settings(pages.base());
        for (const auto& [cursor, body] : c.pages) pages.set_page(cursor, body);
        Harness h;
        // Output is captured because skipped rows and the stop lines can only be checked as
        // printed text.
        testing::internal::CaptureStdout();
        const bool settled = h.run();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(settled);
        EXPECT_EQ(names(goods_files_under(fresh.download())), c.files);
        EXPECT_EQ(h.exporter->complete_nums(), c.complete);
        EXPECT_EQ(h.counted_calls, c.complete) << "the counter keeps its text when nothing was handled";
        // Paging ends on a page without a next cursor or on an empty one: "several pages" asks 0
        // and 1, then 2, which has no page, so the server's default empty page ends it.
        EXPECT_EQ(pages.asked(), c.asked);
        EXPECT_EQ(h.exporter->history_id(), c.cursor);
        EXPECT_FALSE(h.last_end.failed);
        EXPECT_EQ(h.finished_calls, 1);
        // begin() is back at 0 once the export has settled; the producer test below sees 1 while
        // its writers are held.
        EXPECT_EQ(h.exporter->begin(), 0);
        if (*c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        EXPECT_NE(out.find("生产停止"), std::string::npos);
        EXPECT_NE(out.find("消费停止"), std::string::npos);
    }
}

// Row 61 is a nested record with a null goodsDesc and a row title, row 62 a flat record with an
// escaped title, so both shapes are checked after cleaning.
TEST_F(ArchiveExportTest, FilesHoldTheCleanedRecord) {
    ordered_json r;
    r["store"]["initDataObj"]["goods"]["goodsName"] = nullptr;
    r["store"]["initDataObj"]["goods"]["goodsDesc"] = nullptr;
    r["store"]["tip"] = "预售商品";
    ordered_json flat = {{"商品标题", "\\u597d\\u8d27"}, {"说明", "中文"}};
    server.set_page("0", page_body({history_row(1, 61, pack(r), "行标题"), history_row(2, 62, pack(flat))}, 2));
    Harness h;
    ASSERT_TRUE(h.run());
    // The goods description is filled from the row's title, the null name stays null and the tip
    // text is emptied.
    const auto shape2 = json_text::parse(read_file(default_folder() / "61.txt"));
    ASSERT_TRUE(shape2);
    EXPECT_EQ((*shape2)["store"]["initDataObj"]["goods"]["goodsDesc"], "行标题");
    EXPECT_TRUE((*shape2)["store"]["initDataObj"]["goods"]["goodsName"].is_null());
    EXPECT_EQ((*shape2)["store"]["tip"], "");
    // The escaped text in the flat record reads back as plain characters; other values are kept as
    // they were.
    const auto shape3 = json_text::parse(read_file(default_folder() / "62.txt"));
    ASSERT_TRUE(shape3);
    EXPECT_EQ((*shape3)["商品标题"], "好货");
    EXPECT_EQ((*shape3)["说明"], "中文");
}

// A row counts as handled only once the folder entry of its file is on the
// disk: at every count, the files flushed into their folders so far are at
// least as many as the rows counted.
TEST_F(ArchiveExportTest, RowsCountOnlyOnceTheirFolderIsFlushed) {
    std::vector<ordered_json> rows;
    // 150 rows on one page naming 2 as next, which has no page, so one page is written and the
    // export ends.
    for (int i = 1; i <= 150; ++i) rows.push_back(history_row(i, 3000 + i, pack(shape1("t"))));
    server.set_page("0", page_body(rows, 2));
    std::mutex mu;
    std::set<std::string> durable;
    std::vector<std::int64_t> early;
    // Each folder flush records the .txt names present in that folder at that moment: the files
    // known to be durable.
    atomic_file_testing::on_folder_flush([&](const fs::path& folder) {
        std::lock_guard lock(mu);
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".txt") durable.insert(e.path().filename().string());
    });
    Harness h;
    // A count larger than the durable set means a row was counted before its file's folder entry
    // was flushed.
    h.on_counted = [&](std::int64_t complete) {
        std::lock_guard lock(mu);
        if (static_cast<std::int64_t>(durable.size()) < complete) early.push_back(complete);
    };
    ASSERT_TRUE(h.run());
    // The hook is cleared so later tests do not scan folders on every flush.
    atomic_file_testing::on_folder_flush({});
    EXPECT_EQ(h.exporter->complete_nums(), 150);
    EXPECT_TRUE(early.empty()) << early.size() << " rows counted before their folder was flushed";
    EXPECT_EQ(durable.size(), 150u);
}

TEST_F(ArchiveExportTest, ASecondExportGoesOnAtTheCursor) {
    server.set_page("0", page_body({history_row(1, 71, pack(shape1("a")))}, 5));
    Harness h;
    ASSERT_TRUE(h.run());
    // The second run starts at cursor 5, which has no page, so nothing new is handled and the
    // count stays 1.
    ASSERT_TRUE(h.run());
    EXPECT_EQ(server.asked(), (std::vector<std::string>{"0", "5", "5"}));
    EXPECT_EQ(h.exporter->complete_nums(), 1);
    // Later goods at the cursor are found by the next export.
    server.set_page("5", page_body({history_row(2, 72, pack(shape1("b")))}, 6));
    // complete_nums adds up across runs of one exporter: 1 from the first run plus 1 for goods 72.
    ASSERT_TRUE(h.run());
    EXPECT_EQ(names(goods_files_under(ws.download())), (std::set<std::string>{"71.txt", "72.txt"}));
    EXPECT_EQ(h.exporter->complete_nums(), 2);
    EXPECT_EQ(h.exporter->history_id(), 6);
}

TEST_F(ArchiveExportTest, AFailedRequestEndsAsFailedAndKeepsTheCursor) {
    struct Case {
        const char* name;
        bool unreachable;
        const char* body;
    };
    // A refusal (an expired session) is a failure too: the service's message
    // is what the box shows.
    const char* refused = R"({"code":"1","message":"请先登录"})";
    // "unreachable" points the settings at a closed port, so page 0 already fails; the other two
    // get page 0 and fail on page 4, served as text/html.
    for (const Case& c : {Case{"unreachable", true, ""}, Case{"not JSON", false, "<html>维护中</html>"},
                          Case{"refused", false, refused}}) {
        SCOPED_TRACE(c.name);
        HistoryServer pages;
        install_test_settings(c.unreachable ? "http://127.0.0.1:" + std::to_string(closed_port()) + "/" : pages.base());
        pages.set_page("0", page_body({history_row(1, 81, pack(shape1("a")))}, 4));
        pages.set_page("4", c.body, "text/html");
        Harness h;
        testing::internal::CaptureStdout();
        const bool settled = h.run();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(settled);
        EXPECT_TRUE(h.last_end.failed);
        EXPECT_FALSE(h.last_end.error.empty());
        // Only the JSON reply with code "1" is a refusal, and its message becomes the error.
        EXPECT_EQ(h.last_end.refused, c.body == refused);
        if (h.last_end.refused) {
            EXPECT_EQ(h.last_end.error, "请先登录");
        }
        EXPECT_NE(out.find("请求历史记录错误: "), std::string::npos) << out;
        // The page before the failure was written and passed; the failed one is asked again.
        EXPECT_EQ(h.exporter->history_id(), c.unreachable ? 0 : 4);
        EXPECT_EQ(h.exporter->complete_nums(), c.unreachable ? 0 : 1);
        if (!c.unreachable) {
            // A second run starts at 4 and asks for it again; its body is unchanged, so only the
            // asked list is checked.
            ASSERT_TRUE(h.run());
            EXPECT_EQ(pages.asked(), (std::vector<std::string>{"0", "4", "4"}));
        }
    }
}

TEST_F(ArchiveExportTest, StopKeepsTheCursorOnRowsItDropped) {
    constexpr int kRows = 300;
    std::vector<ordered_json> rows;
    for (int i = 1; i <= kRows; ++i) rows.push_back(history_row(i, 1000 + i, pack(shape1("商品" + std::to_string(i)))));
    // 300 rows on one page naming 300 as next; the count hook stops the export at the fifth
    // counted row, mid-page.
    server.set_page("0", page_body(rows, 300));
    Harness h;
    h.on_counted = [&](std::int64_t complete) {
        if (complete == 5) h.exporter->stop();
    };
    ASSERT_TRUE(h.run());
    const std::int64_t first = h.exporter->complete_nums();
    EXPECT_LT(first, kRows);
    EXPECT_EQ(h.exporter->history_id(), 0) << "rows of the page were dropped unwritten";
    // As many files are on disk as rows were counted: dropped rows left none.
    EXPECT_EQ(static_cast<std::int64_t>(goods_files_under(ws.download()).size()), first);

    h.on_counted = nullptr;
    // The rerun asks for 0 again because the cursor stayed there, then 300, which has no page.
    ASSERT_TRUE(h.run());
    EXPECT_EQ(server.asked(), (std::vector<std::string>{"0", "0", "300"}));
    EXPECT_EQ(goods_files_under(ws.download()).size(), static_cast<std::size_t>(kRows));
    // Files already written are found present and count again.
    EXPECT_EQ(h.exporter->complete_nums(), first + kRows);
    EXPECT_EQ(h.exporter->history_id(), 300);
}

TEST_F(ArchiveExportTest, StartWaitsForTheTasksOfAStoppedExport) {
    std::vector<ordered_json> rows;
    for (int i = 1; i <= 50; ++i) rows.push_back(history_row(i, 2000 + i, pack(shape1("x"))));
    server.set_page("0", page_body(rows, 50));
    Harness h;
    // Stop right after the start, while the 50-row page is still being worked.
    ASSERT_TRUE(h.start());
    h.exporter->stop();
    EXPECT_FALSE(h.start()) << "the stopped export's tasks may still run";
    ASSERT_TRUE(h.wait_settled());
    EXPECT_TRUE(h.run());
}

TEST_F(ArchiveExportTest, AFileThatCannotBeWrittenCountsAsFailed) {
    fs::create_directories(ws.download());
    // A plain file takes the default folder's name, so no goods file can be created under it.
    write_file(default_folder(), "not a folder");
    server.set_page("0", page_body({history_row(1, 91, pack(shape1("a"))), history_row(2, 92, pack(shape1("b")))}, 2));
    Harness h;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(h.run());
    const std::string out = testing::internal::GetCapturedStdout();
    // Both rows count as handled and as failed, and the cursor still moves on to 2.
    EXPECT_EQ(h.exporter->complete_nums(), 2);
    EXPECT_EQ(h.exporter->failed_nums(), 2);
    EXPECT_NE(out.find("保存文件错误 "), std::string::npos) << out;
    EXPECT_EQ(h.exporter->history_id(), 2);
}

TEST_F(ArchiveExportTest, FolderModeOneFilesByTheTreeGivenAtTheStart) {
    const ordered_json tree = json_text::parse(read_file(ws.path() / "pdd_category.json")).value();
    // Goods 102 names third category 99, which the tree lacks, and lands in the default folder;
    // goods 101 uses ids 1/2/3 and is filed under the tree's names for them.
    ordered_json missing_third = history_row(2, 102, pack(shape1("b")));
    missing_third["navThirdId"] = 99;
    server.set_page("0", page_body({history_row(1, 101, pack(shape1("a"))), missing_third}, 2));
    // The tree file changes after the page was built: the export keeps its own.
    write_file(ws.path() / "pdd_category.json", "{}");
    Harness h(1, tree);
    ASSERT_TRUE(h.run());
    EXPECT_TRUE(fs::exists(ws.download() / "服饰" / "女装" / "裙子" / "101.txt"));
    EXPECT_TRUE(fs::exists(default_folder() / "102.txt"));
}

// The producer asks for the next page only when the writers have caught up
// (here: one row of the page handled), so several pages can be open at once;
// a Stop then leaves the cursor at the oldest page not fully handled, and the
// next export goes on from there.
TEST_F(ArchiveExportTest, TheProducerWaitsForTheWritersAndAStopKeepsTheOldestOpenPage) {
    const auto rows = [](std::vector<int> ids) {
        std::vector<ordered_json> out;
        for (int id : ids) out.push_back(history_row(id, id, pack(shape1("商品" + std::to_string(id)))));
        return out;
    };
    server.set_page("0", page_body(rows({101}), 10));
    server.set_page("10", page_body(rows({201, 202, 203, 204, 205}), 20));
    server.set_page("20", page_body(rows({301, 302}), 30));

    std::mutex mu;
    std::condition_variable cv;
    // Each goods in this set blocks its writer in before_write until its id is removed.
    std::set<std::int64_t> held = {202, 203, 204};   // the three writers, one after another
    int holding = 0;
    archive::ExportTuning tuning;
    tuning.batch_threshold = 1;
    // A 5 ms poll makes the 300 ms sleep below span many producer checks.
    tuning.poll = std::chrono::milliseconds(5);
    // Called by a writer before each goods file; a held goods bumps holding, wakes the test and
    // waits until its id leaves the set.
    tuning.before_write = [&](std::int64_t goods_id) {
        std::unique_lock lock(mu);
        if (!held.count(goods_id)) return;
        ++holding;
        cv.notify_all();
        cv.wait(lock, [&] { return !held.count(goods_id); });
    };
    Harness h(std::nullopt, ordered_json::object(), tuning);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(h.start());
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding == 3; }));
    }
    // Every writer is held: many polls later the producer still waits on the
    // third page and has not asked for a fourth.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.asked(), (std::vector<std::string>{"0", "10", "20"}));
    EXPECT_EQ(h.exporter->complete_nums(), 2);   // 101 and 201
    EXPECT_EQ(h.exporter->begin(), 1);

    // Stop with the pages at 10 (205 not yet written) and 20 open; the held
    // writers then finish, the rows behind them are dropped.
    h.exporter->stop();
    {
        std::lock_guard lock(mu);
        // Clearing the set releases all three writers; they finish 202 to 204, while 205, 301 and
        // 302 are dropped because of the stop.
        held.clear();
    }
    cv.notify_all();
    ASSERT_TRUE(h.wait_settled());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.exporter->complete_nums(), 5);
    EXPECT_EQ(names(goods_files_under(ws.download())),
              (std::set<std::string>{"101.txt", "201.txt", "202.txt", "203.txt", "204.txt"}));
    EXPECT_EQ(h.exporter->history_id(), 10) << "the page at 10 was not fully handled";
    // A stopped export settles without calling finished.
    EXPECT_EQ(h.finished_calls, 0);

    ASSERT_TRUE(h.run());
    // The rerun starts at 10, writes goods 201 to 205 and then page 20's two goods, and ends at
    // 30, which has no page: eight files with 101.
    EXPECT_EQ(server.asked(), (std::vector<std::string>{"0", "10", "20", "10", "20", "30"}));
    EXPECT_EQ(goods_files_under(ws.download()).size(), 8u);
    EXPECT_EQ(h.exporter->history_id(), 30);
}

}  // namespace
