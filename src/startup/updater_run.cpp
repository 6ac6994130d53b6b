// The update after the offer was accepted, from the download to the start of
// the restart script.
#include <random>

#include "common/diagnostics.h"
#include "common/error_text.h"
#include "common/paths.h"
#include "platform/restart_script.h"
#include "startup/updater.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

// Builds a fresh folder under the system temp directory, named with a random number below 10^12,
// and tries up to 100 names before giving up.
Result<fs::path> make_temp_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return Result<fs::path>::fail("无法找到临时文件夹: " + file_error_text(ec));
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = base / ("catalogdesk-update-" + std::to_string(rng() % 1000000000000ULL));
        // create_directory returns false with ec clear when the name already exists, so the loop
        // tries another number; any other failure sets ec and ends the loop.
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) break;
    }
    // After 100 taken names ec is clear, so the message has no error detail.
    return Result<fs::path>::fail("无法创建临时文件夹" + (ec ? ": " + file_error_text(ec) : std::string()));
}

// The detached signature beside the package, checked against the key.
Status check_signature(const std::string& address, const fs::path& package, const UpdateJob& job) {
    // Fetches the signature from the package address plus ".sig", with the job's headers,
    // 30-second time-outs and a body of at most 64 KiB; redirects are followed only when
    // stays_on_site accepts the update URL.
    http::Request request;
    request.url = address + ".sig";
    request.headers = job.headers;
    request.redirect_allowed = stays_on_site(job.update_url);
    request.connect_timeout = 30;
    request.read_timeout = 30;
    request.max_body = 64 * 1024;
    const http::Response reply = http::perform(request);
    // A transport failure or a bad status fails here, before verify_package checks the body
    // against the job's public key.
    if (!reply.ok() || !reply_status_ok(reply.status)) return Status::fail("无法下载更新包签名: " + transport_error_text(reply));
    return verify_package(package, reply.body, job.public_key);
}

// Steps after the download; any failure ends the update with its text.
Status unpack_copy_and_restart(const UpdateJob& job, const fs::path& temp, const Progress& progress) {
    // Progress runs 30 after the download, 30 to 60 while unpacking, 60 to 90 while replacing
    // files, then 90 and 100 around the restart script.
    progress.set(30);
    progress.say("下载完成，正在解压...");
    print_line("下载成功，正在解压...");

    const fs::path extracted = temp / "extracted";
    std::error_code ec;
    fs::create_directories(extracted, ec);
    if (ec) return Status::fail("无法创建文件夹 " + path_text(extracted) + ": " + file_error_text(ec));
    // unpack_package reads the update.zip that run_update downloaded into the same temp folder.
    if (auto st = unpack_package(temp / "update.zip", extracted, progress); !st) return st;

    progress.set(60);
    progress.say("解压完成，正在替换文件...");
    print_line("正在替换文件...");
    if (auto st = _replace_files(extracted, job.exe_root, job.program_name, progress); !st) return st;

    progress.set(90);
    progress.say("更新完成，正在重启...");
    // The plan gives write_restart_script the extracted folder, the install folder, the program
    // chosen by program_to_start, the working folder and the job's pid.
    platform::RestartPlan plan;
    plan.source = extracted;
    plan.target = job.exe_root;
    plan.program = program_to_start(extracted, job.exe_root, job.program_name);
    plan.workdir = job.workdir;
    plan.pid = job.pid;
    const auto script = platform::write_restart_script(plan);
    if (!script) return Status::fail(script.error());

    progress.set(100);
    progress.say("重启中，请稍候...");
    // Success here is what lets run_update report Restarting.
    return platform::start_restart_script(*script);
}

}  // namespace

// The steps run in order: temp folder, a source check when there is no key, download, a signature
// check when there is one, then unpack, copy and restart. A failed download gives DownloadFailed
// with empty text; every other failure gives Failed with its message, which is also printed.
UpdateOutcome run_update(const UpdateJob& job, const Progress& progress) {
    const auto temp = make_temp_folder();
    const std::string address = package_url(job.update_url, job.title, job.version);
    if (!temp) {
        print_line("更新失败: " + temp.error());
        return {UpdateOutcome::Failed, temp.error()};
    }
    print_line("开始从 " + address + " 下载更新包...");

    // Downloaded code runs only when it is known to come from the publisher.
    if (job.public_key.empty()) {
        // Without a public key, the package address must pass check_package_source against the
        // update URL before anything is downloaded; with a key, the signature check after the
        // download takes its place.
        if (auto st = check_package_source(job.update_url, address); !st) {
            print_line("更新失败: " + st.error());
            return {UpdateOutcome::Failed, st.error()};
        }
    }
    if (!_download_file(address, *temp / "update.zip", job.headers, progress)) return {UpdateOutcome::DownloadFailed, {}};
    if (!job.public_key.empty()) {
        if (auto st = check_signature(address, *temp / "update.zip", job); !st) {
            print_line("更新失败: " + st.error());
            return {UpdateOutcome::Failed, st.error()};
        }
    }

    if (auto st = unpack_copy_and_restart(job, *temp, progress); !st) {
        print_line("更新失败: " + st.error());
        return {UpdateOutcome::Failed, st.error()};
    }
    return {UpdateOutcome::Restarting, {}};
}

}  // namespace updater
