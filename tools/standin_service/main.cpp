// The stand-in service as a program, for the demo run:
//   standin_service [--port N] [--write-settings FILE]
// --port: default 8765; 0 picks a free port. --write-settings: writes the
// program's settings file pointing at this service, with the values it expects.
// The first line of output is "listening on 127.0.0.1:<port>"; then one line
// per request. SIGINT or SIGTERM stops it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "standin_service.h"

int main(int argc, char** argv) {
    int port = 8765;
    std::string settings_file;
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
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--write-settings FILE]\n", argv[0]);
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
    standin::StandinOptions options;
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
