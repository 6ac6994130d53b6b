// The batch submission without a window, against a local job store and service.
#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "common/charsets.h"
#include "fileproc/batch_submit.h"
#include "standin_service.h"

namespace fs = std::filesystem;

namespace {

// The first text fills `{error}` for a failed read, the second fills `{path}` for a warning; the
// tests match on the start of the first.
const BatchTexts kTexts{"读取文件失败：{error}", "警告：{path} 编码异常，已替换乱码"};

class BatchSubmitTest : public BatchTestBase {
protected:
    // Runs one batch on this thread; returns its summary and keeps the statuses.
    BatchSummary run(std::vector<fs::path> files) {
        // The summary handed to `finished` is copied out; statuses are kept under status_mutex,
        // which saw_status also takes.
        BatchSummary out;
        BatchEvents events;
        events.status = [this](const std::string& m) {
            std::lock_guard lock(status_mutex);
            statuses.push_back(m);
        };
        events.finished = [&out](const BatchSummary& s) { out = s; };
        std::make_shared<BatchRun>(std::move(files), kTexts, std::move(events))->run_here();
        return out;
    }
    // rfind with position 0 only matches at the start, so this is a prefix test.
    bool saw_status(const std::string& prefix) {
        std::lock_guard lock(status_mutex);
        for (const auto& s : statuses)
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::mutex status_mutex;
    std::vector<std::string> statuses;
};

TEST_F(BatchSubmitTest, NewGoodsIsPostedSubmittedAndRecorded) {
    // A byte-order mark, leading blanks, trailing CRLF and a two-element array: the id comes from
    // the file name, and only the array's first element is posted.
    const fs::path file = goods_file("123.txt", "\xEF\xBB\xBF [{\"store\": {\"goodsName\": \"夏季连衣裙\", \"price\": 1.5}}, {\"x\": 1}]\r\n");
    const BatchSummary s = run({file});
    EXPECT_EQ(s.counts.success, 1);
    EXPECT_EQ(s.counts.fail, 0);

    const auto posts = peers.requests("/api/jxJobsApi/save");
    ASSERT_EQ(posts.size(), 1u);
    // The first element of the array, id as text, compact form with \u escapes.
    EXPECT_EQ(posts[0].body,
              R"({"rel_item_id": "123", "goods": {"store": {"goodsName": "\u590f\u5b63\u8fde\u8863\u88d9", "price": 1.5}}})");
    EXPECT_EQ(posts[0].content_type, "application/json");
    // The store post carries no Authorization header; the submission carries the token that SetUp
    // stored.
    EXPECT_EQ(posts[0].authorization, "");

    const auto submits = peers.requests("/api/user/uploadSaveNoScore");
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(submits[0].body, "rel_item_id=123");
    EXPECT_EQ(submits[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(submits[0].authorization, "Bearer test-session");

    // A new record row holds the id in column 1, "0" in column 3, and 成功 and 已完成 in columns 5 and
    // 6.
    auto rows = SQLiteCache().get_table_content("record");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    const DbRow& row = rows->front();
    EXPECT_EQ(db_int(row[1]), 123);
    EXPECT_EQ(db_text(row[2]), "");
    EXPECT_EQ(db_text(row[3]), "0");
    EXPECT_EQ(db_text(row[4]), "");
    EXPECT_EQ(db_text(row[5]), "成功");
    EXPECT_EQ(db_text(row[6]), "已完成");
    EXPECT_TRUE(saw_status("ID提交成功: 123（文件：123.txt）"));
}

// With 77 already recorded, the goods still goes to the store and counts as a success, but the
// service gets nothing and no second row is added.
TEST_F(BatchSubmitTest, GoodsAlreadyRecordedIsPostedButNotSubmittedAgain) {
    ASSERT_TRUE(SQLiteCache().insert_record({{std::int64_t{77}, std::string("t"), std::int64_t{1}, std::string(),
                                              std::string("成功"), std::string("已完成")}}));
    const BatchSummary s = run({goods_file("77.txt", "[]")});
    EXPECT_EQ(s.counts.success, 1);
    const auto posts = peers.requests("/api/jxJobsApi/save");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"rel_item_id": "77", "goods": []})");   // an empty array goes as it is
    EXPECT_TRUE(peers.requests("/api/user/uploadSaveNoScore").empty());
    EXPECT_EQ(recorded(), std::vector<std::int64_t>{77});
    EXPECT_TRUE(saw_status("ID已存在，跳过提交: 77"));
}

// Every way a submission fails: the id is neither recorded nor counted a success.
TEST_F(BatchSubmitTest, FailedSubmissionIsAFailureAndNotRecorded) {
    // Each case changes one thing between a good and a failing submission; a case that is down
    // points at an address where nothing listens.
    struct Case {
        const char* what;
        int store_status;
        std::string submit_reply;
        int submit_status;
        bool service_down;
        bool store_down;
    };
    const std::vector<Case> cases = {
        {"code not 0", 200, R"({"code": "1", "message": "请先登录"})", 200, false, false},
        {"code 0 as a number", 200, R"({"code": 0, "message": "ok"})", 200, false, false},
        {"HTTP 500 with code 0", 200, R"({"code": "0"})", 500, false, false},
        {"reply not JSON", 200, "busy", 200, false, false},
        {"service unreachable", 200, "", 200, true, false},
        {"job store answers 502", 502, R"({"code": "0"})", 200, false, false},
        {"job store unreachable", 200, R"({"code": "0"})", 200, false, true},
    };
    // Each case uses the next id from 501, so every file is new, and the first case's message is
    // the one checked at the end.
    std::int64_t id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers.store_status = c.store_status;
        peers.submit_reply = c.submit_reply;
        peers.submit_status = c.submit_status;
        const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
        // Settings are installed again on every case, so a dead address from one case does not
        // carry over to the next.
        point_at(c.service_down ? dead : peers.server.base(), c.store_down ? dead : peers.server.base());
        ++id;
        const BatchSummary s = run({goods_file(std::to_string(id) + ".txt", R"({"goods": {"goods_id": 1}})")});
        EXPECT_EQ(s.counts.success, 0);
        EXPECT_EQ(s.counts.fail, 1);
        // Failed files are listed by file name, not by full path.
        EXPECT_EQ(s.failed_files, std::vector<std::string>{std::to_string(id) + ".txt"});
        EXPECT_TRUE(recorded().empty());
    }
    EXPECT_TRUE(saw_status("处理文件失败 - 501.txt: ID提交失败：请先登录"));
}

// abc.txt is posted with its letters as id and then fails; 9.txt fails to parse before any post;
// 8.txt fails on reading: 3 processed, 3 failed, 1 post, no submission.
TEST_F(BatchSubmitTest, FilesThatFailBeforeOrAfterThePost) {
    const fs::path letters = goods_file("abc.txt", R"({"goods": {}})");
    const fs::path broken = goods_file("9.txt", "{not json");
    const fs::path missing = dir / "goods" / "8.txt";
    const BatchSummary s = run({letters, broken, missing});
    EXPECT_EQ(s.counts.processed, 3);
    EXPECT_EQ(s.counts.fail, 3);
    // Only the file with letters reached the store, with its letters as id.
    const auto posts = peers.requests("/api/jxJobsApi/save");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"rel_item_id": "abc", "goods": {"goods": {}}})");
    EXPECT_TRUE(saw_status("处理文件失败 - abc.txt: "));
    EXPECT_TRUE(saw_status("解析JSON失败 - 9.txt: "));
    EXPECT_TRUE(saw_status("处理文件失败 - 8.txt: 读取文件失败："));
    EXPECT_TRUE(peers.requests("/api/user/uploadSaveNoScore").empty());
}

// Without the record table, the lookup for "already recorded" fails, and the file is counted as a
// failure rather than treated as new.
TEST_F(BatchSubmitTest, FailedStoreReadIsAnErrorNotANewGoods) {
    ASSERT_TRUE(SQLiteCache()._execute_query("DROP TABLE record", {}, true));
    const BatchSummary s = run({goods_file("42.txt", "{}")});
    EXPECT_EQ(s.counts.fail, 1);
    EXPECT_TRUE(peers.requests("/api/user/uploadSaveNoScore").empty());
    EXPECT_TRUE(saw_status("处理文件失败 - 42.txt: 查询数据库失败"));
}

// 61 files: all 61 are posted, x.txt fails after its post, and the 60 numeric ones are submitted
// and recorded, each counted exactly once.
TEST_F(BatchSubmitTest, ManyFilesOnThePoolCountEachOnce) {
    std::vector<fs::path> files;
    for (int i = 1; i <= 60; ++i) files.push_back(goods_file(std::to_string(i) + ".txt", "{}"));
    files.push_back(goods_file("x.txt", "{}"));
    const BatchSummary s = run(files);
    EXPECT_EQ(s.total, 61);
    EXPECT_EQ(s.counts.processed, 61);
    EXPECT_EQ(s.counts.success, 60);
    EXPECT_EQ(s.counts.fail, 1);
    EXPECT_EQ(recorded().size(), 60u);
    EXPECT_EQ(peers.requests("/api/jxJobsApi/save").size(), 61u);
}

// The .txt suffix matches in any case, only files directly in the folder count, a folder named
// sub.txt is skipped, and names come back sorted; a missing folder is an error.
TEST(BatchFiles, ListsTxtFilesOfTheFolderOnly) {
    TempDir dir;
    for (const char* name : {"2.txt", "1.TXT", "3.Txt", "4.json", "5.txt.bak"}) write_file(dir / name, "{}");
    fs::create_directories(dir / "sub.txt");
    write_file(dir / "sub.txt" / "6.txt", "{}");
    auto files = list_goods_files(dir.path());
    ASSERT_TRUE(files.ok());
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"1.TXT", "2.txt", "3.Txt"}));
    EXPECT_FALSE(list_goods_files(dir / "absent").ok());
}

TEST(BatchFiles, ReadsTheFirstEncodingThatFits) {
    TempDir dir;
    // The GB2312 text followed by a pair that only GBK knows, so GB2312 must fail and GB18030 must
    // succeed.
    const std::string gbk_only = *charsets::encode_gb2312("商品") + "\x81\x40";   // 0x8140 is GBK, not GB2312
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // UTF-8 is read with its byte-order mark and surrounding blanks removed; when no encoding
    // fits, each bad byte becomes one replacement character.
    const std::vector<Case> cases = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF  {\"a\": \"好\"}\n", "{\"a\": \"好\"}"},
        {"GBK through GB18030", gbk_only, "商品\xE4\xB8\x82"},
        {"nothing fits", "{\xFF\xFE}", "{\xEF\xBF\xBD\xEF\xBF\xBD}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "f.txt", c.bytes);
        auto text = read_single_txt(dir / "f.txt", kTexts);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.text);
    }
    // A lead byte with nothing after it becomes a single replacement character.
    EXPECT_EQ(decode_gb2312_replacing("a\xB0"), "a\xEF\xBF\xBD");   // cut off at the end
    EXPECT_EQ(decode_gb2312_strict("\xB0\xA1"), "啊");
    // The strict decoder rejects a pair outside GB2312 instead of replacing it.
    EXPECT_FALSE(decode_gb2312_strict("\x81\x40"));

    // This text puts the path in the read error, so a missing file's message names it.
    const BatchTexts sieve{"读取文件失败（路径：{path}）：{error}", "w"};
    auto missing = read_single_txt(dir / "none.txt", sieve);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("读取文件失败（路径：" + (dir / "none.txt").string() + "）：", 0), 0u)
        << missing.error();
}

TEST(BatchTexts, FinalBoxListsTwentyFailedFilesAndTheCount) {
    BatchSummary s;
    s.total = 30;
    // The counts are processed, success and fail, in that order.
    s.counts = {30, 5, 25};
    for (int i = 1; i <= 25; ++i) s.failed_files.push_back(std::to_string(i) + ".txt");
    const std::string box = batch_box_text(s);
    EXPECT_EQ(box.rfind("处理完成！\n文件总计: 30 个\n提交成功: 5 个 | 提交失败: 25 个\n\n失败的文件（共 25 个）：\n1.txt\n", 0),
              0u)
        << box;
    // Only the first 20 failed names are listed, followed by an ellipsis line.
    EXPECT_NE(box.find("\n20.txt\n……"), std::string::npos);
    EXPECT_EQ(box.find("21.txt"), std::string::npos);
    s.failed_files.clear();
    // With no failed files, the box text is just the final text.
    EXPECT_EQ(batch_box_text(s), batch_final_text(s));
}

}  // namespace

// The stand-in service of the demo keeps what the batch sent.
TEST(BatchStandin, SubmissionReachesTheStandinStoreAndService) {
    TempDir dir;
    ScopedWorkdir workdir(dir.path());
    SQLiteCache db;
    for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
    standin::StandinOptions options;
    options.log_requests = false;
    standin::StandinService service(options);
    ASSERT_GT(service.start(), 0);
    ASSERT_TRUE(Settings::install(service.program_settings()).ok());
    AppConsts().modify_token("Bearer " + service.issue_token("13800000000"));

    write_file(dir / "602100000001.txt", R"({"goods": {"goods_id": 602100000001, "goods_name": "保温杯"}})");
    write_file(dir / "602100000002.txt", "not json");
    BatchSummary summary;
    BatchEvents events;
    events.finished = [&](const BatchSummary& s) { summary = s; };
    std::make_shared<BatchRun>(std::vector<fs::path>{dir / "602100000001.txt", dir / "602100000002.txt"}, kTexts,
                               std::move(events))
        ->run_here();
    // The non-JSON file fails before any post, so the service holds only the first goods, both as
    // a stored job and in the user's unscored list.
    EXPECT_EQ(summary.counts.success, 1);
    EXPECT_EQ(summary.counts.fail, 1);
    const auto jobs = service.jx_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].first, "602100000001");
    EXPECT_EQ(nlohmann::json::parse(jobs[0].second)["goods"]["goods_name"], "保温杯");
    EXPECT_EQ(service.unscored_ids("13800000000"), std::vector<std::string>{"602100000001"});
    service.stop();
}
