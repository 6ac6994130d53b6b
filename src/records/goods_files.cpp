#include "records/goods_files.h"

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/charsets.h"
#include "common/paths.h"
#include "platform/program_folder.h"

namespace fs = std::filesystem;

namespace goods_files {

namespace {

// The tree file is read at every lookup, as it may be fetched anew while the
// program runs; the parse is kept while the bytes stay the same, since a
// download of 500 goods asks 500 times.
std::shared_ptr<const ordered_json> category_tree() {
    static std::mutex mutex;
    static std::string cached_bytes;
    static std::shared_ptr<const ordered_json> cached_tree;

    std::ifstream in("pdd_category.json", std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;

    std::lock_guard lock(mutex);
    if (!cached_tree || bytes != cached_bytes) {
        auto tree = json_text::parse(bytes);
        if (!tree) return nullptr;
        cached_tree = std::make_shared<const ordered_json>(std::move(*tree));
        cached_bytes = std::move(bytes);
    }
    return cached_tree;
}

// The name of the node keyed by the id in a level, and the node.
const ordered_json* find_node(const ordered_json* level, std::int64_t id) {
    if (!level || !level->is_object()) return nullptr;
    const auto it = level->find(std::to_string(id));
    return it == level->end() || !it->is_object() ? nullptr : &*it;
}

std::optional<std::array<std::string, 3>> category_names(const ordered_json& tree, const std::array<std::int64_t, 3>& ids) {
    std::array<std::string, 3> names;
    const ordered_json* level = &tree;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const ordered_json* node = find_node(level, ids[i]);
        if (!node) return std::nullopt;
        const auto name = node->find("name");
        if (name == node->end() || !name->is_string()) return std::nullopt;
        names[i] = name->get<std::string>();
        const auto child = node->find("child");
        level = child == node->end() ? nullptr : &*child;
    }
    return names;
}

// A folder made here reaches the disk in its parent with the first files
// placed in it (flush_folders).
Result<fs::path> made(const fs::path& folder) {
    if (auto st = make_folders(folder); !st) return Result<fs::path>::fail(st.error());
    return folder;
}

fs::path download_folder() {
    return platform::program_folder() / "download";
}

bool is_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

std::string goods_file_name(std::int64_t goods_id) {
    return std::to_string(goods_id) + ".txt";
}

namespace {

// Present means a regular file: a folder of that name holds no goods file,
// nor does a link to nothing. Another writer may make the file between two
// looks, so each look decides on its own.
Result<bool> check_present(const fs::path& target) {
    // The name itself first: for the usual new goods one look says absent.
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(target, ec);
    if (own.type() == fs::file_type::not_found) return false;
    if (fs::is_regular_file(own)) return true;
    const auto refuse = [&] { return Result<bool>::fail(path_text(target) + ": not a regular file"); };
    if (!fs::is_symlink(own)) return refuse();
    // A link to a goods file counts; a link to nothing or to anything else
    // holds none, and takes its name all the same.
    if (fs::is_regular_file(fs::status(target, ec))) return true;
    return refuse();
}

}  // namespace

std::string goods_file_text(const ordered_json& value) {
    return json_text::pretty(value);
}

bool is_complete_goods_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // JSON text never holds a NUL byte, and the reader would take one as the
    // end of its input: zeros past a whole text are what a lost write leaves.
    // A syntax check without building the record is enough for that, and
    // cheap; the record reader is asked only about what the check refuses, as
    // it takes what a goods record may hold and the check does not (1e400, a
    // lone surrogate escape). A file the record reader reads is whole.
    return !in.bad() && bytes.find('\0') == std::string::npos &&
           (ordered_json::accept(bytes) || json_text::parse_record(bytes).has_value());
}

namespace {

// Writers of one name that both found a torn file take turns, so the second
// finds the first one's file whole.
std::mutex& repair_lock(const fs::path& target) {
    static std::array<std::mutex, 16> locks;
    return locks[std::hash<std::string>{}(path_text(target)) % locks.size()];
}

// A file torn by a power loss is no goods file: it is replaced at once by the
// whole text.
Result<bool> repair_torn(const fs::path& target, std::string_view text) {
    std::lock_guard lock(repair_lock(target));
    auto present = check_present(target);
    if (!present) return present;
    if (*present && is_complete_goods_file(target)) return false;
    if (auto st = write_file_atomically(target, text); !st) return Result<bool>::fail(st.error());
    return true;
}

}  // namespace

Result<StagedGoods> stage_goods_text(const fs::path& folder, std::int64_t goods_id, std::string text) {
    return stage_goods_file(folder / goods_file_name(goods_id), std::move(text), Durability::flushed);
}

Result<StagedGoods> stage_goods_file(const fs::path& target, std::string text, Durability durability) {
    StagedGoods g;
    remove_own_temporaries_once(target.parent_path());
    g.target = target;
    auto present = check_present(target);
    if (!present) return Result<StagedGoods>::fail(present.error());
    if (*present && is_complete_goods_file(target)) {
        g.whole_file_there = true;
        return g;
    }
    auto staged = stage_file(target, text, durability);
    if (!staged) return Result<StagedGoods>::fail(staged.error());
    g.file = std::move(staged.value());
    g.text = std::move(text);
    return g;
}

Result<bool> place_goods(StagedGoods& g) {
    if (g.whole_file_there) return false;
    const fs::path target = g.file.target();
    auto placed = place_staged(g.file);
    if (!placed || *placed) return placed;
    // The name was taken (a torn file, or another writer got there first):
    // that counts only if it holds a whole file.
    auto present = check_present(target);
    if (!present) return present;
    if (!*present) return Result<bool>::fail(path_text(target) + ": vanished while being written");
    return is_complete_goods_file(target) ? Result<bool>(false) : repair_torn(target, g.text);
}

Result<bool> write_goods_text(const fs::path& folder, std::int64_t goods_id, std::string_view text) {
    auto staged = stage_goods_text(folder, goods_id, std::string(text));
    if (!staged) return Result<bool>::fail(staged.error());
    auto placed = place_goods(staged.value());
    // Whoever records the goods as filed next relies on its name surviving a
    // power loss; a file found there may have been placed by a run that was
    // killed before it flushed the folder.
    if (placed) {
        if (auto st = flush_folders({staged->target}); !st) return Result<bool>::fail(st.error());
    }
    return placed;
}

Result<bool> write_goods_file(const fs::path& folder, std::int64_t goods_id, const ordered_json& value) {
    return write_goods_text(folder, goods_id, goods_file_text(value));
}

Result<fs::path> file_has() {
    return made(download_folder());
}

Result<fs::path> default_path() {
    return made(download_folder() / utf8_path("默认"));
}

Result<fs::path> nav_path(std::optional<std::int64_t> first, std::optional<std::int64_t> second,
                          std::optional<std::int64_t> third) {
    if (!first || !second || !third) return default_path();
    const auto tree = category_tree();
    if (!tree) return default_path();
    return nav_path(*tree, first, second, third);
}

ordered_json read_category_tree() {
    const auto tree = category_tree();
    return tree ? *tree : ordered_json::object();
}

Result<fs::path> nav_path(const ordered_json& tree, std::optional<std::int64_t> first,
                          std::optional<std::int64_t> second, std::optional<std::int64_t> third) {
    if (!first || !second || !third) return default_path();
    const auto names = category_names(tree, {*first, *second, *third});
    if (!names) return default_path();

    const fs::path root = download_folder();
    fs::path folder = root;
    for (const auto& name : *names) {
        const auto part = safe_folder_name(name);
        if (!part) return default_path();
        folder /= utf8_path(*part);
    }
    // Safe parts cannot climb out; checked all the same, since this decides
    // where files land.
    const fs::path inside = folder.lexically_normal().lexically_relative(root.lexically_normal());
    if (inside.empty() || *inside.begin() == "..") return default_path();
    return made(folder);
}

Result<fs::path> goods_folder(std::optional<std::int64_t> folder_type, std::optional<std::int64_t> first,
                              std::optional<std::int64_t> second, std::optional<std::int64_t> third) {
    if (folder_type == 1) return nav_path(first, second, third);
    return default_path();
}

std::optional<std::string> safe_folder_name(std::string_view raw) {
    constexpr std::string_view kForbidden = "/\\:<>\"|?*";
    // Names come as UTF-8; stray bytes are left out, so that what follows is
    // read as whole characters.
    const bool stray = !charsets::is_valid_utf8(raw);
    const std::string valid = stray ? charsets::drop_invalid_utf8(raw) : std::string();
    const std::string_view name = stray ? std::string_view(valid) : raw;
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool c1_control = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '_';
        } else if (c1_control) {
            out += '_';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty() || out == "." || out == ".." || is_device_name(out) || out.size() > 255) return std::nullopt;
    return out;
}

}  // namespace goods_files
