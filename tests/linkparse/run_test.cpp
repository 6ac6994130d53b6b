// Parse runs without a window: statuses, goods files, pause and stop, and a
// charge that is settled exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/paths.h"
#include "link_fixture.h"
#include "platform/program_folder.h"
#include "linkparse/link_run.h"
#include "linkparse/shop_paths.h"
#include "payload_packing.h"
#include "settings_fixture.h"
#include "store/app_consts.h"
#include "store/settings.h"
#include "test_server.h"

namespace fs = std::filesystem;
using link_test::LinkWorkspace;

namespace {

// Seen collects what the run's hooks report. The mutex guards the containers, because the hooks
// write them while the test thread reads them. words and reasons are keyed by row index, so a row
// the run never reached has no entry. after_row lets a test act at a chosen row, for example by
// setting flags or stopping the service.
struct Seen {
    std::mutex mu;
    std::vector<std::string> statuses, headers;
    std::map<std::size_t, std::string> words, reasons;
    std::function<void(std::size_t)> after_row;
    // Takes the lock and returns the newest status, or an empty string before any status arrives.
    std::string last_status() {
        std::lock_guard lock(mu);
        return statuses.empty() ? "" : statuses.back();
    }
};

// Every hook writes into s by reference, so s must outlive the run. stat_refresh and buttons do
// nothing here, and ended is left unset.
RunHooks hooks_for(Seen& s) {
    RunHooks h;
    h.row_word = [&s](std::size_t i, const std::string& w) {
        {
            std::lock_guard lock(s.mu);
            s.words[i] = w;
        }
        // Called after the lock is released, so after_row can sleep, start threads or stop the
        // service without holding mu.
        if (s.after_row) s.after_row(i);
    };
    h.row_reason = [&s](std::size_t i, const std::string& r) {
        std::lock_guard lock(s.mu);
        s.reasons[i] = r;
    };
    h.status = [&s](const std::string& t) {
        std::lock_guard lock(s.mu);
        s.statuses.push_back(t);
    };
    h.stat_refresh = [] {};
    h.buttons = [] {};
    h.header = [&s](const std::string& t) {
        std::lock_guard lock(s.mu);
        s.headers.push_back(t);
    };
    return h;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds one LinkRow per id, using its position as the row index and "link" as the text. It then
// runs batch_parse on the calling thread with stdout captured. A caller's flags are used when
// given, so pause and stop can be set from hooks and can carry over between runs.
RunCounts run(LinkWorkspace& ws, const LinkKind& kind, const std::vector<std::int64_t>& ids, Seen& seen,
              RunFlags* flags_in = nullptr, std::string* printed = nullptr) {
    RunFlags local;
    RunFlags& flags = flags_in ? *flags_in : local;
    // The run is entered as running, and the check below requires batch_parse to clear the flag
    // before it returns.
    flags.is_running = true;
    std::vector<LinkRow> rows;
    for (std::size_t i = 0; i < ids.size(); ++i) rows.push_back({i, ids[i], "link"});
    testing::internal::CaptureStdout();
    const RunCounts c = batch_parse(ws.db(), kind, signed_in_account(), rows, flags, shop_calls(kind), hooks_for(seen));
    const std::string out = testing::internal::GetCapturedStdout();
    // The printed output goes back to the caller only when asked for; otherwise it is dropped.
    if (printed) *printed = out;
    EXPECT_FALSE(flags.is_running);
    return c;
}

class RunTest : public ::testing::Test {
protected:
    RunTest() { EXPECT_GT(service.start(0), 0); }
    standin::StandinService service{link_test::quiet()};
};

TEST_F(RunTest, PinduoduoRunFilesChargesOnceAndASecondStartParsesNothing) {
    // The workspace starts with 100 points. The rows are three ids the service knows, one pending
    // id it does not know (777), and an id 0 that was never pended. Three successes at 20 each
    // cost 60, which leaves 100 - 60 = 40 both locally and at the service. The charge goes out as
    // a single request for 60, and the header changes once.
    LinkWorkspace ws(service, 100, 0);
    const auto ids = link_test::sample_ids(service, 3);
    ws.pend(kDuolink, ids);
    ws.pend(kDuolink, {777});   // unknown to the service
    std::vector<std::int64_t> rows = ids;
    rows.push_back(777);
    rows.push_back(0);
    Seen seen;
    const RunCounts c = run(ws, kDuolink, rows, seen);
    EXPECT_EQ(c.successes, 3u);
    EXPECT_EQ(c.processed, 5u);
    for (const auto id : ids) {
        EXPECT_EQ(ws.statuses(kDuolink)[id], 1);
        EXPECT_TRUE(fs::exists(ws.path() / "pdd" / (std::to_string(id) + ".txt")));
    }
    EXPECT_EQ(ws.statuses(kDuolink)[777], 2);
    EXPECT_EQ(seen.words[3], "失败");
    EXPECT_EQ(seen.words[4], "失败");
    // Each failed row says why; a parsed one says nothing.
    EXPECT_EQ(seen.reasons[0], "");
    EXPECT_EQ(seen.reasons[3], "服务器未返回该商品的数据");
    EXPECT_EQ(seen.reasons[4], "商品ID无效");
    EXPECT_EQ(ws.local_balance(kDuolink), 40);
    EXPECT_EQ(service.points(link_test::kPhone), 40);
    EXPECT_EQ(ws.unsettled(kDuolink), 0);
    EXPECT_EQ(seen.headers, std::vector<std::string>{"积分:40"});
    EXPECT_EQ(seen.last_status(), "解析完成 | 总计处理 5/5 | 扣减积分 60");
    EXPECT_EQ(service.last_request("api/user/score")->query_value("score"), "60");

    // The second run meets rows that are already decided: the three parsed ids and 777, which has
    // failed. It sends no parse request and makes no second charge.
    const int parse_calls = service.request_count("api/api/pddJx");
    Seen again;
    const RunCounts second = run(ws, kDuolink, rows, again);
    EXPECT_EQ(second.total, 1u);   // only the id-0 row, which is never sent
    EXPECT_EQ(service.request_count("api/api/pddJx"), parse_calls);
    EXPECT_EQ(service.points(link_test::kPhone), 40);
    EXPECT_EQ(service.request_count("api/user/score"), 1);
}

TEST_F(RunTest, TaobaoRunChargesWhatTheBackEndAnswered) {
    LinkWorkspace ws(service, 0, 10);
    const std::vector<std::int64_t> ids{501, 503, 505, 507, 509};
    ws.pend(kTaolink, ids);
    Seen seen;
    const RunCounts c = run(ws, kTaolink, ids, seen);
    EXPECT_EQ(c.successes, 2u);
    const std::map<std::int64_t, std::int64_t> expected{{501, 1}, {503, 2}, {505, 1}, {507, 2}, {509, 2}};
    EXPECT_EQ(ws.statuses(kTaolink), expected);
    const std::map<std::size_t, std::string> reasons{
        {0, ""}, {1, "商品不存在或已下架"}, {2, ""}, {3, "商品不存在或已下架"}, {4, "不支持解析，或多次请求没有可用的回复"}};
    EXPECT_EQ(seen.reasons, reasons);
    EXPECT_TRUE(fs::exists(ws.path() / "tb" / "501.txt"));
    EXPECT_TRUE(fs::exists(ws.path() / "tb" / "505.txt"));
    EXPECT_FALSE(fs::exists(ws.path() / "tb" / "507.txt"));
    // 501 (job store), 505 (parsed) and 507 (reported missing): 3 diamonds.
    EXPECT_EQ(service.diamonds(link_test::kPhone), 7);
    EXPECT_EQ(ws.local_balance(kTaolink), 7);
    EXPECT_EQ(seen.headers, std::vector<std::string>{"钻石:7"});
    EXPECT_EQ(seen.last_status(), "解析完成 | 总计处理 5/5 | 扣减钻石 3");
}

// The screen takes Start again once the run has ended, so the run must end
// before the idle buttons enable Start.
TEST_F(RunTest, TheRunEndsBeforeItEnablesStartAgain) {
    // An empty row list ends the run at once, which isolates the hook order. The buttons hook runs
    // first while the run is still flagged running. ended follows after is_running is cleared, and
    // the idle buttons come last. Seeing "ended" rather than "ended running" proves the flag was
    // cleared before Start could be enabled.
    LinkWorkspace ws(service, 100, 0);
    RunFlags flags;
    flags.is_running = true;
    std::vector<std::string> order;
    RunHooks h;
    h.buttons = [&] { order.push_back(flags.is_running ? "buttons running" : "buttons idle"); };
    h.ended = [&] { order.push_back(flags.is_running ? "ended running" : "ended"); };
    h.status = [](const std::string&) {};
    h.header = [](const std::string&) {};
    h.row_word = [](std::size_t, const std::string&) {};
    h.stat_refresh = [] {};
    testing::internal::CaptureStdout();
    batch_parse(ws.db(), kDuolink, signed_in_account(), {}, flags, shop_calls(kDuolink), h);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(order, (std::vector<std::string>{"buttons running", "ended", "buttons idle"}));
}

TEST_F(RunTest, StopEndsBeforeTheNextRowAndPauseHolds) {
    // One RunFlags is shared by three runs, so the pause and stop set in one run are seen in the
    // next only through flags. later holds the thread that undoes or completes the pause. It must
    // be joined before pause_then is used again, because assigning to a joinable std::thread calls
    // std::terminate.
    LinkWorkspace ws(service, 1000, 0);
    const auto ids = link_test::sample_ids(service, 4);
    ws.pend(kDuolink, ids);

    RunFlags flags;
    // After the first row: pause, and a while later do `then` from another thread.
    std::thread later;
    auto pause_then = [&](Seen& seen, int ms, std::function<void()> then) {
        seen.after_row = [&flags, &later, ms, then](std::size_t i) {
            // Only the first row triggers the pause, so later rows run unhindered once it is
            // lifted.
            if (i != 0) return;
            flags.is_paused = true;
            later = std::thread([ms, then] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                then();
            });
        };
    };
    Seen paused;
    pause_then(paused, 350, [&] { flags.is_paused = false; });
    // The run sits paused for about 350 ms until the other thread clears is_paused. It then goes
    // on to parse the second id.
    run(ws, kDuolink, {ids[0], ids[1]}, paused, &flags);
    later.join();
    EXPECT_NE(std::find(paused.statuses.begin(), paused.statuses.end(), "暂停中"), paused.statuses.end());
    EXPECT_EQ(ws.statuses(kDuolink)[ids[1]], 1);

    Seen stopped;
    // Setting the stop flag after row 0 lets that row finish. The next row is never started, so 1
    // of 2 rows is processed and 20 points are charged.
    stopped.after_row = [&](std::size_t i) {
        if (i == 0) flags.is_stopped = true;
    };
    const RunCounts c = run(ws, kDuolink, {ids[2], ids[3]}, stopped, &flags);
    EXPECT_EQ(c.processed, 1u);
    EXPECT_EQ(ws.statuses(kDuolink)[ids[2]], 1);
    EXPECT_EQ(ws.statuses(kDuolink)[ids[3]], 0);
    EXPECT_NE(std::find(stopped.statuses.begin(), stopped.statuses.end(), "已停止"), stopped.statuses.end());
    EXPECT_EQ(stopped.last_status(), "解析完成 | 总计处理 1/2 | 扣减积分 20");
    // Three parsed ids have been charged across the two runs, at 20 each: 1000 - 60 = 940.
    EXPECT_EQ(service.points(link_test::kPhone), 1000 - 3 * 20);

    // Stop while paused: the row the run waited at is cut off, pending, and
    // not counted as processed.
    Seen held;
    // This time the stop arrives while the run is held paused at row 1. That row is written off as
    // still pending with a reason, and it is not counted.
    pause_then(held, 150, [&] { flags.is_stopped = true; });
    const auto more = link_test::sample_ids(service, 6);
    ws.pend(kDuolink, {more[4], more[5]});
    const RunCounts h = run(ws, kDuolink, {more[4], more[5]}, held, &flags);
    later.join();
    EXPECT_EQ(h.processed, 1u);
    EXPECT_EQ(held.words[1], "待解析");
    EXPECT_EQ(held.reasons[1], "解析已停止，仍待解析");
    EXPECT_EQ(ws.statuses(kDuolink)[more[5]], 0);
}

TEST_F(RunTest, AnAnswerArrivingWhileStoppingIsHandledWholeOrNotAtAll) {
    // For each kind, the wrapper sets the stop flag and only then calls the real decide, as if
    // Stop were pressed while the request was out. The Duolink answer is dropped whole: the row is
    // pending, no file is written and no points are charged. The Taolink answer is kept whole: the
    // row succeeds, its file is written and 1 diamond is charged, 10 - 1 = 9. In both cases
    // nothing is left unsettled.
    LinkWorkspace ws(service, 1000, 10);
    const auto ids = link_test::sample_ids(service, 1);
    ws.pend(kDuolink, ids);
    ws.pend(kTaolink, {505});
    for (const LinkKind* kind : {&kDuolink, &kTaolink}) {
        SCOPED_TRACE(kind->nav_text);
        RunFlags flags;
        flags.is_running = true;
        ShopCalls calls = shop_calls(*kind);
        const auto decide = calls.decide;
        // The original decide is copied into the wrapper, so the wrapper calls it rather than
        // itself.
        calls.decide = [&flags, decide](std::int64_t id) {   // Stop pressed while the request is out
            flags.is_stopped = true;
            return decide(id);
        };
        Seen seen;
        testing::internal::CaptureStdout();
        const std::int64_t id = kind == &kDuolink ? ids[0] : 505;
        batch_parse(ws.db(), *kind, signed_in_account(), {{0, id, "link"}}, flags, calls, hooks_for(seen));
        testing::internal::GetCapturedStdout();
        const bool whole = kind == &kTaolink;
        // "成功" only for what was filed and stored; a goods cut off says it is still pending.
        EXPECT_EQ(seen.words[0], whole ? "成功" : "待解析");
        EXPECT_EQ(ws.statuses(*kind)[id], whole ? 1 : 0);
        EXPECT_EQ(fs::exists(ws.path() / kind->folder / (std::to_string(id) + ".txt")), whole);
        EXPECT_EQ(ws.local_balance(*kind), whole ? 9 : 1000);
        EXPECT_EQ(ws.unsettled(*kind), 0);
    }
    EXPECT_EQ(service.diamonds(link_test::kPhone), 9);
    EXPECT_EQ(service.points(link_test::kPhone), 1000);
}

// The service or the parse back end cannot be reached: the goods at which
// that shows stays pending and says why, the run stops there in one line,
// and the goods after it are not tried.
TEST_F(RunTest, AnUnreachableServiceLeavesTheLinksPendingAndStopsTheRun) {
    // down_after is the number of rows parsed before the service goes away. A stop with down_after
    // 0 happens before the run; otherwise after_row stops the service once row down_after - 1 is
    // done. The row at index down_after must stay pending with the case's reason, and no later row
    // gets a word. Any row already parsed stays owed: the summary's 积分扣减失败 and an unsettled amount
    // of down_after times the kind's kou.
    const auto ids = link_test::sample_ids(service, 3);
    struct Case {
        const char* name;
        const LinkKind* kind;
        std::vector<std::int64_t> ids;
        std::size_t down_after;   // rows parsed before the service goes away
        const char* reason;
        const char* summary;
    };
    const Case cases[] = {
        {"Pinduoduo, down from the start", &kDuolink, ids, 0, "服务器无法访问: ",
         "解析已停止 | 已处理 0/3 | 服务器无法访问: 无法连接服务器（Couldn't connect to server）"},
        {"Pinduoduo, down after one goods", &kDuolink, ids, 1, "服务器无法访问: ",
         "解析已停止 | 已处理 1/3 | 积分扣减失败 | 服务器无法访问: 无法连接服务器（Couldn't connect to server）"},
        {"Taobao, back end down", &kTaolink, {505, 515}, 0, "解析服务无法访问: ",
         "解析已停止 | 已处理 0/2 | 解析服务无法访问: 无法连接服务器（Couldn't connect to server）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the service stopped, so it is started again before each case.
        if (!service.running()) {
            ASSERT_GT(service.start(0), 0);
        }
        LinkWorkspace ws(service, 1000, 10);
        ws.pend(*c.kind, c.ids);
        Seen seen;
        seen.after_row = [&](std::size_t i) {
            if (i + 1 == c.down_after) service.stop();
        };
        if (c.down_after == 0) service.stop();
        std::string printed;
        const RunCounts counts = run(ws, *c.kind, c.ids, seen, nullptr, &printed);
        EXPECT_EQ(counts.processed, c.down_after);
        const std::size_t at = c.down_after;
        EXPECT_EQ(seen.words[at], "待解析");
        EXPECT_TRUE(holds(seen.reasons[at], c.reason)) << seen.reasons[at];
        EXPECT_EQ(seen.words.size(), at + 1);   // nothing after it was tried
        for (std::size_t i = at; i < c.ids.size(); ++i) EXPECT_EQ(ws.statuses(*c.kind)[c.ids[i]], 0);
        EXPECT_TRUE(holds(printed, "解析" + std::to_string(c.ids[at]) + "失败: " + c.reason)) << printed;
        EXPECT_EQ(seen.last_status(), c.summary);
        // What was parsed before stays owed until the service can be asked.
        EXPECT_EQ(ws.unsettled(*c.kind), static_cast<std::int64_t>(c.down_after) * c.kind->kou);
    }
}

// A service whose parse answers and charge replies the test chooses.
TEST(RunFaults, BadPayloadAndUnwritableFileAreUnchargedAndAFailedReportStaysPending) {
    // The server answers the parse call for id 1 with data that cannot be unpacked, and every
    // other id with a good packed detail. The balance check reports 100 minus what has been
    // charged. The first charge request is refused; later requests add their score to charged.
    TestServer server;
    std::atomic<int> refuse_charges{1};
    std::atomic<int> charged{0};
    const std::string good = standin::pack_detail({{"goods", {{"goods_name", "预售 短袖"}}}}, false);
    server.server().Post("/api/api/pddJx", [&](const httplib::Request& req, httplib::Response& res) {
        const auto id = ordered_json::parse(req.body)["goods_id"][0].get<std::int64_t>();
        ordered_json data = ordered_json::object();
        data[std::to_string(id)] = id == 1 ? ordered_json("not a payload!") : ordered_json(good);
        res.set_content(ordered_json({{"code", "0"}, {"data", data}}).dump(), "application/json");
    });
    server.server().Get("/api/user/check", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(ordered_json({{"code", "0"}, {"data", 100 - charged}}).dump(), "application/json");
    });
    server.server().Get("/api/user/score", [&](const httplib::Request& req, httplib::Response& res) {
        // Post-decrement: the first call sees 1 > 0 and refuses. Every later call sees 0 or less
        // and is accepted.
        if (refuse_charges-- > 0) {
            res.set_content(R"({"code": "1", "message": "busy"})", "application/json");
            return;
        }
        charged += std::stoi(req.get_param_value("score"));
        res.set_content(R"({"code": "0", "data": 0})", "application/json");
    });
    server.start();

    standin::StandinService unused(link_test::quiet());
    ASSERT_GT(unused.start(0), 0);
    LinkWorkspace ws(unused, 100, 0);
    install_test_settings(server.base());
    ws.pend(kDuolink, {1, 2, 3});

    Seen seen;
    run(ws, kDuolink, {1, 2}, seen);
    EXPECT_EQ(ws.statuses(kDuolink)[1], 2);   // does not unpack: failed, not charged
    EXPECT_EQ(ws.statuses(kDuolink)[2], 1);
    EXPECT_EQ(read_file(ws.path() / "pdd" / "2.txt"), "{\n    \"goods\": {\n        \"goods_name\": \"\"\n    }\n}");
    // Only id 2 was charged, but its 20 was refused. That 20 stays owed, and the local balance
    // stays at 100.
    EXPECT_EQ(seen.last_status(), "解析完成 | 总计处理 2/2 | 积分扣减失败");
    EXPECT_EQ(ws.unsettled(kDuolink), 20);   // the refused report stays pending
    EXPECT_EQ(ws.local_balance(kDuolink), 100);

    // The goods file cannot be written: failed, not charged. The run's end
    // reports the 20 left over from before.
    fs::remove_all(ws.path() / "pdd");
    write_file(ws.path() / "pdd", "in the way");
    Seen blocked;
    run(ws, kDuolink, {3}, blocked);
    EXPECT_EQ(ws.statuses(kDuolink)[3], 2);
    EXPECT_EQ(charged, 20);
    EXPECT_EQ(ws.unsettled(kDuolink), 0);
    EXPECT_EQ(ws.local_balance(kDuolink), 80);
    EXPECT_EQ(blocked.headers, std::vector<std::string>{"积分:80"});
}

// A goods file that cannot be written into the existing output folder (no
// fallback folder is tried): the link fails uncharged, and the printed line
// says which folder and why.
TEST_F(RunTest, AGoodsFileThatCannotBeWrittenNamesTheFolderAndTheError) {
    // Each case blocks the goods file in a different way. block returns false when the case cannot
    // be set up, and the case is then undone and skipped. Every case that runs must fail the link
    // without a charge, and the printed error must name the folder. It must also never mention
    // Desktop, which shows that no other folder was tried.
    LinkWorkspace ws(service, 100, 0);
    const auto ids = link_test::sample_ids(service, 1);
    const fs::path folder = ws.path() / "pdd";
    const fs::path target = folder / (std::to_string(ids[0]) + ".txt");
    struct Case {
        const char* name;
        std::function<bool()> block;   // false: the case cannot be set up here
        std::function<void()> unblock;
    };
    const Case cases[] = {
        {"a folder where the file goes", [&] { return fs::create_directories(target); },
         [&] { fs::remove_all(target); }},
        // Root writes into read-only folders all the same.
        {"a read-only folder",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
             return geteuid() != 0;
         },
         [&] { fs::permissions(folder, fs::perms::owner_all); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws.pend(kDuolink, ids);
        if (!c.block()) {
            c.unblock();
            continue;
        }
        Seen seen;
        std::string printed;
        run(ws, kDuolink, ids, seen, nullptr, &printed);
        c.unblock();
        EXPECT_EQ(ws.statuses(kDuolink)[ids[0]], 2);
        EXPECT_EQ(ws.local_balance(kDuolink), 100);
        EXPECT_EQ(seen.words[0], "失败");
        const std::string line = "保存" + std::to_string(ids[0]) + "详情失败: 写入文件失败: " + path_text(folder) + ": ";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Desktop"), std::string::npos) << printed;
        // Pending again for the next case.
        ASSERT_TRUE(ws.db()._execute_query("DELETE FROM pdd_jx", {}, true).ok());
    }
}

// The link output folder when it cannot be made beside the program: the
// Desktop in the home folder after a refusal for lack of permission, the
// working folder after any other failure.
TEST_F(RunTest, TheOutputFolderFallsBackToTheDesktopOrTheWorkingFolder) {
    // The program folder is set to a workspace subfolder that holds a setting file, and HOME is
    // pointed at the workspace. The folder maker hook refuses only program/tb, with the case's
    // error, and creates any other folder for real. A permission refusal falls back to
    // HOME/Desktop/tb. Any other error falls back to tb under the workspace path. Each case
    // removes its folder afterwards, so the next case starts from nothing.
    LinkWorkspace ws(service, 0, 0);
    const fs::path program = ws.path() / "program", home = ws.path() / "home";
    fs::create_directories(program);
    write_file(program / "setting", "");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    platform::set_program_folder_for_tests(program);
    struct Case {
        const char* name;
        std::errc refusal;   // what making the folder beside the program meets
        fs::path expected;
        const char* printed;
    };
    const Case cases[] = {
        {"no permission", std::errc::permission_denied, home / "Desktop" / "tb", "【调试】权限不足，改用: "},
        {"not permitted", std::errc::operation_not_permitted, home / "Desktop" / "tb", "【调试】权限不足，改用: "},
        {"a file in the way", std::errc::file_exists, ws.path() / "tb", "【错误】创建目录失败: File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_folder_maker_for_tests([&](const fs::path& target) {
            if (target == program / "tb") return std::make_error_code(c.refusal);
            std::error_code ec;
            fs::create_directories(target, ec);
            return ec;
        });
        testing::internal::CaptureStdout();
        const auto folder = default_path("tb");
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        fs::remove_all(c.expected);
    }
    // An empty maker puts back the real folder creation for the check below.
    set_folder_maker_for_tests({});

    // The real thing: a file named "tb" beside the program.
    write_file(program / "tb", "in the way");
    testing::internal::CaptureStdout();
    const auto folder = default_path("tb");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(folder.value(), ws.path() / "tb");
    setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
