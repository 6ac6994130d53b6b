// A Pinduoduo run killed midway and started again: every goods ends parsed
// with a whole goods file, failed, or still pending, and the service took
// exactly 20 points per parsed goods.
#include <QProcess>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "link_fixture.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "store/app_consts.h"

namespace fs = std::filesystem;
using link_test::LinkWorkspace;

namespace {

// Counts the .txt files directly in the folder and stops at the first iteration error. A missing
// folder gives 0.
std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) n += it->path().extension() == ".txt";
    return n;
}

// The child's stderr is forwarded and its stdout discarded. It gets the workspace folder, the
// settings file and the current token.
void run_child(const LinkWorkspace& ws, const fs::path& settings, QProcess& child) {
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(LINK_KILL_CHILD, {QString::fromStdString(ws.path().string()), QString::fromStdString(settings.string()),
                                  QString::fromStdString(AppConsts().token())});
    ASSERT_TRUE(child.waitForStarted());
}

TEST(LinkKill, KilledRunNeverLosesOrDoublesACharge) {
    standin::StandinService service(link_test::quiet());
    ASSERT_GT(service.start(0), 0);
    constexpr std::int64_t kStart = 100000;
    LinkWorkspace ws(service, kStart, 0);
    const auto ids = link_test::sample_ids(service, 150);
    ws.pend(kDuolink, ids);
    const fs::path settings = ws.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(settings, service.program_settings().dump()));

    QProcess first;
    run_child(ws, settings, first);
    // Polls in 5 ms steps, up to 4000 times (about 20 seconds), until 25 goods files exist.
    for (int i = 0; i < 4000 && files_in(ws.path() / "pdd") < 25; ++i) first.waitForFinished(5);
    ASSERT_EQ(first.state(), QProcess::Running) << "the run ended before it could be killed";
    first.kill();   // SIGKILL
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_GT(ws.unsettled(kDuolink), 0);   // the charge so far is kept, not lost

    QProcess second;
    run_child(ws, settings, second);
    ASSERT_TRUE(second.waitForFinished(120000));
    ASSERT_EQ(second.exitCode(), 0);

    std::int64_t parsed = 0;
    std::map<std::int64_t, const standin::SampleGoods*> goods;
    const auto sample = service.goods();
    for (const auto& g : sample) goods[g.rel_item_id] = &g;
    // Every status must be 0, 1 or 2. Each parsed goods must have a file equal to its sample
    // detail after the presale replacement.
    for (const auto& [id, status] : ws.statuses(kDuolink)) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(status == 0 || status == 1 || status == 2);
        if (status != 1) continue;
        ++parsed;
        auto expected = goods_record::unpack_detail(goods.at(id)->detail);
        ASSERT_TRUE(expected.ok());
        ASSERT_TRUE(record_cleaning::replace_presale_deep(expected.value()).ok());
        EXPECT_EQ(json_text::parse(read_file(ws.path() / "pdd" / (std::to_string(id) + ".txt"))), *expected);
    }
    EXPECT_GT(parsed, 0);
    EXPECT_EQ(ws.unsettled(kDuolink), 0);
    // Both the service and the local store must have lost exactly 20 per parsed goods. With 120
    // parsed, that is 2400 each.
    EXPECT_EQ(kStart - *service.points(link_test::kPhone), parsed * 20);
    EXPECT_EQ(kStart - ws.local_balance(kDuolink), parsed * 20);
}

}  // namespace
