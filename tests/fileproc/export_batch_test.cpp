// A batch of the summary workbook run on its own: goods files in, the
// workbook and the copies out, read back from the XLSX's sheet XML.
#include "fileproc/export_batch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/paths.h"
#include "platform/program_folder.h"
#include "temp_dir.h"
#include "xlsx_reader.h"

namespace fs = std::filesystem;
namespace eb = export_batch;

// The flushes asked of the system, in order, with the name of each file or
// folder: this program's definitions come before the C library's.
namespace flushes {
std::mutex mu;
std::vector<std::string> seen;   // "data <file name>", "folder <path>"
void note(const std::string& what, int fd) {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    const std::string path = n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
    std::lock_guard lock(mu);
    seen.push_back(what + " " + (what == "data" ? path_text(fs::path(path).filename()) : path));
}
}  // namespace flushes
extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    flushes::note("data", fd);
    return real(fd);
}
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    flushes::note(::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "data", fd);
    return real(fd);
}

namespace {

const char* const kShape1 = R"({"store": {"initDataObj": {
    "goods": {"goodsID": 1001, "goodsName": "夏季连衣裙", "sideSalesTip": "已拼1.2万+件", "minGroupPrice": "1999",
              "serverTime": 1699425038, "catID1": 15, "catID2": 16, "catID3": 99,
              "goodsProperty": [{"key": "材质", "values": ["棉"]}, {"key": "品牌", "values": ["花花"]}],
              "thumbUrl": "https://img.example/1.jpg"},
    "oakData": {"servicePromise": [{"id": 12}, {"id": 5}],
                "neighborGroup": {"neighborData": {"combineGroup": {"groupTotal": 7}}}, "review": {"reviewNum": 321}},
    "mall": {"mallName": "花花小店"}}}})";

const char* const kShape2 = R"({"store": {"initDataObj": {
    "goods": {"goodsID": "1002", "goodsName": null, "goodsDesc": "描述", "sideSalesTip": "已抢35件", "minGroupPrice": 2550},
    "mall": {}}}})";

const char* const kShape3 = R"({"商品ID": "3003", "商品标题": "预售款 手机壳", "店铺名称": "壳店",
    "sku": [{"price": 12.5}, {"price": 1}], "商品大图": ["https://img.example/3.jpg"],
    "parameter": [{"key": "品牌", "values": []}]})";

// The title still has its escapes written out, so the record is re-read.
const char* const kShape4 = R"({"goods": {"goods_id": 4004, "goods_name": "\\u6c34\\u676f", "side_sales_tip": "已拼0.57万件",
        "cat_id_1": 15, "cat_id_2": 77, "goods_property": [{"key": "品牌", "values": ["杯杯"]}], "thumb_url": "t4"},
    "price": {"min_group_price": 990}, "server_time": "1699425038", "service_promise": [{"id": 13}],
    "neighbor_group": {"neighbor_data": {"combine_group": {"group_total": 3}}},
    "review": {"review_data": {"review_num": 9}}, "mall_entrance": {"mall_data": {"mall_name": "杯店"}}})";

SheetCell n(const char* v) { return {"n", v}; }
SheetCell s(const std::string& v) { return {"s", v}; }

class ExportBatch : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        platform::set_program_folder_for_tests(dir.path() / "program");
        fs::create_directories(in);
        context.tree = ordered_json::parse(R"({"15": {"name": "女装", "child": {"16": {"name": "连衣裙"}}}})");
        context.link_prefix = export_workbook::link_prefix("m.example.com");
        context.copy_folder = *eb::default_path();
    }
    void TearDown() override { platform::set_program_folder_for_tests({}); }

    void add(const std::string& name, const std::string& content) { write_file(in / utf8_path(name), content); }

    eb::Message run() {
        rows.clear();
        eb::ProgressQueue queue;
        eb::process_thread(*eb::list_goods_files(in), in, context, queue, rows);
        auto messages = queue.take_all();
        EXPECT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().type, eb::Message::Type::complete);
        return messages.back();
    }
    fs::path workbook() const { return in / utf8_path(eb::kWorkbookName); }
    fs::path copy(const std::string& name) const { return context.copy_folder / utf8_path(name); }

    TempDir dir;
    fs::path in = dir.path() / "goods";
    eb::Context context;
    std::vector<export_workbook::Row> rows;
};

TEST_F(ExportBatch, FourShapesGiveTheirFourteenCells) {
    add("a1.txt", kShape1);
    add("b2.TXT", kShape2);
    add("c3.txt", kShape3);
    add("d4.txt", kShape4);
    add("ignored.json", kShape1);
    const auto done = run();
    EXPECT_EQ(done.total, 4u);
    EXPECT_EQ(done.failed, 0u);
    EXPECT_TRUE(done.fail_files.empty());
    EXPECT_EQ(done.excel_path, path_text(workbook()));

    const ReadSheet sheet = read_xlsx(workbook());
    EXPECT_EQ(sheet.sheet_names, std::vector<std::string>{"商品数据汇总"});
    const std::map<std::string, SheetCell> header = {
        {"A", s("序号")},     {"B", s("商品编号")}, {"C", s("商品标题")}, {"D", s("发货时间")}, {"E", s("商品销量")},
        {"F", s("商品价格(元)")}, {"G", s("上架时间")}, {"H", s("正在拼单")}, {"I", s("评价数量")},
        {"J", s("商品类目")}, {"K", s("商品品牌")}, {"L", s("商店名称")}, {"M", s("商品主图")}, {"N", s("商品链接")}};
    EXPECT_EQ(sheet.rows.at(1), header);

    const std::string link = "https://m.example.com/goods.html?goods_id=";
    const std::map<std::string, SheetCell> shape1 = {
        {"A", n("1")},        {"B", n("1001")},      {"C", s("夏季连衣裙")}, {"D", s("24小时发货")},
        {"E", n("12000")},    {"F", n("19.99")},     {"G", s("2023-11-08 14:30:38")},
        {"H", n("7")},        {"I", n("321")},       {"J", s("女装/连衣裙")}, {"K", s("花花")},
        {"L", s("花花小店")}, {"M", s("https://img.example/1.jpg")}, {"N", s(link + "1001")}};
    EXPECT_EQ(sheet.rows.at(2), shape1);
    // goodsName null: a blank title cell; no oak data: the defaults.
    const std::map<std::string, SheetCell> shape2 = {
        {"A", n("2")}, {"B", s("1002")}, {"D", s("预售")}, {"E", n("35")}, {"F", n("25.5")},
        {"H", n("0")}, {"I", n("0")},    {"N", s(link + "1002")}};
    EXPECT_EQ(sheet.rows.at(3), shape2);
    // The presale title is blanked before the row is made.
    const std::map<std::string, SheetCell> shape3 = {
        {"A", n("3")}, {"B", s("3003")}, {"E", n("0")}, {"F", n("12.5")}, {"H", n("0")}, {"I", n("0")},
        {"L", s("壳店")}, {"M", s("https://img.example/3.jpg")}, {"N", s(link + "3003")}};
    EXPECT_EQ(sheet.rows.at(4), shape3);
    const std::map<std::string, SheetCell> shape4 = {
        {"A", n("4")},  {"B", n("4004")},  {"C", s("水杯")}, {"D", s("48小时发货")}, {"E", n("5699.999999999999")},
        {"F", n("9.9")}, {"G", s("2023-11-08 14:30:38")}, {"H", n("3")}, {"I", n("9")}, {"J", s("女装")},
        {"K", s("杯杯")}, {"L", s("杯店")}, {"M", s("t4")}, {"N", s(link + "4004")}};
    EXPECT_EQ(sheet.rows.at(5), shape4);
    EXPECT_EQ(sheet.rows.size(), 5u);

    // Each record copied as a one-element array of the cleaned record.
    const auto copied = ordered_json::parse(read_file(copy("4004.txt")));
    ASSERT_TRUE(copied.is_array());
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0]["goods"]["goods_name"], "水杯");
    EXPECT_EQ(ordered_json::parse(read_file(copy("3003.txt")))[0]["商品标题"], "");
    EXPECT_TRUE(fs::exists(copy("1001.txt")));
    EXPECT_TRUE(fs::exists(copy("1002.txt")));
}

TEST_F(ExportBatch, UnreadableFilesAreCountedAndReported) {
    add("a.txt", kShape1);
    add("b.txt", " \n ");
    add("c.txt", std::string("{\"goods\": {\"goods_name\": \"\xB0\xA1\"}}"));   // GB2312, not UTF-8
    add("d.txt", "[" + std::string(kShape4) + "]");
    add("e.txt", "{\"goods\": ");
    add("f.txt", R"({"store": {"initDataObj": {"oakData": null}}})");
    const auto done = run();
    EXPECT_EQ(done.total, 6u);
    EXPECT_EQ(done.failed, 5u);
    ASSERT_EQ(done.fail_files.size(), 5u);
    EXPECT_EQ(done.fail_files[0], "b.txt：TXT文件为空...");
    // The lines are in Chinese, the reader's English left out.
    EXPECT_EQ(done.fail_files[1], "c.txt：文件不是UTF-8编码...");
    EXPECT_EQ(done.fail_files[2], "d.txt：记录不是对象（array）...");
    EXPECT_EQ(done.fail_files[3], "e.txt：JSON解析失败：内容在第1行第10列提前结束...");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], 1);
    EXPECT_EQ(read_xlsx(workbook()).rows.size(), 2u);
    EXPECT_FALSE(fs::exists(copy("4004.txt")));   // a failed file leaves no copy

    const std::string text = eb::result_text(done, rows.size());
    EXPECT_TRUE(text.starts_with("📋 批量处理结果\n✅ 成功处理TXT文件：1个\n❌ 失败TXT文件：5个\n📊 汇总Excel保存路径：\n" +
                                 path_text(workbook()) + "\n📦 提取商品总数：1条\n\n❌ 失败详情：\nb.txt：TXT文件为空...\n"))
        << text;
    EXPECT_FALSE(text.ends_with("\n"));
}

// 85 failed files name the first 20, then "……" and the count; the
// workbook's own failure is always named, last.
TEST(ExportResult, ManyFailuresAreCutAfterTwenty) {
    eb::Message done;
    done.type = eb::Message::Type::complete;
    done.total = 90;
    done.failed = 85;
    for (int i = 1; i <= 85; ++i) done.fail_files.push_back(std::to_string(i) + ".txt：TXT文件为空...");
    done.fail_files.push_back("生成汇总Excel失败：磁盘空间不足...");
    const std::string text = eb::result_text(done, 5);
    const std::string details = text.substr(text.find("❌ 失败详情：\n") + std::string("❌ 失败详情：\n").size());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start <= details.size(); start = end + 1) {
        end = std::min(details.find('\n', start), details.size());
        lines.push_back(details.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 22u) << text;
    EXPECT_EQ(lines[0], "1.txt：TXT文件为空...");
    EXPECT_EQ(lines[19], "20.txt：TXT文件为空...");
    EXPECT_EQ(lines[20], "……共 85 个失败文件，仅列出前 20 个");
    EXPECT_EQ(lines[21], "生成汇总Excel失败：磁盘空间不足...");
    EXPECT_TRUE(text.starts_with("📋 批量处理结果\n✅ 成功处理TXT文件：5个\n❌ 失败TXT文件：85个\n")) << text;

    // Twenty are named without the cut.
    done.failed = 20;
    done.fail_files.erase(done.fail_files.begin() + 20, done.fail_files.end() - 1);
    const std::string twenty = eb::result_text(done, 5);
    EXPECT_EQ(twenty.find("……"), std::string::npos);
    EXPECT_TRUE(twenty.ends_with("\n20.txt：TXT文件为空...\n生成汇总Excel失败：磁盘空间不足...")) << twenty;
}

TEST_F(ExportBatch, BadCellsNeverLoseTheWorkbook) {
    const std::string long_text(40000, 'x');
    ordered_json record = {
        {"goods",
         {{"goods_id", 5005},
          {"goods_name", "=HYPERLINK(\"http://x\")\u0001 _x0041_ <b>&"},
          {"thumb_url", long_text},
          {"side_sales_tip", ""}}},
        {"neighbor_group", {{"neighbor_data", {{"combine_group", {{"group_total", {{"a", 1}, {"b", "二"}}}}}}}}},
        {"review", {{"review_data", {{"review_num", 12345678901234567890ULL}}}}},
        {"mall_entrance", {{"mall_data", {{"mall_name", true}}}}},
    };
    add("x.txt", record.dump());
    const auto done = run();
    ASSERT_EQ(done.failed, 0u);
    ASSERT_FALSE(done.excel_path.empty()) << (done.fail_files.empty() ? "" : done.fail_files.back());

    const auto row = read_xlsx(workbook()).rows.at(2);
    EXPECT_EQ(row.at("C").kind, "s");   // a text, never a formula
    EXPECT_EQ(row.at("C").text, "=HYPERLINK(\"http://x\")\uFFFD _x005F_x0041_ <b>&");
    EXPECT_EQ(row.at("H"), s(R"({"a":1,"b":"二"})"));
    EXPECT_EQ(row.at("I"), s("12345678901234567890"));
    EXPECT_EQ(row.at("L"), (SheetCell{"b", "1"}));
    EXPECT_EQ(row.at("M").text, std::string(32767, 'x'));
}

// Values the record reader keeps give valid cells: a lone surrogate becomes
// U+FFFD, a whole number beyond 64 bits its digits, a number beyond the double
// range its text; the sheet stays well-formed XML (the reader checks).
TEST_F(ExportBatch, ValuesBeyondTheUsualKindsGiveValidCells) {
    add("a.txt", R"({"goods": {"goods_id": 123456789012345678901234567890, "goods_name": "连衣\ud83d裙\udc00",
        "thumb_url": ["\ud800x", 1e400]},
        "price": {"min_group_price": 1e400}, "review": {"review_data": {"review_num": -98765432109876543210}},
        "neighbor_group": {"neighbor_data": {"combine_group": {"group_total": 2E+999}}}})");
    add("b.txt", R"({"goods": {"goods_id": 7, "goods_name": "b"},
        "price": {"min_group_price": 123456789012345678901234567890}})");
    const auto done = run();
    ASSERT_EQ(done.failed, 0u) << done.fail_files.front();
    ASSERT_FALSE(done.excel_path.empty());

    const ReadSheet sheet = read_xlsx(workbook());
    const auto& a = sheet.rows.at(2);
    EXPECT_EQ(a.at("B"), s("123456789012345678901234567890"));
    EXPECT_EQ(a.at("C"), s("连衣\uFFFD裙\uFFFD"));
    EXPECT_EQ(a.at("F"), s("1e400"));
    EXPECT_EQ(a.at("H"), s("2E+999"));
    EXPECT_EQ(a.at("I"), s("-98765432109876543210"));
    EXPECT_EQ(a.at("N"), s("https://m.example.com/goods.html?goods_id=123456789012345678901234567890"));
    EXPECT_EQ(a.at("M").kind, "s");
    EXPECT_EQ(a.at("M").text.find("bytes"), std::string::npos) << a.at("M").text;
    // Beyond 64 bits a price is still a price, in yuan.
    EXPECT_EQ(sheet.rows.at(3).at("F").kind, "n");
    EXPECT_DOUBLE_EQ(std::strtod(sheet.rows.at(3).at("F").text.c_str(), nullptr), 1.2345678901234568e+27);
    // The copy keeps the number exactly.
    EXPECT_NE(read_file(copy("123456789012345678901234567890.txt")).find("\"goods_id\": 123456789012345678901234567890"),
              std::string::npos);
}

// Characters XML 1.0 has no place for become U+FFFD, one for each, so that
// every part of a workbook reported saved is well-formed (the reader checks
// each part strictly) and no text after them is lost; whole numbers beyond
// 2^53 are written as their digits, judged on the number itself.
TEST_F(ExportBatch, EveryCellIsXmlAndKeepsItsWholeText) {
    struct Case {
        const char* title_json;   // the goods_name as written in the goods file
        std::string cell;
    } cases[] = {
        {R"("a\u0000b")", "a\uFFFDb"},
        {R"("x\uFFFEy\uFFFFz")", "x\uFFFDy\uFFFDz"},
        {R"("\u0001\u0008\u000b\u000c\u001f")", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Kept; the writer stores a carriage return as its escape, which
        // reads back as the character.
        {R"("tab\tlf\ncr\r")", "tab\tlf\ncr_x000D_"},
        {R"("\ufffd\ufdd0\u007f\u0085 \ud83d\ude00")", "\uFFFD\uFDD0\x7F\xC2\x85 \U0001F600"},
        {R"("\ud83d!")", "\uFFFD!"},
    };
    int id = 100;
    for (const auto& c : cases) {
        const std::string number = std::to_string(id++);
        add("t" + number + ".txt", R"({"goods": {"goods_id": )" + number + R"(, "goods_name": )" + c.title_json + "}}");
    }
    add("u.txt", R"({"goods": {"goods_id": 200, "goods_name": "n", "thumb_url": ["\ud800x", "\uffff", 1]},
        "review": {"review_data": {"review_num": 9007199254740993}},
        "neighbor_group": {"neighbor_data": {"combine_group": {"group_total": -9007199254740993}}}})");
    add("v.txt", R"({"goods": {"goods_id": 201, "goods_name": "n"},
        "review": {"review_data": {"review_num": 9007199254740992}},
        "neighbor_group": {"neighbor_data": {"combine_group": {"group_total": -9007199254740992}}}})");
    const auto done = run();
    ASSERT_EQ(done.failed, 0u) << done.fail_files.front();
    ASSERT_FALSE(done.excel_path.empty()) << (done.fail_files.empty() ? "" : done.fail_files.back());

    const ReadSheet sheet = read_xlsx(workbook());
    std::map<std::string, std::map<std::string, SheetCell>> by_id;
    for (const auto& [number, row] : sheet.rows)
        if (number > 1) by_id[row.at("B").text] = row;
    id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title_json);
        const SheetCell cell = by_id.at(std::to_string(id++)).at("C");
        EXPECT_EQ(cell.kind, "s");
        EXPECT_EQ(cell.text, c.cell);
    }
    const auto& u = by_id.at("200");
    EXPECT_EQ(u.at("M"), s("[\"\uFFFDx\",\"\uFFFD\",1]"));
    EXPECT_EQ(u.at("I"), s("9007199254740993"));
    EXPECT_EQ(u.at("H"), s("-9007199254740993"));
    const auto& v = by_id.at("201");
    EXPECT_EQ(v.at("I").kind, "n");
    EXPECT_EQ(std::strtod(v.at("I").text.c_str(), nullptr), 9007199254740992.0);
    EXPECT_EQ(v.at("H").kind, "n");
    EXPECT_EQ(std::strtod(v.at("H").text.c_str(), nullptr), -9007199254740992.0);
}

// Several goods files of one goods id: the copy holds the first in name
// order, however the reader threads finish. The first file is made slow to
// read (a wide record) so that a later one is done well before it.
TEST_F(ExportBatch, SharedCopyHoldsTheFirstFileInNameOrder) {
    std::string wide = R"({"goods": {"goods_id": 42, "goods_name": "first"}, "pad": {)";
    for (int i = 0; i < 10000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"" + std::string(30, 'p') + "\"";
    add("a.txt", wide + "}}");
    for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt", "i.txt"})
        add(name, std::string(R"({"goods": {"goods_id": 42, "goods_name": ")") + name + "\"}}");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove(copy("42.txt"));
        const auto done = run();
        ASSERT_EQ(done.failed, 0u);
        const auto copied = json_text::parse_record(read_file(copy("42.txt")));
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ((*copied)[0]["goods"]["goods_name"], "first");
    }
    // A whole copy there before the batch is still left alone.
    write_file(copy("42.txt"), R"([{"keep": 1}])");
    ASSERT_EQ(run().failed, 0u);
    EXPECT_EQ(read_file(copy("42.txt")), R"([{"keep": 1}])");
}

// The copies go without a flush, as their sources make them again: a copy
// that a power cut left empty, cut short or zero-filled is made again by the
// next batch, a whole one is left alone, and a temporary file a killed batch
// left in the copy folder is removed. Groups of copies are placed in file
// order whatever their count.
TEST_F(ExportBatch, ATornCopyIsMadeAgainAndAWholeOneLeftAlone) {
    constexpr int kFiles = 2 * static_cast<int>(eb::kCopyGroup) + 2;
    const auto record = [](int id) { return R"({"goods": {"goods_id": )" + std::to_string(id) + R"(, "goods_name": "杯"}})"; };
    for (int i = 0; i < kFiles; ++i) add("g" + std::to_string(1000 + i) + ".txt", record(5000 + i));
    const std::string whole = R"([{"kept": true}])";
    const struct {
        const char* name;
        std::string content;
        bool made_again;
    } cases[] = {
        {"5001.txt", "", true},
        {"5002.txt", std::string(300, '\0'), true},
        {"5003.txt", "[\n    {\n        \"goods\": {", true},
        {"5004.txt", whole + std::string(64, '\0'), true},
        {"5005.txt", whole, false},
    };
    for (const auto& c : cases) write_file(copy(c.name), c.content);
    write_file(copy("5000.txt.tmp123-4"), std::string(20000, 'x'));
    {
        std::lock_guard lock(flushes::mu);
        flushes::seen.clear();
    }
    const auto done = run();
    ASSERT_EQ(done.failed, 0u);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kFiles));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = read_file(copy(c.name));
        if (!c.made_again) {
            EXPECT_EQ(text, c.content);
            continue;
        }
        const auto copied = json_text::parse_record(text);
        ASSERT_TRUE(copied.has_value()) << text;
        EXPECT_EQ((*copied)[0]["goods"]["goods_id"], std::stoi(std::string(c.name)));
    }
    EXPECT_FALSE(fs::exists(copy("5000.txt.tmp123-4")));
    std::size_t in_folder = 0;
    for (const auto& e : fs::directory_iterator(context.copy_folder)) {
        ++in_folder;
        EXPECT_EQ(e.path().extension(), ".txt") << e.path();
    }
    EXPECT_EQ(in_folder, static_cast<std::size_t>(kFiles));
    // The new copies cost no flush; a torn one replaced is flushed with its
    // folder, as any replaced file.
    std::lock_guard lock(flushes::mu);
    const auto copy_flushes = std::count_if(flushes::seen.begin(), flushes::seen.end(), [&](const std::string& f) {
        return f.starts_with("data 5") || f == "folder " + path_text(context.copy_folder);
    });
    EXPECT_EQ(copy_flushes, 2 * 4);
}

// The workbook is on the disk, its data and then its name in the folder,
// before the batch says it was saved.
TEST_F(ExportBatch, TheWorkbookIsOnTheDiskBeforeItIsNamedSaved) {
    add("a.txt", kShape1);
    add("b.txt", kShape4);
    write_file(workbook(), "an older workbook");
    {
        std::lock_guard lock(flushes::mu);
        flushes::seen.clear();
    }
    eb::ProgressQueue queue;
    bool named_at_folder_flush = true;
    atomic_file_testing::on_folder_flush([&](const fs::path& folder) {
        if (folder != in) return;
        for (const auto& m : queue.take_all()) named_at_folder_flush &= m.type != eb::Message::Type::complete;
        EXPECT_EQ(read_xlsx(workbook()).rows.size(), 3u);   // the new workbook, whole
    });
    eb::process_thread(*eb::list_goods_files(in), in, context, queue, rows);
    atomic_file_testing::on_folder_flush({});
    const auto messages = queue.take_all();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().excel_path, path_text(workbook()));
    EXPECT_TRUE(named_at_folder_flush);

    std::lock_guard lock(flushes::mu);
    const auto at = [&](const std::string& prefix) {
        return std::find_if(flushes::seen.begin(), flushes::seen.end(),
                            [&](const std::string& f) { return f.starts_with(prefix); });
    };
    const auto data = at("data ." + std::string(eb::kWorkbookName));
    const auto folder = at("folder " + path_text(in));
    ASSERT_NE(data, flushes::seen.end()) << "the workbook's data was never flushed";
    ASSERT_NE(folder, flushes::seen.end()) << "the workbook's folder was never flushed";
    EXPECT_LT(data, folder);
}

TEST_F(ExportBatch, CopyNamesComeFromDigitsOnly) {
    add("evil.txt", R"({"goods": {"goods_id": "../../escape"}})");
    add("noid.txt", R"({"goods": {"goods_name": "无编号"}})");
    add("spaced.txt", R"({"goods": {"goods_id": " 12"}})");
    add("007.txt", R"({"goods": {"goods_id": "0042"}})");
    write_file(copy("9.txt"), R"(["keep"])");
    add("nine.txt", R"({"goods": {"goods_id": 9}})");
    const auto done = run();
    ASSERT_EQ(done.failed, 0u);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(context.copy_folder)) names.push_back(path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0042.txt", "9.txt", "evil.txt", "noid.txt", "spaced.txt"}));
    EXPECT_EQ(read_file(copy("9.txt")), R"(["keep"])");   // an existing whole copy is left alone
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_FALSE(fs::exists(dir.path() / "program" / "escape"));
    EXPECT_EQ(ordered_json::parse(read_file(copy("evil.txt")))[0]["goods"]["goods_id"], "../../escape");
}

TEST_F(ExportBatch, WorkbookThatCannotBeWritten) {
    add("a.txt", kShape1);
    add("b.txt", "");
    fs::create_directories(workbook() / "in the way");
    const auto done = run();
    EXPECT_TRUE(done.excel_path.empty());
    EXPECT_EQ(done.failed, 1u);
    ASSERT_EQ(done.fail_files.size(), 2u);
    EXPECT_TRUE(done.fail_files[1].starts_with("生成汇总Excel失败：")) << done.fail_files[1];
    EXPECT_TRUE(done.fail_files[1].ends_with("..."));
    const std::string text = eb::result_text(done, rows.size());
    EXPECT_NE(text.find("✅ 成功处理TXT文件：1个\n❌ 失败TXT文件：1个\n⚠️  提取到商品数据，但生成Excel失败\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(done.fail_files[1]));
    // Nothing half-written is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(in)) ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST_F(ExportBatch, NoRowsNoWorkbook) {
    add("a.txt", "[]");
    const auto done = run();
    EXPECT_FALSE(fs::exists(workbook()));
    EXPECT_NE(eb::result_text(done, 0).find("⚠️  未提取到任何商品数据\n\n❌ 失败详情：\na.txt："), std::string::npos);
}

}  // namespace
