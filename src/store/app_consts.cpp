/*
 * AppConsts reads its URLs and token from Settings when constructed, takes its version from
 * CATALOGDESK_VERSION (3 when the build leaves it undefined) and its error from connection_error.
 * The session token is one process-wide string behind a mutex, so every AppConsts reads and writes
 * the same value. The rest builds error replies, tests for success and converts fen amounts to
 * yuan.
 */
#include "store/app_consts.h"

#include <memory>
#include <mutex>

#include "store/money.h"
#include "store/server_result.h"
#include "store/settings.h"
#include "common/text_rules.h"
#include "common/json_text.h"

#ifndef CATALOGDESK_VERSION
#define CATALOGDESK_VERSION 3
#endif

namespace {
// A function-local static, created once and thread-safely on first use.
std::mutex& token_mutex() {
    static std::mutex mu;
    return mu;
}
// Never destroyed: sign-in and other workers may outlive main().
std::string& session_token() {
    static auto* token = new std::string;
    return *token;
}
}  // namespace

int program_version() { return CATALOGDESK_VERSION; }

AppConsts::AppConsts()
    : api(Settings::text("api")),
      API_TB(Settings::text("api_tb")),
      version(program_version()),
      error(connection_error()),
      TB_TOKEN(Settings::text("tb_token")) {}

std::string AppConsts::token() const {
    std::lock_guard lock(token_mutex());
    return session_token();
}

void AppConsts::modify_token(const std::string& value) {
    std::lock_guard lock(token_mutex());
    session_token() = value;
}

// Only the string "0" counts as success: {"code": 0} or a missing code gives false.
bool is_success(const ServerResult& result) {
    if (!result.is_object()) return false;
    auto it = result.find("code");
    return it != result.end() && it->is_string() && it->get<std::string>() == "0";
}

ServerResult connection_error() { return {{"code", 1}, {"message", "无法连接"}}; }

ServerResult request_error() { return {{"code", 1}, {"message", "请求错误"}, {"position", ""}}; }

// Code -1 marks failures found locally, apart from the service-side code 1 above.
ServerResult local_failure(const std::string& message) { return {{"code", -1}, {"message", message}}; }

// For example, 12345 fen becomes 123.45 after rounding to two places.
double convert_to_yuan(std::int64_t fen) { return text_rules::round2(static_cast<double>(fen) / 100.0); }

// Accepts a number or a string only when whole_from_json gets a whole number from it; anything
// else fails with the amount shown.
Result<double> convert_to_yuan(const nlohmann::ordered_json& amount) {
    if (amount.is_number() || amount.is_string()) {
        if (auto fen = text_rules::whole_from_json(amount)) return convert_to_yuan(*fen);
    }
    return Result<double>::fail("金额不是整数: " + json_text::shown(amount));
}

std::string money_text(double yuan) { return text_rules::float_repr(yuan); }
