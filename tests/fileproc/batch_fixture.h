/*
 * Stands up a local HTTP server that plays both the parse-job store and the submission service,
 * plus a test base that gives each test a fresh working folder wired to that server. BatchPeers
 * sends both POST routes to one handler, which records the request, blocks while `held` is set and
 * then answers with the status and body the test chose for that route. BatchTestBase::SetUp enters
 * a temp folder, creates every table of SQLiteCache there, points the settings at the peers and
 * stores a session token, so code under test reads and writes only this folder and server. Tests
 * call hold() and release() to keep requests pending and to let them go.
 */
#pragma once
// A local parse-job store and service for batch submissions: records what
// arrived and answers as the test says.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "store/app_consts.h"
#include "store/settings.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"
#include "test_server.h"

// One POST as it arrived; a header the request lacked is kept as an empty string.
struct ArrivedRequest {
    std::string path;
    std::string body;
    std::string content_type;
    std::string authorization;
};

class BatchPeers {
public:
    BatchPeers() {
        // The request is recorded before the wait, so a test can see it arrived while it is still
        // held; the reply is chosen after the wait, so statuses changed during a hold apply to
        // held requests.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock lock(mutex);
                arrived.push_back({req.path, req.body, req.get_header_value("Content-Type"),
                                   req.get_header_value("Authorization")});
                gate_cv.wait(lock, [this] { return !held; });
            }
            // The save path gets the store's status and reply; the only other route, the
            // submission, gets the submit ones.
            const bool store = req.path == "/api/jxJobsApi/save";
            res.status = store ? store_status : submit_status;
            res.set_content(store ? store_reply : submit_reply, "application/json");
        };
        server.server().Post("/api/jxJobsApi/save", handler);
        server.server().Post("/api/user/uploadSaveNoScore", handler);
        server.start();
    }
    // Lets any handler still blocked in the wait return before the server goes away.
    ~BatchPeers() { release(); }

    // Copies, under the lock, the requests for one path in the order they arrived.
    std::vector<ArrivedRequest> requests(const std::string& path) {
        std::lock_guard lock(mutex);
        std::vector<ArrivedRequest> out;
        for (const auto& r : arrived)
            if (r.path == path) out.push_back(r);
        return out;
    }
    // Holds every request until release().
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    // The flag is cleared under the lock before notifying, so a waiting handler re-checks its
    // predicate and sees it false; calling this when nothing is held does no harm.
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        gate_cv.notify_all();
    }

    TestServer server;
    std::mutex mutex;
    std::condition_variable gate_cv;
    bool held = false;
    std::vector<ArrivedRequest> arrived;
    // Set before a batch starts.
    int store_status = 200;
    std::string store_reply = R"({"code": "0", "message": "ok", "data": {}})";
    int submit_status = 200;
    std::string submit_reply = R"({"code": "0", "message": "提交成功", "data": {}})";
};

// A temp working folder with the store's tables, settings pointing at the
// peers, and a signed-in session.
class BatchTestBase : public ::testing::Test {
protected:
    // The workdir comes first, so the default-built SQLiteCache here and in the tests works in the
    // temp folder; both the API and jx_store point at the same peers.
    void SetUp() override {
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        SQLiteCache db;
        for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
        point_at(peers.server.base(), peers.server.base());
        AppConsts().modify_token("Bearer test-session");
    }
    void TearDown() override { workdir.reset(); }

    // Starts from test_settings for `api`, overrides only jx_store, and fails the test if
    // installing them fails.
    static void point_at(const std::string& api, const std::string& jx_store) {
        auto values = test_settings(api);
        values["jx_store"] = jx_store;
        ASSERT_TRUE(Settings::install(values).ok());
    }
    // Creates the goods folder when needed and returns the written file's full path.
    std::filesystem::path goods_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(dir / "goods");
        write_file(dir / "goods" / name, bytes);
        return dir / "goods" / name;
    }
    // Reads column 1 of every record row as an integer, -1 where it isn't one; a failed read is a
    // non-fatal failure and yields an empty list.
    std::vector<std::int64_t> recorded() {
        auto rows = SQLiteCache().get_table_content("record");
        EXPECT_TRUE(rows.ok());
        std::vector<std::int64_t> ids;
        if (rows)
            for (const auto& row : *rows) ids.push_back(db_int(row[1]).value_or(-1));
        return ids;
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    BatchPeers peers;
};
