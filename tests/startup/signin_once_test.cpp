// One sign-in or update at a time in the sign-in form, whatever starts it:
// Enter pressed twice, Enter during an update, and the update offer while a
// sign-in is out or after the window has gone.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "platform/program_folder.h"
#include "signin_site_fixture.h"
#include "standin_service.h"
#include "startup/shell_screen.h"
#include "startup/signin_screen.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class SigninOnceTest : public SigninSiteFixture {
protected:
    void start_service(int published_version) {
        standin::StandinOptions options;
        options.published_version = published_version;
        options.stall_time = std::chrono::milliseconds(1500);
        SigninSiteFixture::start_service(options);
        if (HasFatalFailure()) return;
        AppConsts().modify_token("");
    }
    void TearDown() override {
        if (service) service->stop();   // cuts any stall short
        EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget()) windows.emplace_back(w);
        for (auto& w : windows) delete w.data();
        QApplication::processEvents();
        restore_surroundings();
    }

    // The form shown and the update check done.
    SigninScreen* start() {
        auto* screen = new SigninScreen;
        bool checked = false;
        QObject::connect(screen, &SigninScreen::update_checked, [&] { checked = true; });
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return checked; }, 15000));
        QTest::qWait(20);   // a declined offer gives the button back through the loop
        opened = 0;
        QObject::connect(screen, &SigninScreen::main_window_opened, [this] { ++opened; });
        return screen;
    }

    void type(SigninScreen* screen, const char* password) {
        screen->var_usr_name->setText("13800000000");
        screen->var_usr_pwd->setText(password);
    }

    // The update check finds a newer version while the sign-in waits for the
    // service; the offer is declined if made. Returns the boxes shown.
    std::vector<RecordedDialog> offer_during_sign_in(const char* password) {
        start_service(3);
        SigninScreen* screen = start();
        QPointer<SigninScreen> alive(screen);
        type(screen, password);
        service->set_fault("api/user/token", standin::Fault::Stall);
        QTest::keyClick(screen->var_usr_pwd, Qt::Key_Return);
        screen->latest_version = "4";
        recorder->queue_answer(false);
        screen->start_update_and_exit();
        EXPECT_EQ(recorder->count(), 0u);   // not while the sign-in is out
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alive || screen->btn_login->isEnabled(); }, 10000));
        QTest::qWait(50);
        return recorder->taken();
    }

    static int main_windows() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<ShellScreen*>(w) != nullptr;
        return n;
    }

    int opened = 0;
};

TEST_F(SigninOnceTest, EnterTwiceSignsInOnceAndOpensOneMainWindow) {
    start_service(3);
    SigninScreen* screen = start();
    QPointer<SigninScreen> alive(screen);
    type(screen, "demo1234");
    service->set_fault("api/user/token", standin::Fault::Stall);
    QTest::keyClick(screen->var_usr_pwd, Qt::Key_Return);
    QTest::keyClick(screen->var_usr_pwd, Qt::Key_Return);
    QTest::mouseClick(screen->btn_login, Qt::LeftButton);   // disabled: nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 10000));
    QTest::qWait(2000);   // what a second sign-in would take
    EXPECT_EQ(service->request_count("api/user/token"), 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(main_windows(), 1);
}

TEST_F(SigninOnceTest, EnterDuringAnUpdateSignsNothingIn) {
    start_service(3);
    SigninScreen* screen = start();
    type(screen, "demo1234");
    service->set_fault("update/mart-edition4.zip", standin::Fault::Stall);
    bool failed = false;
    QObject::connect(screen, &SigninScreen::update_finished, [&](bool restarting) { failed = !restarting; });
    screen->latest_version = "4";
    recorder->queue_answer(true);
    screen->start_update_and_exit();
    ASSERT_EQ(screen->btn_login->text(), "正在更新...");
    QTest::keyClick(screen->var_usr_pwd, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->request_count("update/mart-edition4.zip") > 0; }, 5000));
    service->stop();   // the download fails: the form comes back
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, 20000));
    EXPECT_EQ(service->request_count("api/user/token"), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(screen->btn_login->isEnabled());
}

TEST_F(SigninOnceTest, AnOfferWhileASignInIsOutIsDroppedWhenTheMainWindowOpens) {
    const auto boxes = offer_during_sign_in("demo1234");
    // The main window replaced the form: no offer, no update under it.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(service->request_count("update/mart-edition4.zip"), 0);
}

TEST_F(SigninOnceTest, AnOfferWhileASignInIsOutFollowsAFailedSignIn) {
    const auto boxes = offer_during_sign_in("wrong-password");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "信息提示");
    EXPECT_EQ(boxes[1].kind, "ask");
    EXPECT_EQ(boxes[1].text, "检测到新版本 4，是否立即下载并更新？");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(service->request_count("update/mart-edition4.zip"), 0);   // declined
}

// A question box that, while it is open, lets the sign-in window go.
class WindowGoesWhileAsked : public DialogRecorder {
public:
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
        DialogRecorder::ask_yes_no(parent, title, text);
        if (auto* screen = qobject_cast<SigninScreen*>(parent)) screen->destroy();
        return true;
    }
};

TEST_F(SigninOnceTest, AnOfferAnsweredAfterTheWindowWentStartsNoUpdate) {
    start_service(3);
    SigninScreen* screen = start();
    install_dialogs(std::make_unique<WindowGoesWhileAsked>());
    screen->latest_version = "4";
    screen->start_update_and_exit();
    QTest::qWait(300);
    EXPECT_EQ(service->request_count("update/mart-edition4.zip"), 0);
}

}  // namespace
