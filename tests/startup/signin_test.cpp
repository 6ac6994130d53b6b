// Sign-in, registration and password reset against the stand-in service.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "platform/program_folder.h"
#include "platform/protected_value.h"
#include "settings_fixture.h"
#include "standin_service.h"
#include "startup/pwreset_page.h"
#include "startup/shell_screen.h"
#include "startup/signin_flow.h"
#include "startup/signin_screen.h"
#include "startup/signup_screen.h"
#include "store/kv_cache.h"
#include "store/settings.h"
#include "temp_dir.h"
#include "test_server.h"

namespace fs = std::filesystem;

namespace {

class SigninTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the variable and pointing XDG_CONFIG_HOME into the temp folder keeps every
        // test's settings lookup inside its own folder and out of the real user configuration.
        unsetenv("CATALOGDESK_SETTINGS");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        fs::create_directories(dir / "program");
        // ScopedWorkdir makes the temp folder the current directory until it is reset in TearDown,
        // so relative paths such as "image" and the cache files land inside it.
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        platform::set_program_folder_for_tests(dir / "program");
        recorder = &DialogRecorder::install();
        standin::StandinOptions options;
        options.log_requests = false;
        service = std::make_unique<standin::StandinService>(options);
        // start() must return a positive number, or the test stops here before any settings are
        // written.
        ASSERT_GT(service->start(), 0);
        // The settings are the service's own program_settings, so the screens talk to this
        // service; Settings::load must succeed before any screen is built.
        write_file(dir / "settings.json", json_text::pretty(service->program_settings()));
        ASSERT_TRUE(Settings::load().ok());
        // AppConsts keeps its token between instances, so an earlier test's token is cleared here
        // and token checks start from empty.
        AppConsts().modify_token("");
    }
    void TearDown() override {
        // Detached workers may still report to the windows deleted below, so they get up to 10 s
        // to finish first.
        EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 10000));
        // QPointer turns null when a window was already deleted as another's child, and deleting
        // the resulting null pointer does nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget()) windows.emplace_back(w);
        for (auto& w : windows) delete w.data();   // deleting one may delete others first
        // Runs deferred deletions before the program folder and working directory are put back.
        QApplication::processEvents();
        platform::set_program_folder_for_tests({});
        workdir.reset();
    }

    // The button exists only once start-up work has built the form, so waiting for btn_login means
    // the form is ready; the screen is deleted in TearDown.
    SigninScreen* start() {
        auto* screen = new SigninScreen;
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->btn_login != nullptr; }, 10000));
        return screen;
    }

    // Types into the form, presses the button and waits for the worker's hand-back.
    void sign_in(SigninScreen* screen, const QString& name, const QString& password) {
        screen->var_usr_name->setText(name);
        screen->var_usr_pwd->setText(password);
        // Either signal ends the wait, so a refused sign-in and one that opens the main window are
        // both awaited the same way.
        bool done = false;
        QObject::connect(screen, &SigninScreen::login_finished, [&] { done = true; });
        QObject::connect(screen, &SigninScreen::main_window_opened, [&] { done = true; });
        QTest::mouseClick(screen->btn_login, Qt::LeftButton);
        // A button still enabled after the click means no request was started (as with blank
        // fields), so there is nothing to wait for.
        if (!screen->btn_login->isEnabled()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        }
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    std::unique_ptr<standin::StandinService> service;
};

// A name of only spaces and a password of one space count as blank: each attempt gives exactly one
// info box, keeps the button usable, and the token endpoint is never called.
TEST_F(SigninTest, BlankNameOrPasswordSendsNothing) {
    SigninScreen* screen = start();
    for (auto [name, password] : {std::pair{"   ", "demo1234"}, std::pair{"13800000000", " "}}) {
        sign_in(screen, name, password);
        // taken() empties the recorder, so the second round sees only its own box.
        auto boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "信息提示");
        EXPECT_EQ(boxes[0].text, "用户名和密码不能为空！");
        EXPECT_TRUE(screen->btn_login->isEnabled());
    }
    EXPECT_EQ(service->request_count("api/user/token"), 0);
}

TEST_F(SigninTest, FirstSignInRecordsTheAccountAndOpensTheMainWindow) {
    SigninScreen* screen = start();
    // alive becomes null once the sign-in screen deletes itself after opening the main window.
    QPointer<SigninScreen> alive(screen);
    QWidget* shell = nullptr;
    QObject::connect(screen, &SigninScreen::main_window_opened, [&](QWidget* w) { shell = w; });
    // Spaces around both values are trimmed before use: the request and the stored row carry
    // "13800000000" and the stored password unprotects to "demo1234".
    sign_in(screen, "  13800000000 ", " demo1234 ");
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));
    EXPECT_EQ(service->last_request("api/user/token")->form_value("username"), "13800000000");

    // Column 0 of the user row is the id, column 2 the protected password, and column 3 stays
    // empty text.
    auto row = SQLiteCache().get_user("13800000000");
    ASSERT_TRUE(row);
    EXPECT_NE(db_text((*row)[2]), "demo1234");   // protected at rest
    EXPECT_EQ(protected_value::unprotect(db_text((*row)[2])), "demo1234");
    EXPECT_EQ(db_text((*row)[3]), "");

    // The my_cache store holds the signed-in user: an id equal to the row's, the name, the
    // protected password and the token.
    auto cache = KvCache::open("my_cache");
    ASSERT_TRUE(cache.ok());
    EXPECT_EQ(cache->get("user_id"), nlohmann::ordered_json(db_int((*row)[0]).value()));
    EXPECT_EQ(cache->get("username"), nlohmann::ordered_json("13800000000"));
    EXPECT_EQ(cache->get_protected("password"), "demo1234");
    const std::string token = cache->get_protected("token").value_or("");
    // rfind with position 0 is a prefix test: the token must start with "Bearer ", and the same
    // value must be the one AppConsts holds.
    EXPECT_EQ(token.rfind("Bearer ", 0), 0u);
    EXPECT_EQ(AppConsts().token(), token);

    // The main window's profile request carries the session token.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->request_count("api/user/profile") > 0; }, 5000));
    // The exact token string, prefix included, is sent as the Authorization header.
    EXPECT_EQ(service->last_request("api/user/profile")->header("Authorization"), token);
}

// Builds the tables by hand and calls async_login directly, with no window; a row inserted first
// takes id 1, so the new account's row gets id 2 with columns 4 and 5 at 0.
TEST_F(SigninTest, FirstSignInAddsARowWithZeroBalancesLaterOnesKeepIt) {
    KvCache cache = KvCache::open("my_cache").value();
    SQLiteCache db;
    for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
    add_user_columns_if_not_exist(db);
    AppConsts consts;
    db.insert_user("someone-else", "x", "", std::int64_t{5});
    ASSERT_EQ(async_login("13800000000", "demo1234", db, cache, consts).kind, LoginOutcome::OpenMainWindow);
    DbRow first = db.get_user("13800000000").value();
    EXPECT_EQ(db_int(first[0]), 2);
    EXPECT_EQ(db_int(first[4]), 0);
    EXPECT_EQ(db_int(first[5]), 0);
    EXPECT_EQ(cache.get("user_id"), nlohmann::ordered_json(2));

    // A score of 42 and a different stored password are written into the row; signing in again
    // with a new password must leave both, while the cache still takes the new password.
    db.update_user_score(2, std::int64_t{42});
    db._execute_query("UPDATE user SET password = 'old-sealed' WHERE id = 2", {}, true);
    // Re-adding the account with a new password makes the service accept "second pw".
    service->add_account("13800000000", "second pw", 1000, 50);
    LoginOutcome outcome = async_login("13800000000", "second pw", db, cache, consts);
    EXPECT_EQ(outcome.kind, LoginOutcome::OpenMainWindow) << outcome.text;
    DbRow row = db.get_user("13800000000").value();
    EXPECT_EQ(db_text(row[2]), "old-sealed");
    EXPECT_EQ(db_int(row[4]), 42);
    EXPECT_EQ(cache.get_protected("password"), "second pw");
    EXPECT_EQ(cache.get("user_id"), nlohmann::ordered_json(db_int(row[0]).value()));
}

// A refused password gives an info box with some text; with the service stopped the box says the
// connection failed, and neither the cache nor the database gains the account.
TEST_F(SigninTest, RefusalsAndNoConnectionLeaveTheCacheAlone) {
    KvCache cache = KvCache::open("my_cache").value();
    SQLiteCache db;
    for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
    AppConsts consts;

    LoginOutcome wrong = async_login("13800000000", "wrong", db, cache, consts);
    EXPECT_EQ(wrong.kind, LoginOutcome::InfoBox);
    EXPECT_FALSE(wrong.text.empty());

    service->stop();
    LoginOutcome offline = async_login("13800000000", "demo1234", db, cache, consts);
    EXPECT_EQ(offline.kind, LoginOutcome::InfoBox);
    EXPECT_EQ(offline.text, "无法连接");
    EXPECT_FALSE(cache.get("username"));
    EXPECT_FALSE(db.get_user("13800000000"));
}

// A separate server answers the token call with code "0" and each bad accessToken in turn: a
// number, an object, an empty string, null and an array. Each must end in an error box with no
// token kept in AppConsts or the cache.
TEST_F(SigninTest, ATokenThatIsNotANonEmptyTextFailsTheSignIn) {
    KvCache cache = KvCache::open("my_cache").value();
    SQLiteCache db;
    for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
    AppConsts consts;
    TestServer odd;
    std::string token_json;
    // The handler reads token_json by reference at request time, so changing it in the loop
    // changes the next answer without restarting the server.
    odd.server().Post("/api/user/token", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"0","message":"ok","data":{"accessToken":)" + token_json + "}}",
                        "application/json");
    });
    odd.start();
    install_test_settings(odd.base());
    for (const char* bad : {"5", R"({"a":1})", R"("")", "null", "[]"}) {
        token_json = bad;
        LoginOutcome outcome = async_login("13800000000", "demo1234", db, cache, consts);
        EXPECT_EQ(outcome.kind, LoginOutcome::ErrorBox) << bad;
        EXPECT_EQ(consts.token(), "") << bad;
        EXPECT_FALSE(cache.get("token")) << bad;
    }
}

// Creates the form, requires build() to succeed and shows it; it is deleted by TearDown unless it
// closes itself first.
template <class Window>
Window* open_form() {
    auto* w = new Window;
    EXPECT_TRUE(w->build().ok());
    w->show();
    return w;
}

// Fills the two entries, clicks btn_login and waits up to 10 s for request_done, which the forms
// emit after a refusal and after a success alike.
template <class Window>
void press_and_wait(Window* w, const QString& first, const QString& password) {
    w->first_entry->setText(first);
    w->password_entry->setText(password);
    bool done = false;
    QObject::connect(w, &AccountForm::request_done, [&] { done = true; });
    QTest::mouseClick(w->btn_login, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
}

TEST_F(SigninTest, RegistrationClosesOnSuccessAndKeepsTextsOnFailure) {
    // The forms load image/favicon.ico relative to the working folder, so it is copied in for
    // build() to succeed; without it opening fails, as the last test shows.
    fs::create_directories("image");
    fs::copy_file(fs::path(CATALOGDESK_SOURCE_DIR) / "resources/image/favicon.ico", "image/favicon.ico");
    auto* reg = open_form<SignupScreen>();
    QPointer<SignupScreen> alive(reg);
    EXPECT_EQ(reg->password_entry->echoMode(), QLineEdit::Password);

    // The phone is sent with its spaces and the password empty; the account already exists, so the
    // form stays open and keeps the typed text.
    press_and_wait(reg, " 13800000000 ", "");   // exists already: refused, sent as typed
    EXPECT_EQ(service->last_request("api/user/reg")->form_value("phone"), " 13800000000 ");
    EXPECT_EQ(service->last_request("api/user/reg")->form_value("password"), "");
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "信息提示");
    EXPECT_NE(boxes[0].text, "注册成功");
    ASSERT_TRUE(alive);
    EXPECT_EQ(reg->first_entry->text(), " 13800000000 ");

    press_and_wait(reg, "13900000001", "pw1");
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "注册成功");
    // On success the form closes itself and the service now holds the account.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));
    EXPECT_TRUE(service->has_account("13900000001"));
}

// The new password goes out in both the pwreset and password fields; on success the page closes,
// and with the service stopped it reports a request error and stays visible.
TEST_F(SigninTest, ResetSendsThePasswordTwiceAndReportsNoConnection) {
    fs::create_directories("image");
    fs::copy_file(fs::path(CATALOGDESK_SOURCE_DIR) / "resources/image/favicon.ico", "image/favicon.ico");
    auto* page = open_form<PwresetPage>();
    QPointer<PwresetPage> alive(page);
    press_and_wait(page, "13800000000", "newpw");
    auto req = service->last_request("api/user/resetPass");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->form_value("pwreset"), "newpw");
    EXPECT_EQ(req->form_value("password"), "newpw");
    EXPECT_EQ(recorder->taken().at(0).text, "修改成功");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));

    // A new page is opened because the first one closed itself after succeeding.
    service->stop();
    auto* again = open_form<PwresetPage>();
    press_and_wait(again, "13800000000", "x");
    EXPECT_EQ(recorder->taken().at(0).text, "请求错误");
    EXPECT_TRUE(again->isVisible());
}

// Typing at once goes into the user name; Enter in a first field moves to
// the password, and Enter there submits, on every form.
TEST_F(SigninTest, TheKeyboardAloneFillsAndSendsEachForm) {
    // Focus starts in the name field; Return there moves it to the password field.
    SigninScreen* screen = start();
    EXPECT_EQ(screen->focusWidget(), screen->var_usr_name);
    QTest::keyClick(screen->var_usr_name, Qt::Key_Return);
    EXPECT_EQ(screen->focusWidget(), screen->var_usr_pwd);

    fs::create_directories("image");
    fs::copy_file(fs::path(CATALOGDESK_SOURCE_DIR) / "resources/image/favicon.ico", "image/favicon.ico");
    // For each form, Return in the first entry only moves focus and sends nothing; Return in the
    // password entry sends exactly one request to path. SCOPED_TRACE marks failures with the path,
    // and taken() clears the result box before the next form.
    const auto enter_sends = [&](AccountForm* w, const char* path) {
        SCOPED_TRACE(path);
        w->first_entry->setText("13800000000");
        w->password_entry->setText("pw");
        QTest::keyClick(w->first_entry, Qt::Key_Return);
        EXPECT_EQ(w->focusWidget(), w->password_entry);
        EXPECT_EQ(service->request_count(path), 0);
        bool done = false;
        QObject::connect(w, &AccountForm::request_done, [&] { done = true; });
        QTest::keyClick(w->password_entry, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_EQ(service->request_count(path), 1);
        recorder->taken();
    };
    enter_sends(open_form<SignupScreen>(), "api/user/reg");
    enter_sends(open_form<PwresetPage>(), "api/user/resetPass");
}

// No icon is copied here, so user_reg cannot open the registration window: it shows one error box
// whose text starts with a fixed prefix, checked with rfind at position 0.
TEST_F(SigninTest, AWindowWithoutItsIconIsNotOpened) {
    SigninScreen* screen = start();
    screen->user_reg();
    QTest::qWait(50);
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "错误");
    EXPECT_EQ(boxes[0].text.rfind("打开注册页失败：", 0), 0u);
}

}  // namespace
