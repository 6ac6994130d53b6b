// Category names from the tree file become folder names: whatever comes in,
// what goes out is one path part that stays where it is put.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/charsets.h"
#include "fuzz_check.h"
#include "records/goods_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto part = goods_files::safe_folder_name(name);
    if (!part) return 0;
    FUZZ_CHECK(!part->empty() && *part != "." && *part != ".." && part->size() <= 255);
    FUZZ_CHECK(part->back() != '.' && part->back() != ' ');
    FUZZ_CHECK(charsets::is_valid_utf8(*part));
    for (const char c : *part) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 && u != 0x7F && std::string_view("/\\:<>\"|?*").find(c) == std::string_view::npos);
    }
    const std::filesystem::path root = "download";
    const auto joined = (root / std::filesystem::path(*part)).lexically_normal();
    FUZZ_CHECK(joined.parent_path() == root);
    FUZZ_CHECK(goods_files::safe_folder_name(*part) == part);   // cleaning twice changes nothing
    return 0;
}
