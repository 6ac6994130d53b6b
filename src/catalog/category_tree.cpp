/*
 * Reads the category tree JSON and turns either its top level or the child object of one top-level
 * node into an id/name list headed by "全部". Every call rereads and parses the file, and each
 * problem comes back as a Result error text instead of an exception. buttons_per_line does the
 * arithmetic for wrapping those choices into button rows.
 */
#include "catalog/category_tree.h"

#include <fstream>
#include <sstream>

#include "common/json_text.h"
#include "common/py_str.h"
#include "common/text_rules.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// The file is read whole in binary mode and then parsed. A file that cannot be opened and text
// that does not parse are reported as separate errors.
Result<ordered_json> read_tree(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Result<ordered_json>::fail("No such file or directory: 'pdd_category.json'");
    std::ostringstream ss;
    ss << in.rdbuf();
    auto tree = json_text::parse(ss.str());
    if (!tree) return Result<ordered_json>::fail("pdd_category.json is not valid JSON");
    return *tree;
}

// "全部" first, then the level's members; a member "0" replaces "全部".
Result<std::vector<CategoryChoice>> level_choices(const ordered_json& level) {
    using R = Result<std::vector<CategoryChoice>>;
    if (!level.is_object()) return R::fail("category level is not an object");
    std::vector<CategoryChoice> out = all_only();
    for (const auto& [key, node] : level.items()) {
        // Each key must be a whole number. For example, "12" becomes id 12, while "abc" fails the
        // whole level, not just that member.
        auto id = text_rules::parse_whole(key);
        if (!id) return R::fail("invalid literal for int(): '" + key + "'");
        if (!node.is_object() || !node.contains("name")) return R::fail("'name'");
        CategoryChoice choice{*id, py_str(node["name"])};
        // Key "0" overwrites the leading "全部" in place. For example,
        // {"0":{"name":"Any"},"5":{"name":"Toys"}} gives [0 Any, 5 Toys].
        if (key == "0") out.front() = choice;
        else out.push_back(std::move(choice));
    }
    return out;
}

}  // namespace

std::vector<CategoryChoice> all_only() { return {{0, "全部"}}; }

Result<std::vector<CategoryChoice>> first_level_choices(const std::filesystem::path& file) {
    auto tree = read_tree(file);
    if (!tree) return Result<std::vector<CategoryChoice>>::fail(tree.error());
    return level_choices(*tree);
}

Result<std::vector<CategoryChoice>> second_level_choices(const std::filesystem::path& file, std::int64_t first_id) {
    auto tree = read_tree(file);
    if (!tree) return Result<std::vector<CategoryChoice>>::fail(tree.error());
    if (!tree->is_object()) return Result<std::vector<CategoryChoice>>::fail("category tree is not an object");
    // Id 0 returns only "全部" without a lookup, but only after the file has read and parsed.
    if (first_id == 0) return all_only();
    auto node = tree->find(std::to_string(first_id));
    // A missing or non-object node falls back to "全部" alone, not an error. A child that is present
    // but is not an object fails inside level_choices.
    if (node == tree->end() || !node->is_object()) return all_only();
    auto child = node->find("child");
    if (child == node->end()) return all_only();
    return level_choices(*child);
}

// Example: a 500 px row with an 80 px widest button gives usable 480, and 480 / 90 = 5, clamped to
// count, so count 3 gives 3. A 300 px row with a 600 px button gives 280 / 610 = 0, raised to 1.
int buttons_per_line(int row_width, int widest_button, int count) {
    const int usable = row_width - 20;
    if (usable <= 0 || count <= 0) return 0;
    const int per = usable / (widest_button + 10);
    return std::clamp(per, 1, count);
}
