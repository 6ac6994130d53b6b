// The key-value cache and the values it keeps protected at rest.
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/protected_value.h"
#include "store/kv_cache.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Points the key folder at a temp folder for the test, never at ~/.config.
class EnvVar {
public:
    // The old value, if there is one, is kept so the destructor can put it back; a null value
    // unsets the variable. Copying is deleted so the restore runs only once.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// dir is declared before xdg, so the temp folder exists before XDG_CONFIG_HOME points inside it.
// Members are destroyed in reverse order, so the variable is restored before the folder goes.
class KvCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    EnvVar xdg{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    fs::path key_file() const { return dir / "config" / "catalogdesk" / "secret.key"; }

    // Joins every regular file under folder, so a search for plain text covers the database and
    // any other file the cache writes there.
    std::string all_bytes_under(const fs::path& folder) {
        std::string bytes;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) bytes += read_file(e.path());
        return bytes;
    }
};

}  // namespace

// open creates the folder and cache.sqlite, and an unknown key gives no value. A later set
// replaces the earlier value for a key.
TEST_F(KvCacheTest, ValuesRoundTripAsJson) {
    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok()) << cache.error();
    EXPECT_TRUE(fs::exists(dir / "my_cache" / "cache.sqlite"));
    EXPECT_FALSE(cache->get("user").has_value());

    const nlohmann::ordered_json user = {{"username", "138"}, {"name", "张三"}, {"score", 12.5}, {"ids", {3, 1}}};
    ASSERT_TRUE(cache.value().set("user", user).ok());
    ASSERT_TRUE(cache.value().set("remember", true).ok());
    ASSERT_TRUE(cache.value().set("remember", false).ok());

    // A second object on the same folder sees what the first wrote.
    auto again = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get("user"), user);
    EXPECT_EQ(again->get("user")->dump(), user.dump());  // member order kept
    EXPECT_EQ(again->get("remember"), nlohmann::ordered_json(false));
}

// A regular file already at the path makes open fail.
TEST_F(KvCacheTest, OpenFailsWhereNoFolderCanBe) {
    write_file(dir / "taken", "a file");
    EXPECT_FALSE(KvCache::open(dir / "taken").ok());
}

// An empty secret reads back as an empty text, which is not the same as the no-value result for a
// missing key.
TEST_F(KvCacheTest, ProtectedValuesAreNotStoredInTheClear) {
    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok());
    const std::string secret = "Secret-密码-0123456789";
    ASSERT_TRUE(cache.value().set_protected("password", secret).ok());
    ASSERT_TRUE(cache.value().set_protected("token", "").ok());

    EXPECT_EQ(all_bytes_under(dir / "my_cache").find("Secret-"), std::string::npos);
    const auto stored = cache->get("password");
    ASSERT_TRUE(stored && stored->is_string());
    EXPECT_EQ(stored->get<std::string>().rfind("pv1:", 0), 0u);
    EXPECT_EQ(cache->get_protected("password"), secret);
    EXPECT_EQ(cache->get_protected("token"), "");
    EXPECT_FALSE(cache->get_protected("missing").has_value());
    // Sealing twice gives different texts (fresh nonce) for the same value.
    EXPECT_NE(protected_value::protect(secret), protected_value::protect(secret));
}

// The first protect creates the key: 32 bytes with mode 0600, in a folder with mode 0700. The
// folder then holds exactly one entry.
TEST_F(KvCacheTest, KeyFileIsPrivateToTheUser) {
    ASSERT_TRUE(protected_value::protect("x").has_value());
    EXPECT_EQ(protected_value::key_folder(), dir / "config" / "catalogdesk");
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the key itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
}

// Once the key file is deleted, the stored value cannot be opened and reads as absent. A key made
// afterwards is a new one and still cannot open it.
TEST_F(KvCacheTest, ValueSealedUnderAnotherKeyReadsAsAbsent) {
    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE(cache.value().set_protected("password", "old").ok());

    fs::remove(key_file());
    EXPECT_FALSE(cache->get_protected("password").has_value());
    EXPECT_FALSE(fs::exists(key_file()));  // reading never makes a key
    ASSERT_TRUE(protected_value::protect("new").has_value());
    EXPECT_FALSE(cache->get_protected("password").has_value());
}

// Every text not sealed here reads as absent: empty, no prefix, a bare prefix, a body of bad
// characters or too short, another prefix, one changed character past the prefix, or a text cut
// short or extended. A stored value that is not a string also gives no value from get_protected.
TEST_F(KvCacheTest, TextsNotSealedByUsReadAsAbsent) {
    const std::string good = *protected_value::protect("payload");
    std::string flipped = good;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "", "payload", "pv1:", "pv1:@@@@", "pv1:QUJD", "pv2:" + good.substr(4), flipped,
        good.substr(0, good.size() - 4), good + "AAAA",
    };
    for (const auto& c : cases) EXPECT_FALSE(protected_value::unprotect(c).has_value()) << c;
    EXPECT_EQ(protected_value::unprotect(good), "payload");

    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE(cache.value().set("password", 12345).ok());
    EXPECT_FALSE(cache->get_protected("password").has_value());
}

// Eight threads call protect at once with no key yet made. Each result must open with the one key
// left on disk, so the racing first uses cannot have written different keys.
TEST_F(KvCacheTest, RacingFirstUsesAgreeOnOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::optional<std::string>> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { sealed[i] = protected_value::protect("v" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(sealed[i].has_value()) << i;
        EXPECT_EQ(protected_value::unprotect(*sealed[i]), "v" + std::to_string(i));
    }
}

// key_folder uses XDG_CONFIG_HOME only when it holds an absolute path. Unset, empty or relative,
// it falls back to HOME/.config, and catalogdesk is added either way.
TEST(KeyFolder, FollowsXdgConfigHomeElseHome) {
    TempDir home;
    EnvVar h("HOME", home.path().c_str());
    struct Case { const char* xdg; fs::path expected; };
    const Case cases[] = {
        {"/tmp/xdg-elsewhere", fs::path("/tmp/xdg-elsewhere") / "catalogdesk"},
        {nullptr, home / ".config" / "catalogdesk"},
        {"", home / ".config" / "catalogdesk"},
        {"relative/dir", home / ".config" / "catalogdesk"},
    };
    for (const auto& c : cases) {
        EnvVar x("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(protected_value::key_folder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}
