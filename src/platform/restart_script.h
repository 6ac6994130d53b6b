#pragma once
// The restart after an update: a small script in the program folder waits for
// the running program to end, copies the unpacked package over the program
// folder, starts the new program and deletes itself. Linux writes
// "restart.sh"; Windows "restart.vbs" (GBK, CR LF) for the Windows Script Host.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace platform {

struct RestartPlan {
    std::filesystem::path source;    // the unpacked package
    std::filesystem::path target;    // the program folder
    std::filesystem::path program;   // the program to start
    std::filesystem::path workdir;   // the new program's working folder
    long pid = 0;                    // the process to wait for
};

// The script's file name on this platform, in the program folder.
std::filesystem::path restart_script_path(const std::filesystem::path& target);

// The Windows script's six lines as UTF-8, each ending in CR LF.
std::string vbs_restart_text(const RestartPlan& plan, const std::filesystem::path& script);
// The same in GBK, as the Script Host reads it; fails when a path has no GBK form.
std::optional<std::string> vbs_restart_bytes(const RestartPlan& plan, const std::filesystem::path& script);
// The Linux script: each file of the unpacked package (listed now) is copied
// beside its target under a temporary name and renamed into place; a failure
// leaves a line naming the file and the error in the log beside the program,
// and a script that waits in vain for the old process removes itself.
std::filesystem::path restart_log_path(const std::filesystem::path& target);
Result<std::string> sh_restart_text(const RestartPlan& plan, const std::filesystem::path& script);

// Writes this platform's script into the program folder, replacing an earlier one.
Result<std::filesystem::path> write_restart_script(const RestartPlan& plan);
// Starts the script detached from this process; it outlives the program.
Status start_restart_script(const std::filesystem::path& script);

// This process's id and the file name of the running program.
long current_process_id();
std::string running_program_name();

}  // namespace platform
