// The stand-in service as a program, for the demo run:
//   standin_service [--port N] [--write-settings FILE] [--published-version N]
//                   [--package-file NAME=PATH]...
// --port: default 8765; 0 picks a free port. --write-settings: writes the
// program's settings file pointing at this service, with the values it expects.
// --published-version: the version the update site offers (default 3).
// --package-file: one more file of the package, under NAME, read from PATH
// (kept executable when PATH is).
// The first line of output is "listening on 127.0.0.1:<port>"; then one line
// per request. SIGINT or SIGTERM stops it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <pthread.h>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "standin_service.h"

int main(int argc, char** argv) {
    int port = 8765;
    std::string settings_file;
    standin::StandinOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 65535) {
                std::fprintf(stderr, "bad port: %s\n", argv[i]);
                return 2;
            }
            port = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--write-settings") == 0 && i + 1 < argc) {
            settings_file = argv[++i];
        } else if (std::strcmp(argv[i], "--published-version") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 1000000) {
                std::fprintf(stderr, "bad version: %s\n", argv[i]);
                return 2;
            }
            options.published_version = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--package-file") == 0 && i + 1 < argc) {
            const std::string arg = argv[++i];
            const auto eq = arg.find('=');
            std::ifstream in(arg.substr(eq == std::string::npos ? 0 : eq + 1), std::ios::binary);
            if (eq == std::string::npos || eq == 0 || !in) {
                std::fprintf(stderr, "bad package file: %s\n", arg.c_str());
                return 2;
            }
            const std::string path = arg.substr(eq + 1);
            std::error_code ec;
            const auto perms = std::filesystem::status(path, ec).permissions();
            options.package_files.push_back({arg.substr(0, eq),
                                             std::string(std::istreambuf_iterator<char>(in), {}),
                                             (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none});
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--write-settings FILE] [--published-version N] "
                                 "[--package-file NAME=PATH]...\n", argv[0]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Block the stop signals before any thread starts, so that only sigwait
    // below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The demo account has a download history to export: 500 goods over five pages.
    options.sample_history = 500;
    options.history_page_size = 100;
    standin::StandinService service(options);
    const int bound = service.start(port);
    if (bound < 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!settings_file.empty()) {
        const nlohmann::ordered_json settings = service.program_settings();
        if (auto st = write_file_atomically(utf8_path(settings_file), json_text::pretty(settings)); !st) {
            std::fprintf(stderr, "cannot write %s: %s\n", settings_file.c_str(), st.error().c_str());
            return 1;
        }
    }
    std::printf("listening on 127.0.0.1:%d\n", bound);
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
    std::printf("stopped\n");
    return 0;
}
