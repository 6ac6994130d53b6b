// Picture bombs against each decoding path: time, peak memory and temporary
// files of one decode, and whether ordinary pictures decoded beside it still
// decode; then four ordinary pictures queued on the picture workers behind
// eight hostile ones. Every measurement runs in a child process of its own
// with a time limit, so one that exhausts the machine's limits cannot spoil
// the others.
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
#include "common/workers.h"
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

// A raw profile in a text chunk: its length is declared in the text.
std::string raw_profile(std::uint64_t declared) {
    return pf::text_chunk("Raw profile type exif", "\nexif\n" + std::to_string(declared) + "\n4578696600\n");
}

std::string ordinary_picture(const char* magick) {
    Magick::Image image(Magick::Geometry(800, 800), Magick::Color("red"));
    image.addNoise(Magick::GaussianNoise);
    return pf::encode(image, magick);
}

// Eight hostile pictures queued on the picture workers, then four ordinary
// ones, as a page of cards queues them: how long until the ordinary ones show.
void measure_beside_hostile(const std::vector<std::function<std::string()>>& hostile, unsigned seconds_allowed) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds_allowed);
        Magick::InitializeMagick(nullptr);
        std::vector<std::string> bad;
        for (const auto& make : hostile) bad.push_back(make());
        std::vector<std::string> ordinary;
        for (const char* magick : {"PNG", "JPEG", "GIF", "WEBP"}) ordinary.push_back(ordinary_picture(magick));
        images::decode_resized(ordinary[1], 120, 120);   // the library set up before the clock starts
        std::atomic<int> shown{0};
        const pf::Cost cost = pf::measure([&] {
            for (const std::string& bytes : bad) workers::run_pooled([&bytes] { (void)images::decode_resized(bytes, 120, 120); });
            for (const std::string& bytes : ordinary)
                workers::run_pooled([&bytes, &shown] {
                    if (images::decode_resized(bytes, 120, 120)) ++shown;
                });
            while (shown < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        std::printf("| four ordinary pictures behind eight hostile ones | picture workers | %8.3f | %8.1f | | shown | 4 of 4 |\n",
                    cost.seconds, cost.megabytes);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        std::printf("| four ordinary pictures behind eight hostile ones | picture workers | > %u s or killed (signal %d) |\n",
                    seconds_allowed, WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds_allowed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    const fs::path temp = fs::temp_directory_path() / ("images_bench_" + std::to_string(getpid()));
    fs::create_directories(temp);

    const auto ordinary = [](const char* magick) { return [magick] { return ordinary_picture(magick); }; };
    // Texts and scans as a hostile server sends them.
    const auto text_bomb = [] { return pf::png_with_chunk("tEXt", raw_profile(2'000'000'000)); };
    const auto ztxt_bomb = [] { return pf::png_with_chunk("zTXt", pf::ztxt_chunk("Comment", 1u << 30)); };
    const auto scan_bomb = [] { return pf::progressive_jpeg(4992, 4992, 1000); };
    const auto frame_bomb = [] { return pf::webp_of_frames(99, 4999, 5000); };
    const Picture pictures[] = {
        {"ordinary 800 x 800 JPEG", ordinary("JPEG")},
        {"ordinary 800 x 800 PNG", ordinary("PNG")},
        {"ordinary 800 x 800 WebP", ordinary("WEBP")},
        {"ordinary progressive 4992 x 4992 JPEG", [] { return pf::progressive_jpeg(4992, 4992); }},
        {"ordinary WebP of 10 frames of 800 x 800", [] { return pf::webp_of_frames(10, 800, 800); }},
        {"PNG text declaring 2,000,000,000 B", text_bomb},
        {"PNG text declaring 4,294,967,295 B", [] { return pf::png_with_chunk("tEXt", raw_profile(4'294'967'295)); }},
        {"PNG of eight such texts", [] { return pf::png_with_chunk("tEXt", raw_profile(2'000'000'000), 8); }},
        {"PNG zTXt of 1 MB inflating to 1 GB", ztxt_bomb},
        {"16 MB PNG of 250 zTXt to 64 MB each", [] { return pf::png_with_chunk("zTXt", pf::ztxt_chunk("Comment", 64u << 20), 250); }},
        {"progressive 4992 x 4992 JPEG, 1,000 scans more", scan_bomb},
        {"WebP of 99 frames of 4999 x 5000", frame_bomb},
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
    measure_beside_hostile({text_bomb, text_bomb, ztxt_bomb, ztxt_bomb, scan_bomb, scan_bomb, frame_bomb, frame_bomb},
                           seconds_allowed);
    std::error_code ec;
    fs::remove_all(temp, ec);
    return 0;
}
