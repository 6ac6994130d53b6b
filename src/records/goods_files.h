#pragma once
// Goods files and the download folder they are filed in: "download" in the
// program folder, with the default subfolder "默认" and category folders
// "download"/first/second/third named from the category tree file
// "pdd_category.json" in the working directory.
//
// What a goods file guarantees after a power cut: its data is on the disk
// before its name, and its name, its folder and every folder made for it
// (into its parent) are on the disk before a writer stores the row that
// records it or counts it (the download list, the history export, the link
// runs). So a goods recorded as filed has its whole file; one whose row the
// cut took is done again and finds its file whole, or torn and replaced.
// The workbook's copies (Durability::remade_when_torn) are written without a
// flush: a copy the cut took or tore is made again by the next batch over
// its source. The flushes themselves are those of common/atomic_file.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "common/result.h"

namespace goods_files {

// "<goods id>.txt". Ids reach file names only as parsed whole numbers.
std::string goods_file_name(std::int64_t goods_id);

// Writes the value as folder/"<goods id>.txt" (indent of four, non-ASCII as it
// is, the platform's line end) unless a whole goods file of that name exists.
// The file is written beside its name, flushed to the disk and linked into
// place without replacing anything, so no reader sees half a file and two
// writers of one id never share a file. A file there that the record reader
// cannot read (empty, cut short or zero-tailed by a power loss) is replaced
// by the whole text in one rename.
// The folder is flushed before this returns, so the name survives a power
// loss from then on.
// true: written (or replaced); false: a whole file was there and was left
// untouched.
// Only a regular file (or a link to one) counts as present; a folder or
// anything else of that name fails the write.
Result<bool> write_goods_file(const std::filesystem::path& folder, std::int64_t goods_id, const ordered_json& value);

// The same for a goods-file text already made with goods_file_text.
Result<bool> write_goods_text(const std::filesystem::path& folder, std::int64_t goods_id, std::string_view text);

// write_goods_text in two steps, for a writer that flushes many files to the
// disk at once (flush_staged) between staging and placing them. Placing goods
// of one id in queue order files them as one writer would.
struct StagedGoods {
    bool whole_file_there = false;   // nothing to place: counts as present
    std::filesystem::path target;    // the goods file
    StagedFile file;
    std::string text;                // for replacing a torn file when placing
};
// The text is kept for that replacing: a text handed over by value moves in.
Result<StagedGoods> stage_goods_text(const std::filesystem::path& folder, std::int64_t goods_id, std::string text);
// The same for a file of any name, such as a copy that its source can make
// again (Durability::remade_when_torn: placed without a flush, and made again
// when a later write finds it torn).
Result<StagedGoods> stage_goods_file(const std::filesystem::path& target, std::string text, Durability durability);
// After flush_staged: true written (a torn file replaced), false a whole file
// was there. The caller flushes the folders (flush_folders) before it records
// the goods as filed.
Result<bool> place_goods(StagedGoods& staged);

// The file reads back as one complete value through the record reader.
bool is_complete_goods_file(const std::filesystem::path& file);

// The text write_goods_file writes for the value.
std::string goods_file_text(const ordered_json& value);

// The download folder, created when missing.
Result<std::filesystem::path> file_has();

// The default folder "download"/"默认", created when missing.
Result<std::filesystem::path> default_path();

// The category folder of the three ids, created when missing; the default
// folder when an id is missing, the tree lacks a node or a name, or a name
// cannot serve as a folder name.
Result<std::filesystem::path> nav_path(std::optional<std::int64_t> first, std::optional<std::int64_t> second,
                                       std::optional<std::int64_t> third);

// The category tree file as it is now; an empty tree when it is missing or
// does not parse.
ordered_json read_category_tree();

// As nav_path, over a tree read earlier.
Result<std::filesystem::path> nav_path(const ordered_json& tree, std::optional<std::int64_t> first,
                                       std::optional<std::int64_t> second, std::optional<std::int64_t> third);

// The folder for a goods by the folder mode of the settings row (nullopt: no
// row): category folders with mode 1, else the default folder.
Result<std::filesystem::path> goods_folder(std::optional<std::int64_t> folder_type, std::optional<std::int64_t> first,
                                           std::optional<std::int64_t> second, std::optional<std::int64_t> third);

// A category name as one folder name that stays where it is put on every
// platform: separators, ':', control characters and <>"|?* become "_",
// trailing dots and blanks go (Windows drops them), bytes that are not UTF-8
// are left out. Nullopt for what is left
// empty, "." or "..", a device name (CON, NUL, COM1, LPT1, ..., also with an
// extension) and a name longer than a file system allows.
std::optional<std::string> safe_folder_name(std::string_view name);

}  // namespace goods_files
