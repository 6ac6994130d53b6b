/*
 * Builds and starts the script that finishes an update once the running program has ended. On
 * Windows, the VBScript text is encoded in GBK. It waits a fixed four seconds, copies the package
 * with robocopy, starts the program and deletes itself. On Linux, the sh script names each package
 * file at build time. It waits for the old process id, puts each file in place, starts the program
 * in a new session and removes itself. Callers write the script with write_restart_script and then
 * launch it with start_restart_script.
 */
#include "platform/restart_script.h"

#include <algorithm>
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

// Gives the path with native separators and each quote doubled, which is how a quote is written
// inside a VBScript string literal. The script lines then wrap each path in doubled quotes so that
// the command sees it quoted.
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
    // Each single quote closes the word, adds an escaped quote and reopens the word. For example,
    // it's becomes 'it'\''s'.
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

fs::path restart_log_path(const fs::path& target) { return target / "update.log"; }

Result<std::string> sh_restart_text(const RestartPlan& plan, const fs::path& script) {
    // The file list is fixed now, from the unpacked package: the script needs
    // no listing of its own, and any name is one quoted word.
    std::vector<fs::path> folders;
    std::vector<fs::path> files;
    std::error_code ec;
    // symlink_status does not follow links. Links and special files are therefore neither folders
    // nor regular files, and they are left out.
    for (fs::recursive_directory_iterator it(plan.source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        const fs::path relative = it->path().lexically_relative(plan.source);
        if (fs::is_directory(st)) folders.push_back(relative);
        else if (fs::is_regular_file(st)) files.push_back(relative);
    }
    // Any listing error stops the build, so no script is ever written from a partial list.
    if (ec) return Result<std::string>::fail("无法列出更新文件 " + path_text(plan.source) + ": " + ec.message());
    // Path comparison goes element by element, so a folder sorts before everything inside it and
    // is created first.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());

    const std::string pid = std::to_string(plan.pid);
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Restart after an update: wait until the old program has ended, put the\n";
    s += "# new files in place, start the new program, remove this script.\n";
    s += "pid=" + pid + "\n";
    s += "script=" + sh_quoted(script) + "\n";
    s += "log=" + sh_quoted(restart_log_path(plan.target)) + "\n";
    s += "note() { printf '%s %s: %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" \"$1\" \"$2\" >> \"$log\"; }\n";
    // Each file goes in under a temporary name and is renamed into place, so
    // that no program file is ever half written.
    s += "put() {\n";
    s += "  tmp=\"$2.update-new\"\n";
    // cp -p keeps the file's mode and times. The temporary file is removed only when the copy or
    // the rename fails.
    s += "  if err=$(cp -p -- \"$1\" \"$tmp\" 2>&1 && mv -f -- \"$tmp\" \"$2\" 2>&1); then :; else\n";
    s += "    rm -f -- \"$tmp\"\n";
    s += "    note \"$2\" \"$err\"\n";
    s += "  fi\n";
    s += "}\n";
    s += "folder() { err=$(mkdir -p -- \"$1\" 2>&1) || note \"$1\" \"$err\"; }\n";
    s += "waited=0\n";
    // kill -0 only tests whether the process exists. A zombie still passes that test, which is why
    // the next line also checks its state in /proc.
    s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
    // A process that has ended but was not yet collected by its parent.
    s += "  case \"$(cat /proc/$pid/stat 2>/dev/null)\" in *\") Z \"*) break ;; esac\n";
    s += "  waited=$((waited + 1))\n";
    // The old program never ended: leave its files alone.
    s += "  if [ \"$waited\" -ge 3000 ]; then\n";
    s += "    note \"$script\" \"旧程序（进程 $pid）未退出，未替换任何文件\"\n";
    s += "    rm -f -- \"$script\"\n";
    s += "    exit 1\n";
    s += "  fi\n";
    s += "  sleep 0.1\n";
    s += "done\n";
    for (const auto& folder : folders) s += "folder " + sh_quoted(plan.target / folder) + "\n";
    for (const auto& file : files) s += "put " + sh_quoted(plan.source / file) + " " + sh_quoted(plan.target / file) + "\n";
    s += "chmod +x " + sh_quoted(plan.program) + " 2>/dev/null\n";
    // The program starts in its working folder, or in the program folder when that cd fails.
    s += "cd " + sh_quoted(plan.workdir) + " || cd " + sh_quoted(plan.target) + "\n";
    // setsid puts the new program in a new session, away from the script. Its streams go to
    // /dev/null.
    s += "setsid " + sh_quoted(plan.program) + " </dev/null >/dev/null 2>&1 &\n";
    s += "rm -f -- \"$script\"\n";
    return s;
}

Result<fs::path> write_restart_script(const RestartPlan& plan) {
    const fs::path script = restart_script_path(plan.target);
#ifdef _WIN32
    const auto bytes = vbs_restart_bytes(plan, script);
    // A path with no GBK form fails here, before anything is written.
    if (!bytes) return Result<fs::path>::fail("路径无法以GBK写入重启脚本");
    const std::string& text = *bytes;
#else
    const auto sh = sh_restart_text(plan, script);
    if (!sh) return Result<fs::path>::fail(sh.error());
    const std::string& text = *sh;
#endif
    // The file is written atomically, so a script that is already running never reads a
    // half-written one.
    if (auto st = write_file_atomically(script, text); !st) return Result<fs::path>::fail(st.error());
    return script;
}

#ifdef _WIN32

Status start_restart_script(const fs::path& script) {
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", script.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports failure as a value of 32 or less. That value is included in the
    // message.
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
    // Descriptors 0 to 2 are reopened on /dev/null in the child, so no pipe of this process stays
    // open in the script.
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
    // posix_spawn returns an error number, which goes into the message.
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
