// A history export killed midway leaves no torn goods file, and an export
// from a fresh start completes the folder.
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

#include "archive_fixture.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;
using namespace archive_test;
using fetchlist_test::goods_files_under;
using fetchlist_test::Workspace;

namespace {

TEST(ArchiveKill, AKilledExportTearsNothingAndTheNextOneCompletes) {
    Workspace ws;
    HistoryServer server;
    // Six pages of 100: the page at cursor i-100 names i as next, e.g. 0 then 100, and cursor 600
    // has no page, so the export ends there.
    constexpr int kGoods = 600, kPage = 100;
    std::map<std::int64_t, ordered_json> records;
    std::vector<ordered_json> page;
    for (int i = 1; i <= kGoods; ++i) {
        ordered_json r = shape1("商品" + std::to_string(i));
        // Record lengths differ by id, so a file holding part of one record or a mix of two would
        // not parse equal to its record.
        r["desc"] = std::string(4000 + i * 7, 'x');   // a few KB each
        records[i] = r;
        page.push_back(history_row(i, i, pack(r)));
        if (i % kPage == 0) {
            server.set_page(std::to_string(i - kPage), page_body(page, i));
            page.clear();
        }
    }
    // The child loads this settings file from the folder it is given.
    write_file(ws.path() / "settings.json", test_settings(server.base()).dump());

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(ARCHIVE_KILL_CHILD, {QString::fromStdString(ws.path().string())});
    ASSERT_TRUE(child.waitForStarted());
    // Waits in 5 ms steps, up to about 10 s, until 150 files exist, so the kill lands mid-export.
    for (int i = 0; i < 2000 && goods_files_under(ws.download()).size() < 150; ++i) child.waitForFinished(5);
    ASSERT_EQ(child.state(), QProcess::Running) << "the export ended before it could be killed";
    child.kill();   // SIGKILL
    ASSERT_TRUE(child.waitForFinished(5000));
    const std::size_t before = goods_files_under(ws.download()).size();
    EXPECT_LT(before, static_cast<std::size_t>(kGoods));

    install_test_settings(server.base());
    Harness fresh;
    ASSERT_TRUE(fresh.run());
    EXPECT_FALSE(fresh.last_end.failed);
    EXPECT_EQ(fresh.exporter->complete_nums(), kGoods);
    EXPECT_EQ(fresh.exporter->failed_nums(), 0);

    std::map<std::int64_t, int> seen;
    // Scans the whole workspace, so a goods file left anywhere else fails the folder check.
    for (const fs::path& f : goods_files_under(ws.path())) {
        SCOPED_TRACE(f.string());
        EXPECT_EQ(f.parent_path(), ws.download() / "默认") << "outside the download folder";
        const std::int64_t id = std::stoll(f.stem().string());
        ASSERT_TRUE(records.count(id));
        EXPECT_EQ(json_text::parse(read_file(f)), records[id]) << "torn";
        ++seen[id];
    }
    // Every goods id has an intact file.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kGoods));
}

}  // namespace
