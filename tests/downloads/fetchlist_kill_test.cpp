// A download run killed midway loses nothing and tears nothing once the
// start-up recovery has run.
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fetchlist_fixture.h"

namespace fs = std::filesystem;
using namespace fetchlist_test;

namespace {

// The workspace folder is the child's only required argument; "named" as a second argument makes
// it stage every file under a temporary name.
QStringList child_args(Workspace& ws, bool named) {
    QStringList args{QString::fromStdString(ws.path().string())};
    if (named) args << "named";
    return args;
}

// Starts the download in a child and kills it once 60 goods are filed and
// some of them recorded.
void kill_midway(Workspace& ws, bool named = false) {
    QProcess child;
    // The child's errors reach the test log, and its printed lines are dropped.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(FETCHLIST_KILL_CHILD, child_args(ws, named));
    ASSERT_TRUE(child.waitForStarted());
    const fs::path folder = ws.download() / "默认";
    // Polls in 5 ms steps, up to 2000 times (about 10 s), until at least 60 goods files exist and
    // record has a row. The kill then lands after some goods are both filed and recorded.
    for (int i = 0; i < 2000 && (goods_files_under(folder).size() < 60 || ws.db().search_record_count("record") == 0);
         ++i)
        child.waitForFinished(5);
    // If the child finished during the poll, nothing is left to kill, and the recovery checks
    // would prove nothing.
    ASSERT_EQ(child.state(), QProcess::Running) << "the run ended before it could be killed";
    child.kill();   // SIGKILL
    ASSERT_TRUE(child.waitForFinished(5000));
}

// Every name without the .txt extension counts, so the list covers the staging files a killed
// named run left behind.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".txt") names.push_back(e.path().filename().string());
    return names;
}

TEST(FetchlistKill, KilledRunRecoversEveryGoods) {
    Workspace ws;
    constexpr int kGoods = 600;
    std::map<std::int64_t, ordered_json> records;
    std::vector<DownRow> rows;
    for (int i = 1; i <= kGoods; ++i) {
        ordered_json r = shape1("商品" + std::to_string(i));
        // Goods 1 gets 4007 bytes of desc and goods 600 gets 8200, so a file cut short cannot
        // parse back to its record.
        r["desc"] = std::string(4000 + i * 7, 'x');   // a few KB each
        records[i] = r;
        rows.push_back(queued(i, pack(r)));
    }
    ws.queue(rows);

    kill_midway(ws);

    // What start-up does.
    ASSERT_TRUE(ws.db().empty_down());
    ASSERT_TRUE(ws.db().copy_down());

    // Multisets let the loop below catch a goods that is queued or recorded twice.
    std::multiset<std::int64_t> in_down, succeeded;
    const auto down = ws.db().get_table_content("down");
    const auto record = ws.db().get_table_content("record");
    ASSERT_TRUE(down && record);
    for (const DbRow& r : *down) in_down.insert(db_int(r[1]).value());
    for (const DbRow& r : *record) {
        EXPECT_EQ(db_text(r[5]), "成功");
        succeeded.insert(db_int(r[1]).value());
    }
    const auto files = goods_files_under(ws.download());
    std::set<std::int64_t> filed;
    for (const fs::path& f : files) {
        // Goods files are named by goods id, so the stem parses back to the id. Comparing the
        // parsed file against the record catches torn files.
        const std::int64_t id = std::stoll(f.stem().string());
        EXPECT_EQ(json_text::parse(read_file(f)), records[id]) << f << " is torn";
        filed.insert(id);
    }
    // At least one goods recorded, but not all 600, shows that the kill landed mid-run.
    EXPECT_GT(succeeded.size(), 0u);
    EXPECT_LT(succeeded.size(), static_cast<std::size_t>(kGoods));
    for (int id = 1; id <= kGoods; ++id) {
        SCOPED_TRACE(id);
        EXPECT_LE(in_down.count(id), 1u);
        EXPECT_LE(succeeded.count(id), 1u);
        // Each goods is either recorded and filed, or back in down to be done again. A recorded
        // goods without a file would be lost.
        const bool done = succeeded.count(id) == 1 && filed.count(id) == 1;
        EXPECT_TRUE(done || in_down.count(id) == 1);
        if (succeeded.count(id)) {
            EXPECT_TRUE(filed.count(id));
        }
    }
}

// Where files are staged under temporary names, a kill leaves them beside
// the goods files; the next run removes them and files every goods.
TEST(FetchlistKill, NextRunRemovesTheTemporaryFilesAKillLeft) {
    Workspace ws;
    constexpr int kGoods = 600;
    std::vector<DownRow> rows;
    for (int i = 1; i <= kGoods; ++i) {
        ordered_json r = shape1("商品" + std::to_string(i));
        r["desc"] = std::string(4000 + i * 7, 'x');
        rows.push_back(queued(i, pack(r)));
    }
    ws.queue(rows);
    kill_midway(ws, true);
    const fs::path folder = ws.download() / "默认";
    ASSERT_FALSE(temporaries_in(folder).empty()) << "the kill left no temporary file";

    ASSERT_TRUE(ws.db().empty_down());
    ASSERT_TRUE(ws.db().copy_down());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(FETCHLIST_KILL_CHILD, child_args(ws, true));
    // The rerun works through the rebuilt queue to the end with staging still on, within two
    // minutes.
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0);
    EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{});
    EXPECT_EQ(goods_files_under(folder).size(), static_cast<std::size_t>(kGoods));
    // An empty down_tmp shows that every goods of the rebuilt queue was handled.
    EXPECT_EQ(ws.db().search_down_count("down_tmp"), 0);
}

}  // namespace
