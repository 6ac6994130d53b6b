/*
 * Shared low-level steps for the Helper operations: reading a file's bytes and its JSON, reading a
 * JSON value as a number, turning values into text, pausing, and fetching a base address from the
 * settings. File, JSON and type problems are raised as HelperError with the matching Kind.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/charsets.h"
#include "common/paths.h"
#include "common/py_str.h"
#include "kuaishou/helper_internal.h"
#include "store/settings.h"

namespace helper_detail {

using Kind = HelperError::Kind;

std::string read_bytes(const std::string& path) {
    const std::filesystem::path p = utf8_path(path);
    std::error_code ec;
    // Checked before opening so that a directory gets its own message. The error code is ignored,
    // so a missing path falls through to the open failure below.
    if (std::filesystem::is_directory(p, ec)) throw HelperError(Kind::File, "is a directory: " + path);
    std::ifstream in(p, std::ios::binary);
    if (!in) throw HelperError(Kind::File, "no such file or it cannot be opened: " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() means the read itself failed; reaching the end of the file is not an error.
    if (in.bad()) throw HelperError(Kind::File, "cannot read: " + path);
    return bytes;
}

ordered_json read_json_file(const std::string& path) {
    const std::string bytes = read_bytes(path);
    if (!charsets::is_valid_utf8(bytes)) throw HelperError(Kind::Json, path + " is not UTF-8 text");
    // The parser would skip a byte-order mark; the file format has none.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        throw HelperError(Kind::Json, path + ": unexpected byte-order mark at the start");
    auto value = json_text::parse(bytes);
    if (!value) throw HelperError(Kind::Json, path + " does not hold JSON text");
    return std::move(*value);
}

double number_of(const ordered_json& value, std::string_view what) {
    // The JSON library refuses to read a truth value as a number.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    // Integers and floats alike come back as double. Strings, null, arrays and objects raise a
    // Type error that names the type received.
    if (value.is_number()) return value.get<double>();
    throw HelperError(Kind::Type, std::string(what) + " must be a number, not " + value.type_name());
}

std::string value_text(const ordered_json& value) {
    return py_str(value);
}

void wait_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string base_address(const char* key) {
    return Settings::text(key);
}

}  // namespace helper_detail
