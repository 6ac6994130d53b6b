// Queueing the selection against the stand-in service.
#include <QTest>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "catalog/catalog_queue.h"
#include "catalog/catalog_screen.h"
#include "common/icon_label.h"
#include "common/json_text.h"
#include "dialog_recorder.h"
#include "loading_boxes.h"
#include "standin_service.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace {

const std::string kPhone = "13800000000";

class QueueTest : public ::testing::Test {
protected:
    // Order matters here: settings are installed before the token and any client call, and the
    // local user and the service both start at 30 points so the local and remote balances agree.
    // The first catalogue page is fetched with an empty signed form, and each test draws its
    // selection from it.
    void SetUp() override {
        // Pointing XDG_CONFIG_HOME into the temporary directory before anything reads
        // configuration keeps the test away from the real user's configuration.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        standin::StandinOptions options;
        options.log_requests = false;
        service = std::make_unique<standin::StandinService>(options);
        ASSERT_GT(service->start(), 0);
        ASSERT_TRUE(Settings::install(service->program_settings()).ok());
        AppConsts().modify_token("Bearer " + service->issue_token(kPhone));
        // Every cache table is created before the user columns are added, and the user is seeded
        // with 30 points, which local_points later reads back from column 4.
        for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
        add_user_columns_if_not_exist(db);
        db.insert_user(kPhone, "sealed", "", std::int64_t{30});
        // value() expects the open to succeed; the tests read and write this cache through
        // queue_selection.
        cache = std::make_unique<KvCache>(KvCache::open("my_cache").value());
        ASSERT_TRUE(cache->set("username", kPhone).ok());
        ASSERT_TRUE(cache->set("user_id", 1).ok());
        // Matches the remote balance to the local 30, so a balance check against the service does
        // not refuse the first press.
        service->set_points(kPhone, 30);
        SearchForm form;
        auto goods = reply_goods(CatalogClient().list(search_params(form, Settings::text("sign_key"))));
        ASSERT_TRUE(goods.ok());
        page = load_data(*goods, "");
        // At least five goods are needed because the tests index page[0] to page[4].
        ASSERT_GE(page.size(), 5u);
    }

    // Each call gets a fresh client but the same db and cache, so queued rows and spent points
    // carry over between calls within one test.
    QueueOutcome queue(const std::vector<GoodsItem>& selected) {
        CatalogClient client;
        return queue_selection(selected, db, *cache, client);
    }
    // Column 4 of the user row holds the points; -1 marks a value that is not an integer.
    std::int64_t local_points() { return db_int(db.get_user(kPhone).value()[4]).value_or(-1); }
    std::int64_t rows(const char* table) { return db.search_down_count(table); }

    // dir is declared before db because db's initializer uses dir / "cache.db" and members are
    // built in declaration order; in reverse order the database is closed before the directory
    // goes.
    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    std::unique_ptr<standin::StandinService> service;
    SQLiteCache db{dir / "cache.db"};
    std::unique_ptr<KvCache> cache;
    std::vector<GoodsItem> page;
};

// Each queued goods costs 10 points: 30 points and three goods leave 0, and the upload's score
// field carries the amount charged, 30, not the balance left.
TEST_F(QueueTest, ThreeGoodsForThirtyPoints) {
    std::vector<GoodsItem> three(page.begin(), page.begin() + 3);
    QueueOutcome out = queue(three);
    ASSERT_EQ(out.kind, QueueOutcome::Queued) << out.diagnostic;
    EXPECT_EQ(out.queued, 3);
    EXPECT_EQ(out.new_points, 0);
    EXPECT_EQ(local_points(), 0);
    EXPECT_EQ(rows("down"), 3);
    EXPECT_EQ(rows("down_tmp"), 3);
    auto report = service->last_request("api/user/uploadSave");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->form_value("score"), "30");
    // rel_item_id is each selected id's JSON dump, in selection order, joined by ", " inside
    // brackets.
    EXPECT_EQ(report->form_value("rel_item_id"), "[" + three[0].raw["relItemId"].dump() + ", " +
                                                     three[1].raw["relItemId"].dump() + ", " +
                                                     three[2].raw["relItemId"].dump() + "]");
    // In the down table, column 1 holds the goods id and column 4 the goods' detail text.
    auto down = db.get_table_content("down").value();
    EXPECT_EQ(db_text(down[0][4]), three[0].raw["detail"].get<std::string>());
    EXPECT_EQ(db_int(down[0][1]), three[0].raw["relItemId"].get<std::int64_t>());

    // Pressed again: everything is queued already.
    db.update_user_score(1, std::int64_t{100});
    // Both balances are raised to 100 so the gate cannot be what stops the second press: all three
    // ids are already queued, so nothing is accepted.
    service->set_points(kPhone, 100);
    EXPECT_EQ(queue(three).kind, QueueOutcome::NothingAccepted);
}

// The gate charges 10 per selected entry, duplicates included: 25 points cannot cover three, and
// the refusal comes before any upload. With 20 points the same goods twice passes the gate, but
// only one row is queued and only 10 are charged, leaving 10.
TEST_F(QueueTest, TheGateCountsEverySelectedEntry) {
    db.update_user_score(1, std::int64_t{25});
    std::vector<GoodsItem> three(page.begin(), page.begin() + 3);
    EXPECT_EQ(queue(three).kind, QueueOutcome::Refused);
    EXPECT_EQ(service->request_count("api/user/uploadSave"), 0);

    db.update_user_score(1, std::int64_t{20});
    service->set_points(kPhone, 20);
    QueueOutcome twice = queue({page[0], page[0]});
    ASSERT_EQ(twice.kind, QueueOutcome::Queued);
    EXPECT_EQ(twice.queued, 1);
    EXPECT_EQ(local_points(), 10);
    EXPECT_EQ(service->last_request("api/user/uploadSave")->form_value("score"), "10");

    // With 0 points even an empty selection is refused; with 5 it passes the gate and simply
    // queues nothing.
    db.update_user_score(1, std::int64_t{0});
    EXPECT_EQ(queue({}).kind, QueueOutcome::Refused);
    db.update_user_score(1, std::int64_t{5});
    EXPECT_EQ(queue({}).kind, QueueOutcome::NothingAccepted);

    db.update_user_score(1, std::int64_t{100});
    // With the service stopped, the remote balance cannot be read and the press is refused
    // although the local balance is 100.
    service->stop();
    EXPECT_EQ(queue({page[1]}).kind, QueueOutcome::Refused);
}

// A missing filter_words.txt is created empty in the working directory. Lines are split on both
// CRLF and LF, empty lines are dropped, and leading spaces are kept as part of a word.
TEST_F(QueueTest, FilterWordsFile) {
    // No file: created empty, nothing filtered.
    ASSERT_EQ(queue({page[0]}).kind, QueueOutcome::Queued);
    EXPECT_TRUE(std::filesystem::exists(dir / "filter_words.txt"));
    EXPECT_EQ(read_file(dir / "filter_words.txt"), "");

    write_file(dir / "filter_words.txt", "abc\r\n\n  def");
    auto words = queue_filter_words();
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, (std::vector<std::string>{"abc", "  def"}));

    auto titled = [&](std::size_t i, const char* title) {
        GoodsItem g = page[i];
        g.raw["title"] = title;
        return g;
    };
    // Points are raised on both sides so that only the filter decides what is queued.
    db.update_user_score(1, std::int64_t{100});
    service->set_points(kPhone, 100);
    // "xxabcxx" holds abc and "a  def" holds "  def", so both are dropped; "def only" lacks the
    // two leading spaces and is the one goods queued.
    QueueOutcome out = queue({titled(1, "xxabcxx"), titled(2, "a  def"), titled(3, "def only")});
    ASSERT_EQ(out.kind, QueueOutcome::Queued);
    EXPECT_EQ(out.queued, 1);
    EXPECT_EQ(service->last_request("api/user/uploadSave")->form_value("rel_item_id"),
              "[" + page[3].raw["relItemId"].dump() + "]");

    // Saved by Notepad as "ANSI" on a Chinese Windows: read as GB18030.
    write_file(dir / "filter_words.txt", "\xBC\xD9\xBB\xF5\r\nabc");   // 假货, abc
    words = queue_filter_words();
    ASSERT_TRUE(words.ok()) << words.error();
    EXPECT_EQ(*words, (std::vector<std::string>{"假货", "abc"}));
}

TEST_F(QueueTest, GoodsThatCannotBeFiledAreLeftOutNotTheWholePress) {
    // Ids the download list could never file: out before the gate, uncharged.
    // A reply's lone surrogate stays in its text as invalid UTF-8.
    const nlohmann::ordered_json surrogate = (*json_text::parse_record(R"(["\ud800x"])"))[0];
    std::vector<GoodsItem> odd;
    for (const nlohmann::ordered_json& id : {nlohmann::ordered_json(1.5), nlohmann::ordered_json(nullptr),
                                             nlohmann::ordered_json::object(), surrogate}) {
        GoodsItem g = page[3];
        g.raw["relItemId"] = id;
        odd.push_back(g);
    }
    // A payload that does not unpack is skipped like an empty record.
    GoodsItem broken = page[4];
    broken.raw["detail"] = "not a payload";
    std::vector<GoodsItem> selection = odd;
    selection.push_back(broken);
    selection.push_back(page[0]);
    selection.push_back(page[1]);
    db.update_user_score(1, std::int64_t{30});   // three entries can pass: the odd ids do not count
    QueueOutcome out = queue(selection);
    ASSERT_EQ(out.kind, QueueOutcome::Queued) << out.diagnostic;
    // The four odd ids are dropped before the gate; the broken payload still counts at the gate
    // but is not charged, so two goods cost 20 and leave 10 of 30.
    EXPECT_EQ(out.queued, 2);
    EXPECT_EQ(local_points(), 10);
    EXPECT_EQ(rows("down"), 2);
    EXPECT_EQ(service->last_request("api/user/uploadSave")->form_value("score"), "20");
    // A text id holding a whole number is taken as that number.
    EXPECT_EQ(queueable_id(" 42 "), 42);
    // An integer JSON id passes as is, while 2.0 is refused because it is a floating-point value,
    // even though it is whole.
    EXPECT_EQ(queueable_id(nlohmann::ordered_json(7)), 7);
    EXPECT_FALSE(queueable_id(nlohmann::ordered_json(2.0)));
}

// Both cases must end the press as Aborted before the balance check and the upload, leaving no
// queued rows and the 30 points untouched.
TEST_F(QueueTest, AnUnreadableFilterWordsFileEndsThePressBeforeAnyCharge) {
    // A folder in its place, and bytes that are neither UTF-8 nor GB18030:
    // the box names the file, in Chinese, and says how to mend it.
    const auto folder = [&] { std::filesystem::create_directories(dir / "filter_words.txt"); };
    const auto garbled = [&] { write_file(dir / "filter_words.txt", "ok\n\xFF\xFE\x80"); };
    for (const auto& [make, words] : {std::pair<std::function<void()>, const char*>{folder, "filter_words.txt"},
                                      {garbled, "另存为 UTF-8"}}) {
        SCOPED_TRACE(words);
        // Clears the folder or file left by the previous case before the next one is made.
        std::filesystem::remove_all(dir / "filter_words.txt");
        make();
        QueueOutcome out = queue({page[0]});
        EXPECT_EQ(out.kind, QueueOutcome::Aborted);
        EXPECT_NE(out.diagnostic.find("filter_words.txt"), std::string::npos) << out.diagnostic;
        EXPECT_NE(out.diagnostic.find(words), std::string::npos) << out.diagnostic;
        // The message must not carry the word "codec".
        EXPECT_EQ(out.diagnostic.find("codec"), std::string::npos) << out.diagnostic;
        EXPECT_EQ(rows("down"), 0);
        EXPECT_EQ(local_points(), 30);
        EXPECT_EQ(service->request_count("api/user/check"), 0);
        EXPECT_EQ(service->request_count("api/user/uploadSave"), 0);
    }
}

// The trigger makes every insert into down_tmp fail. down stays empty too, so no partial queue is
// left, and nothing is charged or uploaded.
TEST_F(QueueTest, AFailedQueueWriteChargesNothing) {
    db._execute_query("CREATE TRIGGER refuse BEFORE INSERT ON down_tmp BEGIN SELECT RAISE(ABORT, 'disk full'); END", {},
                      true);
    QueueOutcome out = queue({page[0], page[1]});
    EXPECT_EQ(out.kind, QueueOutcome::WriteFailed);
    EXPECT_EQ(rows("down"), 0);
    EXPECT_EQ(local_points(), 30);
    EXPECT_EQ(service->request_count("api/user/uploadSave"), 0);
}

// Goes through the screen's "下载" button: the score label is updated from the new balance, and one
// information box reports how many goods were queued.
TEST_F(QueueTest, TheButtonShowsTheNewFigureAndTheCount) {
    auto& recorder = DialogRecorder::install();
    PageController controller;
    IconLabel score_label("积分:30");
    controller.score = &score_label;
    QWidget host;
    CatalogScreen screen(&host, &controller);
    host.show();
    screen.selected_data = {page[0], page[1], page[2]};
    auto press = [&] {
        bool done = false;
        // Connected before down() is called, so a press that ends quickly cannot be missed.
        auto c = QObject::connect(&screen, &CatalogScreen::down_finished, [&] { done = true; });
        screen.down();
        EXPECT_FALSE(screen.isEnabled());   // the page takes no input while the worker waits
        // ...and says so: the loading box of the main window, until the press ends.
        const auto boxes = loading_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(box_of(boxes[0], &host));
        EXPECT_TRUE(boxes[0]->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        // Disconnecting matters: the lambda captures this call's local done, and the next press
        // would otherwise write to a variable that no longer exists.
        QObject::disconnect(c);
        EXPECT_TRUE(screen.isEnabled());
        EXPECT_TRUE(loading_boxes().empty());
    };
    press();
    EXPECT_EQ(score_label.text(), "积分:0");
    auto boxes = recorder.taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "信息提示");
    EXPECT_EQ(boxes[0].text, "已加入3条数据到下载列表中");
    // The balance is now 0, so the same three goods are refused and only the refusal box is shown.
    press();
    boxes = recorder.taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "积分不足或积分查询失败");
}

}  // namespace
