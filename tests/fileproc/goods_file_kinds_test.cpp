// What a folder of goods files may hold besides goods files: pipes, folders
// and files far larger than any record. Each is one failure, at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/charsets.h"
#include "common/file_bytes.h"
#include "fileproc/batch_submit.h"
#include "fileproc/export_batch.h"
#include "platform/program_folder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kGoods = R"({"goods": {"goods_id": 4004, "goods_name": "水杯"}})";

void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }

// A sparse file of the given size: no disk space, no time to write.
void make_sized(const fs::path& p, std::uintmax_t size) {
    write_file(p, "{");
    fs::resize_file(p, size);
}

// Runs the reading on a thread; a reader stuck in a pipe's open is let go
// by opening the pipe's other end, and the case fails.
template <class F>
auto within_seconds(F read, const fs::path& fifo) {
    auto pending = std::async(std::launch::async, std::move(read));
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the reader waits in the pipe";
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        pending.wait();
        ::close(fd);
    }
    return pending.get();
}

TEST(GoodsFileKinds, OnlyRegularFilesUpToTheLimitAreRead) {
    TempDir dir;
    write_file(dir / "a.txt", kGoods);
    write_file(dir / "empty.txt", "");
    make_fifo(dir / "pipe.txt");
    fs::create_directories(dir / "folder.txt");
    make_sized(dir / "big.txt", 101);
    const struct {
        const char* name;
        std::optional<std::string> bytes;
        std::string error;
    } cases[] = {
        {"a.txt", kGoods, ""},
        {"empty.txt", "", ""},
        {"pipe.txt", std::nullopt, "不是普通文件"},
        {"folder.txt", std::nullopt, "不是普通文件"},
        {"big.txt", std::nullopt, "文件过大（超过 100 字节）"},
        {"missing.txt", std::nullopt, "文件或文件夹不存在（No such file or directory）"},
    };
    for (const auto& c : cases) {
        const auto read = within_seconds([&] { return file_bytes::read_regular(dir / c.name, 100); }, dir / "pipe.txt");
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        EXPECT_EQ(read.at_open, !c.bytes) << c.name;
    }
    // A file that tells no size (as /proc's do) is read to its end, up to the limit.
    const auto status = file_bytes::read_regular("/proc/self/status");
    ASSERT_TRUE(status.bytes) << status.error;
    EXPECT_NE(status.bytes->find("Pid:"), std::string::npos);
    EXPECT_EQ(file_bytes::read_regular("/proc/self/status", 10).error, "文件过大（超过 10 字节）");
}

TEST(GoodsFileKinds, APipeAmongGoodsFilesIsOneFailureOfTheWorkbook) {
    TempDir dir;
    platform::set_program_folder_for_tests(dir.path() / "program");
    const fs::path in = dir.path() / "goods";
    fs::create_directories(in);
    write_file(in / "4004.txt", kGoods);
    make_fifo(in / "800500000009.txt");
    export_batch::Context context;
    context.tree = ordered_json::object();
    context.copy_folder = *export_batch::default_path();
    const auto done = within_seconds(
        [&] {
            std::vector<export_workbook::Row> rows;
            export_batch::ProgressQueue queue;
            export_batch::process_thread(*export_batch::list_goods_files(in), in, context, queue, rows);
            return queue.take_all().back();
        },
        in / "800500000009.txt");
    EXPECT_EQ(done.type, export_batch::Message::Type::complete);
    EXPECT_EQ(done.total, 2u);
    EXPECT_EQ(done.failed, 1u);
    ASSERT_EQ(done.fail_files.size(), 1u);
    EXPECT_EQ(done.fail_files[0], "800500000009.txt：无法打开文件：不是普通文件...");
    platform::set_program_folder_for_tests({});
}

TEST(GoodsFileKinds, BatchSubmissionRefusesWhatIsFarBeyondAnyRecord) {
    TempDir dir;
    const BatchTexts texts{"读取文件失败：{error}", "w"};
    make_sized(dir / "huge.txt", kMaxGoodsFileBytes + 1);
    make_fifo(dir / "pipe.txt");
    const auto start = std::chrono::steady_clock::now();
    const auto huge = read_single_txt(dir / "huge.txt", texts);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "读取文件失败：文件过大（超过 " + std::to_string(kMaxGoodsFileBytes) + " 字节）");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const auto pipe = within_seconds([&] { return read_single_txt(dir / "pipe.txt", texts); }, dir / "pipe.txt");
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error(), "读取文件失败：不是普通文件");
}

// The GB2312 pairs the decoder looks up read as the system's converter reads
// them one by one.
TEST(GoodsFileKinds, Gb2312PairsAsTheConverterHasThem) {
    for (unsigned lead = 0xA1; lead <= 0xF7; ++lead)
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string one = charsets::decode_gb2312_dropping(pair);
            const auto strict = decode_gb2312_strict(pair);
            if (one.empty()) {
                EXPECT_FALSE(strict) << lead << " " << trail;
                EXPECT_EQ(decode_gb2312_replacing(pair), "\xEF\xBF\xBD\xEF\xBF\xBD");
            } else {
                EXPECT_EQ(strict, one) << lead << " " << trail;
            }
        }
}

}  // namespace
