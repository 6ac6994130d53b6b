// Filing one queued goods and the producer/consumer run, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "common/atomic_file.h"
#include "common/paths.h"
#include "downloads/fetchlist_worker.h"
#include "fetchlist_fixture.h"

namespace fs = std::filesystem;
using namespace fetchlist_test;
using fetchlist::Outcome;

namespace {

DbRow as_row(std::int64_t id, const DownRow& d) {
    return {id, d.rel_item_id, d.title, d.price, d.detail, d.nav_first_id, d.nav_second_id, d.nav_third_id};
}

ordered_json file_json(const fs::path& p) { return json_text::parse(read_file(p)).value_or(ordered_json("unreadable")); }

std::int64_t count(SQLiteCache& db, const std::string& sql) {
    auto r = db._execute_query(sql, {}, false, true);
    return r && !r->rows.empty() ? db_int(r->rows[0][0]).value_or(-1) : -1;
}

TEST(FileGoods, CleansRecordsAndRefusesBadOnes) {
    Workspace ws;
    ordered_json shape2;
    shape2["store"]["initDataObj"]["goods"] = {{"goodsName", nullptr}, {"goodsDesc", nullptr}};
    ordered_json escaped = shape1("\\u5546\\u54c1");
    escaped["note"] = "中文 a\\nb";
    ordered_json presale = shape1("夏装");
    presale["store"]["tag"] = "限时预售中";
    presale["tags"] = ordered_json::array({"预售"});

    struct Case {
        const char* name;
        std::string detail;
        Outcome outcome;
        std::function<void(const ordered_json&)> check;
    };
    const std::vector<Case> cases = {
        {"plain", pack(shape1("连衣裙")), Outcome::written,
         [](const ordered_json& f) { EXPECT_EQ(f["store"]["initDataObj"]["goods"]["goodsName"], "连衣裙"); }},
        {"null title filled from the row", pack(shape2), Outcome::written,
         [](const ordered_json& f) {
             EXPECT_EQ(f["store"]["initDataObj"]["goods"]["goodsDesc"], "商品102");
             EXPECT_TRUE(f["store"]["initDataObj"]["goods"]["goodsName"].is_null());
         }},
        {"escaped title repairs every text", pack(escaped), Outcome::written,
         [](const ordered_json& f) {
             EXPECT_EQ(f["store"]["initDataObj"]["goods"]["goodsName"], "商品");
             // Not Latin-1, so it cannot be re-read and stays as it came.
             EXPECT_EQ(f["note"], "中文 a\\nb");
         }},
        {"presale blanked in members, not in arrays", pack(presale), Outcome::written,
         [](const ordered_json& f) {
             EXPECT_EQ(f["store"]["tag"], "");
             EXPECT_EQ(f["tags"][0], "预售");
         }},
        {"not base64", "QUJD=", Outcome::failed, nullptr},
        {"empty array", pack(ordered_json::array()), Outcome::failed, nullptr},
        {"shape 4 without goods", pack(ordered_json{{"x", 1}}), Outcome::failed, nullptr},
    };
    std::int64_t goods_id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++goods_id;
        const auto got = fetchlist::file_goods(as_row(1, queued(goods_id, c.detail)), std::nullopt);
        EXPECT_EQ(got.outcome, c.outcome) << got.error;
        const fs::path file = ws.download() / "默认" / (std::to_string(goods_id) + ".txt");
        EXPECT_EQ(fs::exists(file), c.outcome == Outcome::written);
        if (c.check && fs::exists(file)) c.check(file_json(file));
    }
}

TEST(FileGoods, FolderModeOneUsesCategoryFolders) {
    Workspace ws;
    const struct { DbValue third; fs::path folder; } cases[] = {
        {std::int64_t{3}, ws.download() / "服饰" / "女装" / "裙子"},
        {DbValue{}, ws.download() / "默认"},
        {std::int64_t{99}, ws.download() / "默认"},
    };
    std::int64_t goods_id = 200;
    for (const auto& c : cases) {
        const auto got = fetchlist::file_goods(as_row(1, queued(++goods_id, pack(shape1("t")), 1, 2, c.third)), 1);
        ASSERT_EQ(got.outcome, Outcome::written) << got.error;
        EXPECT_EQ(got.folder, c.folder);
        EXPECT_TRUE(fs::exists(c.folder / (std::to_string(goods_id) + ".txt")));
    }
    // Any other mode files by default.
    EXPECT_EQ(fetchlist::file_goods(as_row(1, queued(300, pack(shape1("t")))), 2).folder, ws.download() / "默认");
}

// A whole goods file already there counts as written and is left alone; one
// torn by a power loss (empty, cut short) is replaced by the whole record.
// Either way the goods is recorded once as "成功" and leaves down_tmp.
TEST(FileGoods, ExistingFileCountsAsWrittenTornFileIsReplaced) {
    const std::string whole = json_text::pretty(shape1("旧"));
    const struct {
        const char* name;
        std::string old;
        bool replaced;
    } cases[] = {
        {"whole file", whole, false},
        {"whole file of another JSON form", "[]", false},
        {"empty", "", true},
        {"cut short", whole.substr(0, whole.size() - 1), true},
        {"zero-filled", std::string(64, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        fs::create_directories(ws.download() / "默认");
        const fs::path file = ws.download() / "默认" / "7.txt";
        write_file(file, c.old);
        const DownRow d = queued(7, pack(shape1("新")));
        ws.queue({d});
        const auto got = fetchlist::file_goods(as_row(1, d), std::nullopt);
        ASSERT_EQ(got.outcome, Outcome::written) << got.error;
        fetchlist::store_outcome(ws.db(), as_row(1, d), got);
        if (c.replaced) {
            EXPECT_EQ(file_json(file)["store"]["initDataObj"]["goods"]["goodsName"], "新");
        } else {
            EXPECT_EQ(read_file(file), c.old);
        }
        auto records = ws.db().get_table_content("record");
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(db_text((*records)[0][4]), fetchlist::path_text(ws.download() / "默认"));
        EXPECT_EQ(db_text((*records)[0][5]), "成功");
        EXPECT_EQ(ws.db().search_down_count("down_tmp"), 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(ws.download() / "默认"), fs::directory_iterator()), 1)
            << "no temporary file left";
    }
}

// A file system that says no is not the goods's fault: it stays in down_tmp
// for the next start and gets no failed row.
TEST(FileGoods, RefusedByFileSystemStaysQueued) {
    Workspace ws;
    write_file(ws.download(), "a file where the folder should be");
    const DownRow d = queued(8, pack(shape1("t")));
    ws.queue({d});
    const auto got = fetchlist::file_goods(as_row(1, d), std::nullopt);
    ASSERT_EQ(got.outcome, Outcome::refused);
    fetchlist::store_outcome(ws.db(), as_row(1, d), got);
    EXPECT_EQ(ws.db().search_record_count("record"), 0);
    EXPECT_EQ(ws.db().search_down_count("down_tmp"), 1);

    const DownRow bad = queued(9, "QUJD=");
    ws.queue({bad});
    fetchlist::store_outcome(ws.db(), as_row(2, bad), fetchlist::file_goods(as_row(2, bad), std::nullopt));
    EXPECT_EQ(ws.db().search_record_count("record", DbValue{std::string("失败")}), 1);
    EXPECT_EQ(count(ws.db(), "SELECT COUNT(*) FROM record WHERE url = ''"), 1);
    EXPECT_EQ(count(ws.db(), "SELECT COUNT(*) FROM down_tmp WHERE rel_item_id = 9"), 0);
}

// A folder in the goods file's place is no goods file: never "成功".
TEST(FileGoods, FolderInTheFilesPlaceIsNotAWrittenGoods) {
    Workspace ws;
    fs::create_directories(ws.download() / "默认" / "10.txt");
    const DownRow d = queued(10, pack(shape1("t")));
    ws.queue({d});
    const auto got = fetchlist::file_goods(as_row(1, d), std::nullopt);
    EXPECT_EQ(got.outcome, Outcome::refused) << got.error;
    fetchlist::store_outcome(ws.db(), as_row(1, d), got);
    EXPECT_EQ(ws.db().search_record_count("record", DbValue{std::string("成功")}), 0);
    EXPECT_EQ(ws.db().search_down_count("down_tmp"), 1);
}

struct RunProbe {
    std::atomic<int> handled{0}, all_processed{0}, ended{0};
    fetchlist::FetchRun::Callbacks callbacks() {
        return {[this](const fetchlist::Handled&) { ++handled; }, [this] { ++all_processed; }, [this] { ++ended; }};
    }
};

std::vector<DbRow> read_down(SQLiteCache& db) {
    auto rows = db.get_table_content("down");
    return rows ? rows.value() : std::vector<DbRow>{};
}

// Runs the queue in the store to its end, with its printed lines held back.
void run_queue(const std::shared_ptr<SQLiteCache>& db, fetchlist::FetchRun::Callbacks calls = {}) {
    testing::internal::CaptureStdout();
    {
        fetchlist::FetchRun run(db, read_down(*db), std::nullopt, std::move(calls));
        run.start();
        run.join();
    }
    testing::internal::GetCapturedStdout();
}

TEST(FetchRun, HandlesEveryRowOnceAndEnds) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back(queued(i, i <= 2 ? std::string("QUJD=") : pack(shape1("t"))));
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    RunProbe probe;
    {
        fetchlist::FetchRun run(db, read_down(*db), std::nullopt, probe.callbacks());
        run.start();
        run.join();
        EXPECT_FALSE(run.running());
    }
    EXPECT_EQ(probe.handled, 5);
    EXPECT_EQ(probe.all_processed, 1);
    EXPECT_EQ(probe.ended, 1);
    EXPECT_EQ(db->search_down_count("down"), 0);
    EXPECT_EQ(db->search_down_count("down_tmp"), 0);
    EXPECT_EQ(db->search_record_count("record", DbValue{std::string("成功")}), 3);
    EXPECT_EQ(db->search_record_count("record", DbValue{std::string("失败")}), 2);
}

TEST(FetchRun, StopRightAfterStartKeepsTheRestQueued) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 300; ++i) rows.push_back(queued(i, pack(shape1("t"))));
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    RunProbe probe;
    {
        fetchlist::FetchRun run(db, read_down(*db), std::nullopt, probe.callbacks());
        run.start();
        run.stop();
        run.join();
    }
    EXPECT_EQ(probe.ended, 1);
    const auto handled = db->search_record_count("record");
    EXPECT_EQ(handled, probe.handled);
    EXPECT_LT(handled, 300) << "the stop came too late to matter";
    // Every goods is either handled once or still in both tables, never both.
    EXPECT_EQ(db->search_down_count("down"), 300 - handled);
    EXPECT_EQ(db->search_down_count("down_tmp"), 300 - handled);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM down WHERE rel_item_id IN (SELECT rel_item_id FROM record)"), 0);
    EXPECT_EQ(static_cast<std::int64_t>(goods_files_under(ws.download()).size()), handled);
}

// Goods filed on several workers still reach their files, record rows and
// handled reports in queue order; a row without a goods id is recorded as
// failed and leaves down_tmp by its row id, so it is not queued again.
TEST(FetchRun, ManyGoodsKeepQueueOrderAndNullIdsLeaveTheQueue) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 450; ++i) {
        DownRow r = queued(1000 - i, i % 50 == 0 ? std::string("QUJD=") : pack(shape1("t" + std::to_string(i))));
        if (i == 7 || i == 301) r.rel_item_id = std::monostate{};
        rows.push_back(r);
    }
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    std::vector<std::size_t> order;
    fetchlist::FetchRun::Callbacks calls;
    calls.handled = [&](const fetchlist::Handled& h) { order.push_back(h.index); };
    run_queue(db, calls);
    ASSERT_EQ(order.size(), 450u);
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(db->search_down_count("down"), 0);
    EXPECT_EQ(db->search_down_count("down_tmp"), 0);
    const auto record = db->get_table_content("record");
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(record->size(), 450u);
    for (std::size_t i = 0; i < record->size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const bool bad = n % 50 == 0 || n == 7 || n == 301;
        EXPECT_EQ(db_text((*record)[i][5]), bad ? "失败" : "成功") << n;
        if (n != 7 && n != 301) {
            EXPECT_EQ(db_int((*record)[i][1]), 1000 - n);
        }
    }
    EXPECT_EQ(goods_files_under(ws.download()).size(), 450u - 9u - 2u);
}

}  // namespace

namespace {

// A goods queued several times whose first copy fails: the second copy's
// record is the one filed, as one worker filing in queue order would, even
// when the second record takes long to prepare and the later ones are small.
// The pool holds 4, 8 or 12 goods at a time, by the cores; a later copy at
// each of those places is handed in after the first copy has left the pool
// while the second is still in it.
TEST(FetchRun, RepeatedGoodsAreFiledInQueueOrder) {
    Workspace ws;
    constexpr std::int64_t kRepeated = 77;
    ordered_json large = shape1("second");
    ordered_json& skus = large["store"]["initDataObj"]["goods"]["skus"];
    for (int i = 0; i < 8000; ++i) skus.push_back({{"spec", "规格" + std::to_string(i)}, {"price", i}});
    std::vector<DownRow> rows;
    for (int i = 0; i < 20; ++i) {
        if (i == 0) rows.push_back(queued(kRepeated, "QUJD="));
        else if (i == 3) rows.push_back(queued(kRepeated, pack(large)));
        else if (i == 4 || i == 8 || i == 12) rows.push_back(queued(kRepeated, pack(shape1("later"))));
        else rows.push_back(queued(500 + i, pack(shape1("filler"))));
    }
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    run_queue(db);
    const ordered_json filed = file_json(ws.download() / "默认" / "77.txt");
    EXPECT_EQ(filed["store"]["initDataObj"]["goods"]["goodsName"], "second");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM record WHERE rel_item_id = 77 AND status = '成功'"), 4);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM record WHERE rel_item_id = 77 AND status = '失败'"), 1);
}

}  // namespace

namespace {

std::set<std::int64_t> recorded_as_filed(SQLiteCache& db) {
    std::set<std::int64_t> ids;
    auto rows = db._execute_query("SELECT rel_item_id FROM record WHERE status = '成功'", {}, false, false, true);
    if (rows)
        for (const auto& r : rows->rows) ids.insert(db_int(r[0]).value_or(-1));
    return ids;
}

// Files whose names have reached the disk: those in a folder when it was
// flushed.
class FlushedNames {
public:
    // check runs at each folder flush, before the folder's names count.
    explicit FlushedNames(std::function<void(const std::set<std::int64_t>&)> check = {}) {
        atomic_file_testing::on_folder_flush([this, check = std::move(check)](const fs::path& folder) {
            std::lock_guard lock(mu_);
            if (check) check(ids_);
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (name.ends_with(".txt")) ids_.insert(std::stoll(name.substr(0, name.size() - 4)));
            }
        });
    }
    ~FlushedNames() { atomic_file_testing::on_folder_flush({}); }
    std::set<std::int64_t> ids() {
        std::lock_guard lock(mu_);
        return ids_;
    }

private:
    std::mutex mu_;
    std::set<std::int64_t> ids_;
};

// A goods is recorded "成功" only once the folder entry of its file is on
// the disk: at every folder flush, each goods recorded so far had its name
// in a folder flushed before; at the end every recorded goods has. Goods
// whose files were there already (placed by a run killed before its flush)
// count only after a flush too.
TEST(FetchRun, FoldersAreFlushedBeforeTheirGoodsAreRecorded) {
    Workspace ws;
    std::vector<DownRow> rows;
    for (int i = 1; i <= 300; ++i) rows.push_back(queued(i, pack(shape1("t" + std::to_string(i)))));
    ws.queue(rows);
    fs::create_directories(ws.download() / "默认");
    for (int i = 1; i <= 5; ++i) write_file(ws.download() / "默认" / (std::to_string(i) + ".txt"), "{}");
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    SQLiteCache reader(ws.path() / "cache.db");
    std::vector<std::int64_t> early;
    FlushedNames flushed([&](const std::set<std::int64_t>& durable) {
        for (std::int64_t id : recorded_as_filed(reader))
            if (!durable.count(id)) early.push_back(id);
    });
    run_queue(db);
    EXPECT_TRUE(early.empty()) << early.size() << " goods recorded before their folder was flushed";
    const auto recorded = recorded_as_filed(*db);
    ASSERT_EQ(recorded.size(), 300u);
    const auto durable = flushed.ids();
    for (std::int64_t id : recorded) EXPECT_TRUE(durable.count(id)) << id;
}

// Category folders that a run makes reach the disk in their parents before
// any goods filed in them is recorded: at every folder flush, each goods
// recorded so far has its name, its folder and every folder above it up to
// "download" in folders flushed before.
TEST(FetchRun, FoldersTheRunMakesAreInTheirParentsBeforeTheirGoodsAreRecorded) {
    Workspace ws;
    ordered_json tree = ordered_json::object();
    std::map<std::int64_t, std::vector<std::string>> leaf_names;   // third id: its three names
    for (int a = 1; a <= 3; ++a) {
        ordered_json second = ordered_json::object();
        for (int b = 1; b <= 2; ++b) {
            ordered_json third = ordered_json::object();
            for (int c = 1; c <= 2; ++c) {
                const int id = 100 * a + 10 * b + c;
                third[std::to_string(id)] = {{"name", "叶" + std::to_string(id)}};
                leaf_names[id] = {"类" + std::to_string(a), "组" + std::to_string(10 * a + b), "叶" + std::to_string(id)};
            }
            second[std::to_string(10 * a + b)] = {{"name", "组" + std::to_string(10 * a + b)}, {"child", third}};
        }
        tree[std::to_string(a)] = {{"name", "类" + std::to_string(a)}, {"child", second}};
    }
    write_file(ws.path() / "pdd_category.json", json_text::pretty(tree));
    std::vector<DownRow> rows;
    std::map<std::int64_t, std::vector<fs::path>> chain;   // goods id: its folder and those above it
    std::int64_t goods_id = 1000;
    for (int round = 0; round < 20; ++round) {
        for (const auto& [leaf, names] : leaf_names) {
            rows.push_back(queued(++goods_id, pack(shape1("t")), leaf / 100, leaf / 10, std::int64_t{leaf}));
            fs::path folder = ws.download();
            chain[goods_id].push_back(folder);
            for (const std::string& name : names) chain[goods_id].push_back(folder /= utf8_path(name));
        }
    }
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    SQLiteCache reader(ws.path() / "cache.db");
    std::mutex mu;
    std::set<fs::path> durable_folders;   // folders whose entry in their parent is on the disk
    std::set<std::string> durable_files;
    std::vector<std::int64_t> early;
    atomic_file_testing::on_folder_flush([&](const fs::path& flushed) {
        std::lock_guard lock(mu);
        for (std::int64_t id : recorded_as_filed(reader)) {
            const auto& folders = chain[id];
            const bool named = durable_files.count(::path_text(folders.back() / (std::to_string(id) + ".txt")));
            const bool above = std::all_of(folders.begin(), folders.end(),
                                           [&](const fs::path& f) { return durable_folders.count(f); });
            if (!named || !above) early.push_back(id);
        }
        const fs::path folder = fs::absolute(flushed).lexically_normal();
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_directory()) durable_folders.insert(e.path());
            else durable_files.insert(::path_text(e.path()));
        }
    });
    testing::internal::CaptureStdout();
    {
        fetchlist::FetchRun run(db, read_down(*db), 1, {});
        run.start();
        run.join();
    }
    testing::internal::GetCapturedStdout();
    atomic_file_testing::on_folder_flush({});
    EXPECT_TRUE(early.empty()) << early.size() << " goods recorded before a folder above them was flushed";
    EXPECT_EQ(recorded_as_filed(*db).size(), rows.size());
}

// Where files are staged under a temporary name, the temporary files a kill
// left beside the goods files are removed by the next run; names of any
// other pattern stay, and the run leaves none of its own.
TEST(FetchRun, LeftoverTemporaryFilesOfTheProgramAreRemoved) {
    Workspace ws;
    atomic_file_testing::stage_named_only(true);
    const fs::path folder = ws.download() / "默认";
    fs::create_directories(folder);
    const std::vector<std::string> leftovers = {"900.txt.tmp3735928559-0", "901.txt.tmp12-345", "x.tmp1-2"};
    const std::vector<std::string> others = {"902.txt.tmp", "903.txt.tmpa-1", "904.txt.tmp12", "notes.tmp",
                                             "905.txt.tmp1-2.bak"};
    for (const auto& n : leftovers) write_file(folder / n, std::string(30000, 'x'));
    for (const auto& n : others) write_file(folder / n, "keep");
    std::vector<DownRow> rows;
    for (int i = 1; i <= 200; ++i) rows.push_back(queued(i, pack(shape1("t"))));
    ws.queue(rows);
    auto db = std::make_shared<SQLiteCache>(ws.path() / "cache.db");
    run_queue(db);
    atomic_file_testing::stage_named_only(false);
    std::set<std::string> expected(others.begin(), others.end());
    for (int i = 1; i <= 200; ++i) expected.insert(std::to_string(i) + ".txt");
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(db->search_record_count("record", DbValue{std::string("成功")}), 200);
}

}  // namespace
