// Sign-in, registration, password reset, the session token, profile and top-up.
#include "standin_fixture.h"

namespace standin_test {
namespace {

class AccountTest : public StandinTest {};

// Each case changes at most one field of the form that login_form builds; the first case changes
// none and must pass, and every other must fail with code "1" while the HTTP status stays 200.
TEST_F(AccountTest, SignInChecksAccountAndClientValues) {
    struct Case {
        const char* what;
        const char* field;
        const char* value;
        bool passes;
    };
    const Case cases[] = {
        {"as the program sends it", nullptr, nullptr, true},
        {"wrong password", "password", "demo12345", false},
        {"unknown phone", "username", "13900000000", false},
        {"empty phone", "username", "", false},
        {"wrong client secret", "client_secret", "x", false},
        {"wrong client id", "client_id", "3", false},
        {"wrong grant type", "grant_type", "client_credentials", false},
        {"wrong key", "key", "$2y$10$", false},
        {"wrong captcha", "captcha", "0000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields form = login_form(kPhone, kPassword);
        // Only the field the case names is overwritten, so "empty phone" sends username as an
        // empty value rather than leaving the field out.
        for (auto& [k, v] : form)
            if (c.field != nullptr && k == c.field)
                v = c.value;
        const Answer a = post("api/user/token", form);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(code_of(a), c.passes ? "0" : "1");
        if (c.passes) {
            EXPECT_FALSE(a.json["data"]["accessToken"].get<std::string>().empty());
        } else {
            EXPECT_FALSE(a.json["message"].get<std::string>().empty());
            // A refused sign-in carries a message and no data object, so no token can be read from
            // it.
            EXPECT_FALSE(a.json["data"].is_object());
        }
    }
}

// Two sign-ins of one account give different tokens, and both must still pass the check
// afterwards, so a later sign-in does not end an earlier session.
TEST_F(AccountTest, EachSignInGetsItsOwnWorkingToken) {
    const std::string first = login(), second = login();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const auto& token : {first, second})
        EXPECT_EQ(code_of(get("api/user/check", token)), "0");
}

// Every path listed needs a token; the gets must answer status 401 with the sign-in message, while
// the posts, sent with an empty form, are only checked for code "1".
TEST_F(AccountTest, EndpointsAfterSignInRefuseAMissingOrUnknownToken) {
    const char* const gets[] = {"api/api/search", "api/user/check", "api/user/check1", "api/user/profile",
                                "api/user/score", "api/user/score1", "api/user/downRecord"};
    const char* const posts[] = {"api/user/charge", "api/user/charge1", "api/user/uploadSave",
                                 "api/user/uploadSaveNoScore", "api/api/pddJx", "api/zSuite/saveUploadRecord"};
    // An empty token and a made-up one must be refused in the same way.
    for (const std::string token : {"", "not-a-token"}) {
        for (const char* path : gets) {
            const Answer a = get(path, token);
            EXPECT_EQ(a.status, 401) << path;
            EXPECT_EQ(code_of(a), "1") << path;
            EXPECT_EQ(a.json.value("message", ""), "请先登录") << path;
        }
        for (const char* path : posts)
            EXPECT_EQ(code_of(post(path, {}, token)), "1") << path;
    }
    // The sign-in's own answer carries the token as it must be sent.
    httplib::Client c = client();
    // The token from login() goes into Authorization by hand with no scheme in front, so the 401
    // shows that the bare token is not enough.
    httplib::Headers raw{{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", login()}};
    EXPECT_EQ(c.Get("/api/user/check", raw)->status, 401) << "a token without \"Bearer \" is refused";
}

// The account starts with 1000 points and 50 coin; the profile gives both as strings, while check
// and check1 return them as numbers.
TEST_F(AccountTest, ProfileAndBalancesFollowTheAccount) {
    const std::string token = login();
    const Answer profile = get("api/user/profile", token);
    ASSERT_EQ(code_of(profile), "0");
    EXPECT_EQ(profile.json["data"]["data"], (Json{{"score", "1000"}, {"coin", "50"}, {"phone", kPhone}}));
    EXPECT_EQ(get("api/user/check", token).json["data"], 1000);
    EXPECT_EQ(get("api/user/check1", token).json["data"], 50);

    // Balances changed directly on the service show up at once through the same token, so each
    // reply reads the account's current state.
    service.set_points(kPhone, 7);
    service.set_diamonds(kPhone, 3);
    EXPECT_EQ(get("api/user/check", token).json["data"], 7);
    EXPECT_EQ(get("api/user/profile", token).json["data"]["data"]["coin"], "3");
}

// Each step lists the balances after it, so a refused step must leave both unchanged. charge takes
// points cards and charge1 takes diamond cards; CARD-500 refused by charge1 still works later
// through charge (1100 + 500 = 1600), so a refusal does not use up a card, and DIAM-50 stays
// unused.
TEST_F(AccountTest, CardCodesTopUpOnceAndOnlyTheirOwnBalance) {
    const std::string token = login();
    struct Step {
        const char* path;
        const char* code;
        const char* expect_code;
        long long points, diamonds;   // after the step
    };
    const Step steps[] = {
        {"api/user/charge", "CARD-100", "0", 1100, 50},
        {"api/user/charge", "CARD-100", "1", 1100, 50},   // used
        {"api/user/charge1", "CARD-500", "1", 1100, 50},  // a points card
        {"api/user/charge1", "DIAM-10", "0", 1100, 60},
        {"api/user/charge", "DIAM-50", "1", 1100, 60},    // a diamonds card
        {"api/user/charge", "NO-SUCH-CARD", "1", 1100, 60},
        {"api/user/charge", "", "1", 1100, 60},
        {"api/user/charge", "CARD-500", "0", 1600, 60},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.path) + " " + s.code);
        const Answer a = post(s.path, {{"card_code", s.code}}, token);
        EXPECT_EQ(code_of(a), s.expect_code);
        if (std::string(s.expect_code) == "0") {
            // A successful top-up answers with the balance it changed: diamonds for the path
            // ending in '1', points otherwise.
            EXPECT_EQ(a.json["data"], std::string(s.path).back() == '1' ? s.diamonds : s.points);
        }
        EXPECT_EQ(service.points(kPhone), s.points);
        EXPECT_EQ(service.diamonds(kPhone), s.diamonds);
    }
    EXPECT_TRUE(service.card_used("CARD-100"));
    EXPECT_FALSE(service.card_used("DIAM-50"));
}

TEST_F(AccountTest, RegistrationThenSignInThenPasswordReset) {
    const auto& o = service.options();
    const std::string phone = "13912345678";
    // The form reuses the service's own client values, so in these cases only the phone number
    // varies.
    auto reg_form = [&](const std::string& p) {
        return Fields{{"phone", p},         {"password", "first-pass"}, {"client_id", o.client_id},
                      {"client_secret", o.client_secret}, {"grant_type", "password"}, {"key", o.login_key},
                      {"captcha", o.captcha}};
    };
    // A ten-digit phone is refused; the eleven-digit one registers once, and a second registration
    // fails with the already-registered message.
    EXPECT_EQ(code_of(post("api/user/reg", reg_form("1391234567"))), "1") << "ten digits";
    ASSERT_EQ(code_of(post("api/user/reg", reg_form(phone))), "0");
    const Answer again = post("api/user/reg", reg_form(phone));
    EXPECT_EQ(code_of(again), "1");
    EXPECT_EQ(again.json["message"], "该手机号已注册");
    EXPECT_FALSE(login(phone, "first-pass").empty());

    struct Reset {
        const char* phone;
        const char* pwreset;
        const char* password;
        bool passes;
    };
    // Only the last reset passes: the phone is registered and pwreset equals a non-empty password.
    // The unknown phone, the mismatch and the empty pair are all refused.
    const Reset resets[] = {
        {"13700000000", "new-pass", "new-pass", false},
        {"13912345678", "new-pass", "other", false},
        {"13912345678", "", "", false},
        {"13912345678", "new-pass", "new-pass", true},
    };
    for (const Reset& r : resets) {
        const Answer a = post("api/user/resetPass", {{"phone", r.phone}, {"pwreset", r.pwreset}, {"password", r.password}});
        EXPECT_EQ(code_of(a), r.passes ? "0" : "1") << r.phone << " " << r.pwreset << " " << r.password;
    }
    // After the reset the first password no longer signs in, and the new account holds 0 points.
    EXPECT_TRUE(login(phone, "first-pass").empty());
    EXPECT_FALSE(login(phone, "new-pass").empty());
    EXPECT_EQ(service.points(phone), 0);
}

}  // namespace
}  // namespace standin_test
