// Picture bombs against each decoding path: time, peak memory and temporary
// files of one decode, and whether ordinary pictures decoded beside it still
// decode. Every measurement runs in a child process of its own with a time
// limit, so one that exhausts the machine's limits cannot spoil the others.
//
// images_bench [seconds allowed per measurement, 60 by default]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Magick++.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/images.h"
#include "picture_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace pf = picture_fixtures;

struct Picture {
    const char* what;
    std::function<std::string()> make;
};

struct Path {
    const char* what;
    std::function<bool(const std::string&)> decode;
};

// Peak bytes of the image library's temporary files while `running` holds.
void watch_temporary_files(const fs::path& dir, const std::atomic<bool>& running, std::atomic<std::uint64_t>& peak) {
    while (running) {
        std::uint64_t total = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
        if (total > peak) peak = total;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void measure_in_child(const Picture& picture, const Path& path, unsigned seconds_allowed, const fs::path& temp) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds_allowed);
        setenv("MAGICK_TEMPORARY_PATH", temp.c_str(), 1);
        Magick::InitializeMagick(nullptr);
        const std::string bytes = picture.make();
        const std::string ordinary = pf::two_colour("JPEG");
        images::decode_resized(ordinary, 120, 120);   // the library set up before the clock starts
        std::atomic<bool> running{true};
        std::atomic<std::uint64_t> temp_peak{0};
        std::thread watcher(watch_temporary_files, temp, std::cref(running), std::ref(temp_peak));
        // Four workers decode ten ordinary pictures each meanwhile.
        std::atomic<int> beside_ok{0};
        std::atomic<int> beside_failed{0};
        std::vector<std::thread> beside;
        for (int i = 0; i < 4; ++i)
            beside.emplace_back([&] {
                for (int n = 0; n < 10; ++n) (images::decode_resized(ordinary, 120, 120) ? beside_ok : beside_failed)++;
            });
        bool decoded = false;
        const pf::Cost cost = pf::measure([&] { decoded = path.decode(bytes); });
        for (auto& t : beside) t.join();
        running = false;
        watcher.join();
        std::printf("| %-34s | %-22s | %8.3f | %8.1f | %8.1f | %-9s | %d of %d |\n", picture.what, path.what,
                    cost.seconds, cost.megabytes, static_cast<double>(temp_peak) / (1 << 20),
                    decoded ? "decoded" : "refused", beside_ok.load(), beside_ok + beside_failed);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        std::printf("| %-34s | %-22s | > %u s or killed (signal %d) |\n", picture.what, path.what, seconds_allowed,
                    WTERMSIG(status));
    std::error_code ec;
    fs::remove_all(temp, ec);
    fs::create_directories(temp, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds_allowed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    const fs::path temp = fs::temp_directory_path() / ("images_bench_" + std::to_string(getpid()));
    fs::create_directories(temp);

    const auto ordinary = [](const char* magick) {
        return [magick] {
            Magick::Image image(Magick::Geometry(800, 800), Magick::Color("red"));
            image.addNoise(Magick::GaussianNoise);
            return pf::encode(image, magick);
        };
    };
    const Picture pictures[] = {
        {"ordinary 800 x 800 JPEG", ordinary("JPEG")},
        {"ordinary 800 x 800 PNG", ordinary("PNG")},
        {"11000 x 11000 PNG", [] { return pf::png_bomb(11000, 11000); }},
        {"16000 x 16000 PNG", [] { return pf::png_bomb(16000, 16000); }},
        {"JPEG header claiming 65500 x 65500", [] { return pf::jpeg_claiming(65500, 65500); }},
        {"GIF of 100,000 1 x 1 frames", [] { return pf::gif_of_frames(100'000); }},
        {"WebP of 10,000 1 x 1 frames", [] { return pf::webp_of_frames(10'000); }},
    };
    const Path paths[] = {
        {"catalogue card (120)", [](const std::string& b) { return images::decode_resized(b, 120, 120).has_value(); }},
        {"goods card (120)", [](const std::string& b) {
             const auto full = images::decode(b);
             return full && !images::resize_lanczos(*full, 120, 120).isNull();
         }},
        {"listing picture", [](const std::string& b) {
             Magick::Image image;
             return images::read_magick(image, b).has_value();
         }},
    };
    std::printf("| picture | path | seconds | peak MB | temp MB | result | ordinary beside it |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Picture& picture : pictures)
        for (const Path& path : paths) measure_in_child(picture, path, seconds_allowed, temp);
    std::error_code ec;
    fs::remove_all(temp, ec);
    return 0;
}
