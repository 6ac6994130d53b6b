/*
 * Signs in through account_call and turns every path into a LoginOutcome: open the main window, an
 * info box with the server's message, or an error box with any thrown text. On success it ensures
 * a local user row exists, writes the user id, name, password and token into the cache, then hands
 * the token to AppConsts.
 */
#include "startup/signin_flow.h"

#include <stdexcept>

#include "platform/protected_value.h"
#include "startup/sibling_modules.h"
#include "common/json_text.h"

namespace {

// Turns a failed Status into an exception, so the catch at the end reports it as an error box.
void check(const Status& st) {
    if (!st) throw std::runtime_error(st.error());
}

// A string value comes back as is; any other JSON value comes back as json_text::shown renders it,
// so a numeric message still fills the box.
std::string required_text(const ServerResult& r, const char* key) {
    if (!r.is_object() || !r.contains(key)) throw std::runtime_error(std::string("'") + key + "'");
    const auto& v = r[key];
    return v.is_string() ? v.get<std::string>() : json_text::shown(v);
}

}  // namespace

LoginOutcome async_login(const std::string& name, const std::string& password, SQLiteCache& db, KvCache& cache,
                         AppConsts& consts) {
    try {
        auto call = account_call("login", name, password);
        if (!call) throw std::runtime_error(call.error());   // the account client's module is missing
        const ServerResult& result = call.value();
        if (!result.is_object() || !result.contains("code")) throw std::runtime_error("'code'");
        if (!is_success(result)) return {LoginOutcome::InfoBox, required_text(result, "message")};

        // Only a non-empty text can be a session token; a number or an object
        // would open the main window with a token no request can use.
        if (!result.contains("data") || !result["data"].is_object() || !result["data"].contains("accessToken") ||
            !result["data"]["accessToken"].is_string() || result["data"]["accessToken"].get<std::string>().empty())
            throw std::runtime_error("'accessToken'");
        const std::string token = "Bearer " + result["data"]["accessToken"].get<std::string>();

        // A first sign-in on this machine stores the user with the password protected, then reads
        // the row back to learn its id.
        auto row = db.get_user(name);
        if (!row) {
            auto sealed = protected_value::protect(password);
            if (!sealed) throw std::runtime_error("无法保护密码");
            db.insert_user(name, *sealed, "", std::int64_t{0});
            row = db.get_user(name);
        }
        // Column 0 of the row is taken as the id; a missing or empty row, or a value db_int cannot
        // read, gives 0.
        const std::int64_t user_id = row && !row->empty() ? db_int((*row)[0]).value_or(0) : 0;

        check(cache.set("user_id", user_id));
        check(cache.set("username", name));
        check(cache.set_protected("password", password));
        check(cache.set_protected("token", token));
        // The token reaches AppConsts only after all four cache writes succeed; a failed write
        // throws first.
        consts.modify_token(token);
        return {LoginOutcome::OpenMainWindow, {}};
    } catch (const std::exception& e) {
        return {LoginOutcome::ErrorBox, e.what()};
    }
}
