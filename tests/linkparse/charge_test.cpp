// Charges whose report may or may not have reached the service: a lost reply,
// a service that moves the balance meanwhile, a local write that fails, and
// the program ending in between. The service must take exactly what is owed.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "link_fixture.h"
#include "linkparse/link_run.h"
#include "linkparse/shop_paths.h"
#include "payload_packing.h"
#include "settings_fixture.h"
#include "store/settings.h"
#include "test_server.h"

using link_test::LinkWorkspace;

namespace {

// What the service does with the next charge reports.
enum class Then {
    Answer,          // takes it and answers at once
    AnswerLate,      // takes it and answers after the client's read time-out
    Drop,            // takes it and drops the connection before the body
    NotJson,         // takes it and answers with an HTML page
    DropUntaken,     // drops the connection without taking it
};

// A service with one points balance, the parse call, the balance query and
// the charge report.
class ChargeService {
public:
    explicit ChargeService(std::int64_t balance) : balance_(balance) {
        const std::string payload = standin::pack_detail({{"goods", {{"goods_name", "短袖"}}}}, false);
        auto& s = server_.server();
        s.Post("/api/api/pddJx", [payload](const httplib::Request& req, httplib::Response& res) {
            const auto id = ordered_json::parse(req.body)["goods_id"][0].get<std::int64_t>();
            ordered_json data = ordered_json::object();
            data[std::to_string(id)] = payload;
            res.set_content(ordered_json({{"code", "0"}, {"data", data}}).dump(), "application/json");
        });
        s.Get("/api/user/check", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            if (failing_checks_ > 0) {
                --failing_checks_;
                res.status = 503;
                return;
            }
            res.set_content(ordered_json({{"code", "0"}, {"data", balance_}}).dump(), "application/json");
        });
        s.Get("/api/user/score", [this](const httplib::Request& req, httplib::Response& res) {
            const std::int64_t amount = std::stoll(req.get_param_value("score"));
            Then then;
            {
                std::lock_guard lock(mu_);
                then = next_;
                ++reports_;
                if (then != Then::DropUntaken) {
                    balance_ -= amount;
                    taken_ += amount;
                    failing_checks_ = checks_fail_after_report_;
                }
                if (next_ != Then::Answer && once_) next_ = Then::Answer;
            }
            const std::string ok = ordered_json({{"code", "0"}, {"data", 0}}).dump();
            switch (then) {
            case Then::Answer: res.set_content(ok, "application/json"); break;
            case Then::AnswerLate:
                std::this_thread::sleep_for(std::chrono::seconds(4));
                res.set_content(ok, "application/json");
                break;
            case Then::NotJson: res.set_content("<html>502 Bad Gateway</html>", "text/html"); break;
            case Then::Drop:
            case Then::DropUntaken:
                res.set_content_provider(ok.size(), "application/json",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                break;
            }
        });
        server_.start();
    }

    // The next report only (once) or every report from now on.
    void then(Then t, bool once = true) {
        std::lock_guard lock(mu_);
        next_ = t;
        once_ = once;
    }
    // After each report taken, the next n balance queries fail.
    void checks_fail_after_report(int n) {
        std::lock_guard lock(mu_);
        checks_fail_after_report_ = n;
    }
    void top_up(std::int64_t amount) {
        std::lock_guard lock(mu_);
        balance_ += amount;
    }
    std::int64_t taken() {
        std::lock_guard lock(mu_);
        return taken_;
    }
    int reports() {
        std::lock_guard lock(mu_);
        return reports_;
    }
    std::string base() const { return server_.base(); }

private:
    TestServer server_;
    std::mutex mu_;
    std::int64_t balance_;
    std::int64_t taken_ = 0;
    int reports_ = 0;
    int failing_checks_ = 0;
    int checks_fail_after_report_ = 0;
    Then next_ = Then::Answer;
    bool once_ = true;
};

// A sign-in workspace whose settings point at the charge service; the grace
// after which an unchanged balance counts is the total request limit.
class ChargeTest : public ::testing::Test {
protected:
    ChargeTest() { EXPECT_GT(standin_.start(0), 0); }

    // A signed-in user with 100 points here and at a charge service that the
    // settings point at.
    struct Scene {
        LinkWorkspace ws;
        ChargeService service{100};
        Scene(standin::StandinService& standin, double total_timeout) : ws(standin, 100, 0) {
            auto s = test_settings(service.base());
            s["total_timeout"] = total_timeout;
            s["read_timeout"] = 1;   // the client gives up within 2 seconds; a late answer comes after 4
            EXPECT_TRUE(Settings::install(s).ok());
        }
    };

    // Pends the goods and runs over them; the run settles at its end.
    std::string parse(LinkWorkspace& ws, const std::vector<std::int64_t>& ids, std::string* header = nullptr) {
        ws.pend(kDuolink, ids);
        std::vector<LinkRow> rows;
        for (std::size_t i = 0; i < ids.size(); ++i) rows.push_back({i, ids[i], "link"});
        RunFlags flags;
        flags.is_running = true;
        std::string last;
        RunHooks h;
        h.row_word = [](std::size_t, const std::string&) {};
        h.status = [&](const std::string& t) { last = t; };
        h.stat_refresh = [] {};
        h.buttons = [] {};
        h.header = [&](const std::string& t) {
            if (header) *header = t;
        };
        testing::internal::CaptureStdout();
        batch_parse(ws.db(), kDuolink, signed_in_account(), rows, flags, shop_calls(kDuolink), h);
        testing::internal::GetCapturedStdout();
        return last;
    }

    // As the next start of the program: a store object of its own on a
    // thread of its own (so a connection of its own).
    Settlement restart_and_settle(LinkWorkspace& ws) {
        Settlement s;
        std::thread([&] {
            SQLiteCache fresh(ws.path() / "cache.db");
            testing::internal::CaptureStdout();
            s = settle_charge(fresh, kDuolink, signed_in_account());
            testing::internal::GetCapturedStdout();
        }).join();
        return s;
    }

    std::int64_t parsed(LinkWorkspace& ws) {
        std::int64_t n = 0;
        for (const auto& [id, status] : ws.statuses(kDuolink)) n += status == 1;
        return n;
    }

    standin::StandinService standin_{link_test::quiet()};
};

TEST_F(ChargeTest, AReplyLostAfterTheServiceTookTheChargeIsNeverReportedAgain) {
    struct Case {
        const char* name;
        Then then;
        int failing_checks;   // balance queries that fail right after the report
        const char* summary;
    };
    const Case cases[] = {
        {"late answer", Then::AnswerLate, 0, "解析完成 | 总计处理 2/2 | 扣减积分 40"},
        {"dropped connection", Then::Drop, 0, "解析完成 | 总计处理 2/2 | 扣减积分 40"},
        {"not JSON", Then::NotJson, 0, "解析完成 | 总计处理 2/2 | 扣减积分 40"},
        // The balance cannot be read either until the program starts again.
        {"late answer, then no balance", Then::AnswerLate, 1, "解析完成 | 总计处理 2/2 | 积分扣减失败"},
        {"dropped, then no balance", Then::Drop, 1, "解析完成 | 总计处理 2/2 | 积分扣减失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(standin_, 60);
        LinkWorkspace& ws = scene.ws;
        ChargeService& service = scene.service;
        service.then(c.then);
        service.checks_fail_after_report(c.failing_checks);
        std::string header;
        EXPECT_EQ(parse(ws, {11, 12}, &header), c.summary);
        EXPECT_EQ(ws.unsettled(kDuolink), 0);   // never owed as unreported
        if (c.failing_checks == 0) {
            EXPECT_EQ(header, "积分:60");
            EXPECT_EQ(ws.local_balance(kDuolink), 60);
        } else {
            EXPECT_EQ(ws.local_balance(kDuolink), 100);   // lowered once the balance shows it
        }

        const Settlement next = restart_and_settle(ws);
        EXPECT_EQ(next.kind, c.failing_checks ? Settlement::Settled : Settlement::Nothing);
        EXPECT_EQ(next.owed, 0);
        EXPECT_EQ(service.reports(), 1);
        EXPECT_EQ(service.taken(), parsed(ws) * 20);
        EXPECT_EQ(service.taken(), 40);
        EXPECT_EQ(ws.local_balance(kDuolink), 60);
    }
}

TEST_F(ChargeTest, AReportInDoubtHoldsBackOnlyItsOwnAmount) {
    Scene scene(standin_, 5);   // an unchanged balance counts 5 seconds after the report
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    service.then(Then::DropUntaken);
    const auto first_report = std::chrono::steady_clock::now();
    EXPECT_EQ(parse(ws, {21, 22}), "解析完成 | 总计处理 2/2 | 积分扣减失败");

    // A second run adds 20 while the first 40 are in doubt: the 20 go out at once.
    std::string header;
    EXPECT_EQ(parse(ws, {23}, &header), "解析完成 | 总计处理 1/1 | 扣减积分 20");
    ASSERT_LT(std::chrono::steady_clock::now() - first_report, std::chrono::seconds(5)) << "machine too slow";
    EXPECT_EQ(service.reports(), 2);
    EXPECT_EQ(service.taken(), 20);
    EXPECT_EQ(header, "积分:80");
    EXPECT_EQ(ws.unsettled(kDuolink), 0);

    // Long after, the balance is the one before less the 20: the 40 were
    // not taken, and they go out again, once.
    std::this_thread::sleep_until(first_report + std::chrono::milliseconds(5500));
    const Settlement s = restart_and_settle(ws);
    EXPECT_EQ(s.kind, Settlement::Settled);
    EXPECT_EQ(s.amount, 40);
    EXPECT_EQ(s.new_balance, 40);
    EXPECT_EQ(service.reports(), 3);
    EXPECT_EQ(service.taken(), parsed(ws) * 20);
    EXPECT_EQ(service.taken(), 60);
    EXPECT_EQ(ws.unsettled(kDuolink), 0);
    EXPECT_EQ(restart_and_settle(ws).kind, Settlement::Nothing);
}

TEST_F(ChargeTest, ABalanceMovedByATopUpKeepsTheReportInDoubtAndNothingIsReportedAgain) {
    Scene scene(standin_, 3);
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    service.then(Then::DropUntaken);
    parse(ws, {31});
    service.top_up(50);   // 150: neither 100 (not taken) nor 80 (taken)
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    for (int start = 0; start < 2; ++start) {
        const Settlement s = restart_and_settle(ws);
        EXPECT_EQ(s.kind, Settlement::Nothing);   // nothing else was owed
        EXPECT_TRUE(s.in_doubt);
        EXPECT_EQ(s.owed, 20);   // still owed, not forgiven
    }
    EXPECT_EQ(service.reports(), 1);
    EXPECT_EQ(ws.local_balance(kDuolink), 100);
}

TEST_F(ChargeTest, AFailedLocalWriteAfterTheServiceTookItIsNotCalledSettled) {
    Scene scene(standin_, 60);
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    ASSERT_TRUE(ws.db().record_link_outcome("pdd", std::int64_t{41}, std::int64_t{1}, 1, 20));
    ASSERT_TRUE(ws.db()
                    ._execute_query("CREATE TRIGGER no_lowering BEFORE UPDATE ON user BEGIN SELECT RAISE(ABORT, "
                                    "'disk I/O error'); END",
                                    {}, true)
                    .ok());
    Settlement s = restart_and_settle(ws);
    EXPECT_EQ(s.kind, Settlement::Failed);
    EXPECT_TRUE(s.in_doubt);
    EXPECT_EQ(s.owed, 20);
    EXPECT_EQ(service.taken(), 20);

    ASSERT_TRUE(ws.db()._execute_query("DROP TRIGGER no_lowering", {}, true).ok());
    s = restart_and_settle(ws);
    EXPECT_EQ(s.kind, Settlement::Settled);
    EXPECT_EQ(s.amount, 20);
    EXPECT_EQ(s.owed, 0);
    EXPECT_EQ(service.reports(), 1);
    EXPECT_EQ(service.taken(), 20);
    EXPECT_EQ(ws.local_balance(kDuolink), 80);
}

TEST_F(ChargeTest, AReportLeftInDoubtByTheFormerStoreLayoutIsDecidedToo) {
    Scene scene(standin_, 60);
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    // 20 reported from a balance of 120; the service has 100 now.
    ASSERT_TRUE(ws.db()
                    ._execute_query("CREATE TABLE jx_charge_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, shop TEXT NOT "
                                    "NULL, user_id INTEGER NOT NULL, amount INTEGER NOT NULL, balance_before INTEGER "
                                    "NOT NULL, sent_at INTEGER NOT NULL, UNIQUE (shop, user_id))",
                                    {}, true)
                    .ok());
    ASSERT_TRUE(ws.db()
                    ._execute_query("INSERT INTO jx_charge_sent (shop, user_id, amount, balance_before, sent_at) "
                                    "VALUES ('pdd', 1, 20, 120, 1)",
                                    {}, true)
                    .ok());
    const Settlement s = restart_and_settle(ws);
    EXPECT_EQ(s.kind, Settlement::Settled);
    EXPECT_EQ(s.amount, 20);
    EXPECT_EQ(s.new_balance, 100);
    EXPECT_EQ(service.reports(), 0);
    EXPECT_EQ(ws.local_balance(kDuolink), 100);   // the service's figure, not lowered twice
    EXPECT_EQ(restart_and_settle(ws).kind, Settlement::Nothing);
}

TEST_F(ChargeTest, AnUnreadableRecordFailsTheSettlementAndSaysSo) {
    Scene scene(standin_, 60);
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    service.then(Then::DropUntaken);
    parse(ws, {61});
    // One value that is not a number, in whichever table holds the record.
    for (const char* table : {"balance_log", "balance_move"}) {
        testing::internal::CaptureStdout();
        ws.db()._execute_query(std::string("UPDATE ") + table + " SET sent_at = 'soon'", {}, true);
        testing::internal::GetCapturedStdout();
    }
    ws.pend(kDuolink, {62});
    ASSERT_TRUE(ws.db().record_link_outcome("pdd", std::int64_t{62}, std::int64_t{1}, 1, 20));
    testing::internal::CaptureStdout();
    const Settlement s = settle_charge(ws.db(), kDuolink, signed_in_account());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.kind, Settlement::Failed);
    EXPECT_NE(printed.find("扣减积分失败: "), std::string::npos) << printed;
    EXPECT_EQ(service.reports(), 1);   // nothing more went out
}

TEST_F(ChargeTest, WithoutAUserRowNothingIsReported) {
    Scene scene(standin_, 60);
    LinkWorkspace& ws = scene.ws;
    ChargeService& service = scene.service;
    ASSERT_TRUE(ws.db()._execute_query("DELETE FROM user", {}, true).ok());
    EXPECT_EQ(parse(ws, {51}), "就绪");
    EXPECT_EQ(restart_and_settle(ws).kind, Settlement::Nothing);
    EXPECT_EQ(service.reports(), 0);
    EXPECT_EQ(ws.unsettled(kDuolink), 20);   // still owed once the row is back
}

}  // namespace
