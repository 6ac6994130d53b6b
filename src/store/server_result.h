#pragma once
// Replies of the service API and the failure results made when no reply
// could be read.
#include <nlohmann/json.hpp>

using ServerResult = nlohmann::ordered_json;

// A reply passes only when its `code` is exactly the text "0".
bool is_success(const ServerResult& result);

// {"code": 1, "message": "无法连接"}: most calls.
ServerResult connection_error();
// {"code": 1, "message": "请求错误", "position": ""}: the password reset.
ServerResult request_error();
// {"code": -1, "message": ...}: the charge report and the submission.
ServerResult local_failure(const std::string& message);

// A member read with a default, as callers read `data` of a failure result.
template <class T>
T member_or(const ServerResult& r, const char* key, T fallback) {
    if (!r.is_object()) return fallback;
    auto it = r.find(key);
    if (it == r.end()) return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}
