#pragma once
// The words of failures that the user reads in boxes and status lines: the
// common transport and file errors in Chinese, the library's own text after
// them in brackets for whoever has to look further, e.g.
// "无法连接服务器（Couldn't connect to server）" or "不是文件夹（Not a directory）".
// Texts for standard output may use them too.
#include <string>
#include <system_error>

namespace http {
struct Response;
}

// A request that failed: its kind in Chinese and the library's text in
// brackets. A reply with a status outside 2xx reads "服务器返回错误（HTTP 502）";
// a reply with a 2xx status gives the empty text.
std::string transport_error_text(const http::Response& response);

// A file or folder operation that failed, from its error code or errno value.
std::string file_error_text(const std::error_code& ec);
std::string file_error_text(int errno_value);
