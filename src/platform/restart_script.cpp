#include "platform/restart_script.h"

#include <iterator>
#include <vector>

#include "common/atomic_file.h"
#include "common/charsets.h"
#include "common/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string doubled_quotes(const fs::path& p) {
    fs::path native = p;
    native.make_preferred();
    std::string out;
    for (const char c : path_text(native)) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

// A text as one single-quoted shell word.
std::string sh_quoted(const fs::path& p) {
    std::string out = "'";
    for (const char c : path_text(p)) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

fs::path restart_script_path(const fs::path& target) {
#ifdef _WIN32
    return target / "restart.vbs";
#else
    return target / "restart.sh";
#endif
}

std::string vbs_restart_text(const RestartPlan& plan, const fs::path& script) {
    const std::string lines[] = {
        "Set ws = CreateObject(\"WScript.Shell\")",
        "Set fso = CreateObject(\"Scripting.FileSystemObject\")",
        "WScript.Sleep 4000",
        "ws.Run \"robocopy \"\"" + doubled_quotes(plan.source) + "\"\" \"\"" + doubled_quotes(plan.target) +
            "\"\" /E /IS /IT /NFL /NDL /NJH\", 0, True",
        "ws.Run \"\"\"" + doubled_quotes(plan.program) + "\"\"\", 1, False",
        "fso.DeleteFile \"" + doubled_quotes(script) + "\", True",
    };
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

std::optional<std::string> vbs_restart_bytes(const RestartPlan& plan, const fs::path& script) {
    return charsets::encode_gbk(vbs_restart_text(plan, script));
}

std::string sh_restart_text(const RestartPlan& plan, const fs::path& script) {
    const std::string pid = std::to_string(plan.pid);
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Restart after an update: wait until the old program has ended, copy the\n";
    s += "# new files over the program folder, start the new program, remove this script.\n";
    s += "pid=" + pid + "\n";
    s += "waited=0\n";
    s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
    // A process that has ended but was not yet collected by its parent.
    s += "  case \"$(cat /proc/$pid/stat 2>/dev/null)\" in *\") Z \"*) break ;; esac\n";
    s += "  waited=$((waited + 1))\n";
    // The old program never ended: leave its files alone.
    s += "  [ \"$waited\" -ge 3000 ] && exit 1\n";
    s += "  sleep 0.1\n";
    s += "done\n";
    s += "cp -R -p -f -- " + sh_quoted(plan.source / ".") + " " + sh_quoted(plan.target) + "/\n";
    s += "chmod +x " + sh_quoted(plan.program) + " 2>/dev/null\n";
    s += "cd " + sh_quoted(plan.workdir) + " || cd " + sh_quoted(plan.target) + "\n";
    s += "setsid " + sh_quoted(plan.program) + " </dev/null >/dev/null 2>&1 &\n";
    s += "rm -f -- " + sh_quoted(script) + "\n";
    return s;
}

Result<fs::path> write_restart_script(const RestartPlan& plan) {
    const fs::path script = restart_script_path(plan.target);
#ifdef _WIN32
    const auto bytes = vbs_restart_bytes(plan, script);
    if (!bytes) return Result<fs::path>::fail("路径无法以GBK写入重启脚本");
    const std::string& text = *bytes;
#else
    const std::string text = sh_restart_text(plan, script);
#endif
    if (auto st = write_file_atomically(script, text); !st) return Result<fs::path>::fail(st.error());
    return script;
}

#ifdef _WIN32

Status start_restart_script(const fs::path& script) {
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", script.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return Status::fail("无法启动重启脚本 (" + std::to_string(rc) + ")");
    return {};
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string running_program_name() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return n ? path_text(fs::path(std::wstring(buf, n)).filename()) : std::string();
}

#else

Status start_restart_script(const fs::path& script) {
    // Its own session, so that it survives the program and the terminal;
    // no standard streams of ours, so no pipe waits on it.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const std::string path = path_text(script);
    char sh[] = "sh";
    std::vector<char> arg(path.begin(), path.end());
    arg.push_back('\0');
    char* argv[] = {sh, arg.data(), nullptr};
    pid_t child = 0;
    const int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Status::fail("无法启动重启脚本: " + std::to_string(rc));
    return {};
}

long current_process_id() { return static_cast<long>(getpid()); }

std::string running_program_name() {
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string() : path_text(exe.filename());
}

#endif

}  // namespace platform
