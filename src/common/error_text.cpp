/*
 * Turns a failed request or file operation into the words a user reads: a fixed phrase chosen by
 * failure kind or error condition, then the library's own text in full-width brackets via
 * with_detail. transport_error_text looks at the transport outcome first and only then at the HTTP
 * status. Both file_error_text overloads reach file_words: an errno value is wrapped in the
 * generic category first.
 */
#include "common/error_text.h"

#include "common/http.h"

namespace {

// An empty detail gives the phrase alone, never empty brackets.
std::string with_detail(const char* words, const std::string& detail) {
    if (detail.empty()) return words;
    return std::string(words) + "（" + detail + "）";
}

const char* transport_words(http::Failure failure) {
    using F = http::Failure;
    switch (failure) {
        case F::None: return "";
        case F::Refused: return "请求无效，未发送";
        case F::NoHost: return "找不到服务器";
        case F::NoConnection: return "无法连接服务器";
        case F::TimedOut: return "连接超时";
        case F::NoReply: return "服务器没有回应";
        case F::Broken: return "连接中断";
        case F::Tls: return "安全连接失败";
        case F::TooLarge: return "服务器回复过大";
        case F::Redirect: return "服务器转向的地址被拒绝";
        case F::Status: return "服务器返回错误";
        case F::Stopped: return "传输已中止";
        case F::Other: break;
    }
    return "网络请求失败";
}

// Compares portable conditions rather than raw codes, so a platform-specific code still matches
// its errc. The first match in this order wins; anything unmatched gets the general phrase.
const char* file_words(const std::error_code& ec) {
    using E = std::errc;
    const std::error_condition c = ec.default_error_condition();
    const auto is = [&](E e) { return c == std::make_error_condition(e); };
    if (is(E::not_a_directory)) return "不是文件夹";
    if (is(E::is_a_directory)) return "是文件夹，不是文件";
    if (is(E::no_such_file_or_directory)) return "文件或文件夹不存在";
    if (is(E::permission_denied) || is(E::operation_not_permitted)) return "没有权限";
    if (is(E::file_exists)) return "已有同名的文件或文件夹";
    if (is(E::no_space_on_device)) return "磁盘空间不足";
    if (is(E::read_only_file_system)) return "磁盘只读";
    if (is(E::device_or_resource_busy) || is(E::text_file_busy)) return "文件正被占用";
    if (is(E::directory_not_empty)) return "文件夹不为空";
    if (is(E::filename_too_long)) return "文件名过长";
    if (is(E::too_many_files_open) || is(E::too_many_files_open_in_system)) return "打开的文件过多";
    if (is(E::io_error)) return "磁盘读写出错";
    if (is(E::invalid_argument)) return "文件名无效";
    if (is(E::cross_device_link)) return "不能跨磁盘移动";
    return "文件操作失败";
}

}  // namespace

std::string transport_error_text(const http::Response& response) {
    if (!response.ok()) {
        // A failure made without a kind still reads as a failure.
        const http::Failure kind = response.failure == http::Failure::None ? http::Failure::Other : response.failure;
        return with_detail(transport_words(kind), response.error);
    }
    // A reply that arrived, when ok() holds, is judged by its status: 404 gives the server-error
    // phrase with detail "HTTP 404", while 200 through 299 give the empty text.
    if (response.status < 200 || response.status >= 300) return with_detail("服务器返回错误", "HTTP " + std::to_string(response.status));
    return {};
}

std::string file_error_text(const std::error_code& ec) { return with_detail(file_words(ec), ec.message()); }

std::string file_error_text(int errno_value) { return file_error_text(std::error_code(errno_value, std::generic_category())); }
