#pragma once
// Files are written whole or not at all: a temporary file beside the target
// is written and flushed to the disk, then renamed or linked into place.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.h"

// Replaces the target (or creates it).
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Creates the target only when no file of that name exists; an existing file is
// left untouched. Yields true when it wrote the file, false when one was there.
Result<bool> create_file_exclusively(const std::filesystem::path& target, std::string_view bytes);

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
    friend Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view bytes);
    friend Status flush_staged(const std::vector<StagedFile*>& files);
    friend Result<bool> place_staged(StagedFile& file);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;   // empty for a file that has no name yet
    int fd_ = -1;                  // open until placed (not on Windows)
    bool flushed_ = false;
};

Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view bytes);
// The data of the staged files is on the disk once this succeeds. Only these
// files are flushed, several at a time.
Status flush_staged(const std::vector<StagedFile*>& files);
// Links a staged (and flushed) file in under its target name without
// replacing anything: true placed, false a file of that name was there.
Result<bool> place_staged(StagedFile& file);

// Flushes the folders holding the files, each once: a name placed, linked or
// renamed into a folder survives a power loss only after this.
Status flush_folders(const std::vector<std::filesystem::path>& files);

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
