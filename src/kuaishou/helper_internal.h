#pragma once
// Pieces shared by the Helper operations.
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/json_text.h"
#include "kuaishou/helper.h"

namespace helper_detail {

// The whole file as bytes; HelperError(File) when it cannot be opened or is a folder.
std::string read_bytes(const std::string& path);

// A UTF-8 JSON file as the configuration files are read: a byte-order mark,
// invalid UTF-8 or anything but one JSON value fails.
ordered_json read_json_file(const std::string& path);

// A JSON number (true and false count as 1 and 0) as a double; Type error otherwise.
double number_of(const ordered_json& value, std::string_view what);

// The text form of a value inside a signed text or a query field: texts as
// they are, whole numbers in decimal, other numbers in their shortest form.
std::string value_text(const ordered_json& value);

// The open platform's image upload: the envelope's fields, then the file part
// "imgBytes" under the file's own name; 60 s for connecting and for each wait.
http::Request image_upload_request(const std::string& url, const ordered_json& envelope, std::string bytes,
                                   const std::string& local_img);

// Blocks the calling thread before a retry.
void wait_seconds(double seconds);

// A setting that holds a base address ("" when unset).
std::string base_address(const char* key);

}  // namespace helper_detail
