/*
 * Builds a settings object naming every key the service reads, with each service address set to
 * one base URL and two-second timeouts, and installs it as the process-wide settings for the
 * tests.
 */
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include "store/settings.h"

nlohmann::ordered_json test_settings(const std::string& api_base, const std::string& update_base) {
    // An empty update_base puts the update page under the API base: base B gives B +
    // "update/down_version.html".
    const std::string update = update_base.empty() ? api_base + "update/" : update_base;
    return {
        {"api", api_base},
        {"api_tb", api_base},
        {"jx_store", api_base},
        {"update_url", update + "down_version.html"},
        {"sign_key", "k3y-for-tests-000000"},
        {"client_id", "2"},
        {"client_secret", "test-client-secret-0123456789abcdefghijkl"},
        {"login_key", "$2y$10$testtesttesttesttesttesttesttesttesttesttesttesttestte"},
        {"captcha", "1234"},
        {"tb_token", "TESTTOKEN01234567890"},
        {"connect_timeout", 2},
        {"read_timeout", 2},
    };
}

void install_test_settings(const std::string& api_base, const std::string& update_base) {
    auto st = Settings::install(test_settings(api_base, update_base));
    ASSERT_TRUE(st.ok()) << st.error();
}
