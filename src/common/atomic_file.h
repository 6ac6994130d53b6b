#pragma once
// Files are written whole or not at all: a temporary file beside the target
// is written, then renamed or linked into place. A kill never leaves half a
// file under a target's name.
//
// What each call guarantees after a power cut:
// - write_file_atomically, replace_with_written (the settings files, the
//   restart script, the summary workbook): the data is flushed, then renamed
//   over the target, then the folder is flushed, all before the call
//   returns. A cut before the return leaves the old file or the new one,
//   whole; after it, the new one.
// - stage_file, flush_staged, place_staged: a file staged with
//   Durability::flushed has its data on the disk before it is linked in
//   under its name (flush_staged, or place_staged itself for a file not yet
//   flushed). One staged with Durability::remade_when_torn is linked in as
//   it is and may be missing, empty, cut or zero-filled after a cut.
// - flush_folders: the names placed in the files' folders are on the disk
//   once it succeeds, and so is each folder that make_folders made above
//   them, in its parent (flushed once, with the first files inside).
// Only the program's own files and folders are flushed, each on its own; the
// flushes go to a few shared threads that issue them side by side.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

// Replaces the target (or creates it).
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// For a file that other code wrote and closed beside the target (a library
// that writes its own files): flushes its data, renames it over the target
// and flushes the folder. On failure the written file is left to the caller.
Status replace_with_written(const std::filesystem::path& written, const std::filesystem::path& target);

// Creates the target only when no file of that name exists; an existing file is
// left untouched. Yields true when it wrote the file, false when one was there.
Result<bool> create_file_exclusively(const std::filesystem::path& target, std::string_view bytes);

// How much a staged file is worth keeping through a power cut: flushed
// before it is placed, or placed as it is, for a file that can be made again
// from its source and is replaced when found torn.
enum class Durability { flushed, remade_when_torn };

// create_file_exclusively in three steps, so that a writer of many files
// waits for their flushes together instead of one after another: stage each
// file (its bytes written beside the target, without its name where the file
// system allows), flush them together, then place each. A staged file that
// is never placed leaves nothing behind (but a kill may leave a named one,
// which remove_own_temporaries takes away).
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
    const std::filesystem::path& target() const { return target_; }

private:
    friend Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view bytes,
                                         Durability durability);
    friend std::future<Status> flush_staged_async(const std::vector<StagedFile*>& files);
    friend Result<bool> place_staged(StagedFile& file);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;   // empty for a file that has no name yet
    int fd_ = -1;                  // open until placed (not on Windows)
    bool flushed_ = false;
};

// Writes the bytes beside the target without waiting for the disk.
Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view bytes,
                              Durability durability = Durability::flushed);
// The data of the staged files is on the disk once this succeeds. Only these
// files are flushed, several at a time. The files must stay as they are
// until the future is ready.
std::future<Status> flush_staged_async(const std::vector<StagedFile*>& files);
Status flush_staged(const std::vector<StagedFile*>& files);
// How many staged files a writer may hold at once, at most the wanted
// number: on Linux each holds a file handle until it is placed. Raises this
// process's own soft limit on open files, within its hard limit, as far as
// that needs, and leaves half the handles for the rest of the program.
std::size_t staged_files_to_hold(std::size_t wanted);
// Links a staged file in under its target name without replacing anything:
// true placed, false a file of that name was there. A file still to be
// flushed is flushed first.
Result<bool> place_staged(StagedFile& file);

// Flushes the folders holding the files, each once, and each folder that
// make_folders made above them into its parent: a name placed, linked or
// renamed into a folder survives a power loss only after this.
std::future<Status> flush_folders_async(const std::vector<std::filesystem::path>& files);
Status flush_folders(const std::vector<std::filesystem::path>& files);

// Creates the folder and the missing folders above it; each one it makes is
// remembered until flush_folders has flushed it into its parent. Fails when
// the path cannot be made a folder (why, when given, receives the system's
// error).
Status make_folders(const std::filesystem::path& folder, std::error_code* why = nullptr);

// A temporary file's name as this program makes them beside a target:
// "<target name>.tmp<digits>-<digits>". Where files cannot be staged without
// a name, a kill leaves such files behind.
bool is_own_temporary_name(std::string_view name);
// Removes this program's leftover temporary files directly in the folder
// (its own name pattern only), never one that this process is writing.
// Yields how many went.
std::size_t remove_own_temporaries(const std::filesystem::path& folder);
// The same, the first time this process writes into the folder; the
// leftovers of earlier processes are all there by then.
void remove_own_temporaries_once(const std::filesystem::path& folder);

namespace atomic_file_testing {
// Stages every file under a temporary name, as where unnamed files are not
// available (Windows, some file systems).
void stage_named_only(bool on);
// Called with each folder that flush_folders has flushed.
void on_folder_flush(std::function<void(const std::filesystem::path&)> hook);
}  // namespace atomic_file_testing
