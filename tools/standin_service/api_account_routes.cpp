// Sign-in, registration, password reset, profile and card-code top-up.
#include <algorithm>

#include "routes.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// A missing form field reads as empty text, so a check against a configured value fails instead of
// throwing.
std::string form(const Call& call, const char* name) {
    return call.request.form_value(name).value_or("");
}

// The values every sign-in and registration carries besides the account.
bool client_values_match(const Call& call) {
    const StandinOptions& o = call.options;
    // All five values must match, and the grant type is fixed to "password"; a single mismatch
    // fails the whole sign-in or registration.
    return form(call, "client_id") == o.client_id && form(call, "client_secret") == o.client_secret &&
           form(call, "grant_type") == "password" && form(call, "key") == o.login_key &&
           form(call, "captcha") == o.captcha;
}

bool is_phone(const std::string& s) {
    // Accepts exactly eleven ASCII digits with a leading 1, e.g. "13800000000"; ten or twelve
    // digits, or any other character, fail.
    return s.size() == 11 && s[0] == '1' && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Reply login(const Call& call) {
    if (!client_values_match(call))
        return failure("客户端认证失败");
    const std::string phone = form(call, "username");
    const auto stored = call.state.password(phone);
    // A blank username, an unknown account and a wrong password all get the same reply, so the
    // reply does not say which check failed.
    if (phone.empty() || !stored || *stored != form(call, "password"))
        return failure("用户名或密码错误");
    Json data = Json::object();
    // issue_token ties the new token to the phone number, and the reply pairs it with the Bearer
    // type.
    data["accessToken"] = call.state.issue_token(phone);
    data["tokenType"] = "Bearer";
    return success(std::move(data), "登录成功");
}

Reply reg(const Call& call) {
    if (!client_values_match(call))
        return failure("客户端认证失败");
    const std::string phone = form(call, "phone");
    if (!is_phone(phone))
        return failure("手机号格式错误");
    if (form(call, "password").empty())
        return failure("密码不能为空");
    // A false result from register_account is reported as the number already being registered.
    if (!call.state.register_account(phone, form(call, "password")))
        return failure("该手机号已注册");
    return success(Json::object(), "注册成功");
}

Reply reset_password(const Call& call) {
    const std::string phone = form(call, "phone");
    const std::string first = form(call, "pwreset");
    // No client values or token are required here. The account must exist, the new password must
    // be non-empty, and pwreset must equal password, checked in that order.
    if (!call.state.has_account(phone))
        return failure("该手机号未注册");
    if (first.empty())
        return failure("密码不能为空");
    if (first != form(call, "password"))
        return failure("两次输入的密码不一致");
    call.state.set_password(phone, first);
    return success(Json::object(), "密码修改成功");
}

Reply profile(const Call& call) {
    const auto phone = signed_in(call);
    if (!phone)
        return not_signed_in();
    Json user = Json::object();
    // Balances go out as decimal text, and a balance the state does not return shows as "0".
    user["score"] = std::to_string(call.state.balance(*phone, Balance::Points).value_or(0));
    user["coin"] = std::to_string(call.state.balance(*phone, Balance::Diamonds).value_or(0));
    user["phone"] = *phone;
    return success(Json{{"data", std::move(user)}});
}

Reply top_up(const Call& call, CardKind kind) {
    const auto phone = signed_in(call);
    if (!phone)
        return not_signed_in();
    const std::string code = form(call, "card_code");
    if (code.empty())
        return failure("请输入卡密");
    long long balance = 0;
    // redeem writes the resulting balance through the pointer, and the success reply carries that
    // value.
    switch (call.state.redeem(*phone, code, kind, &balance)) {
    case RedeemOutcome::Done: return success(balance, "充值成功");
    case RedeemOutcome::Used: return failure("卡密已被使用");
    // Unknown leaves the switch and reaches the final not-found failure.
    case RedeemOutcome::Unknown: break;
    }
    return failure("卡密不存在");
}

}  // namespace

void add_account_routes(RouteTable& table) {
    table.exact["api/user/token"] = {"POST", login};
    table.exact["api/user/reg"] = {"POST", reg};
    table.exact["api/user/resetPass"] = {"POST", reset_password};
    table.exact["api/user/profile"] = {"GET", profile};
    // charge and charge1 share top_up and differ only in the card kind.
    table.exact["api/user/charge"] = {"POST", [](const Call& c) { return top_up(c, CardKind::Points); }};
    table.exact["api/user/charge1"] = {"POST", [](const Call& c) { return top_up(c, CardKind::Diamonds); }};
}

}  // namespace standin
