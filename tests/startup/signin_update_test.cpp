// The update area of the sign-in form against the stand-in's update site.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "platform/program_folder.h"
#include "signin_site_fixture.h"
#include "standin_service.h"
#include "startup/signin_screen.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The program under test is version 3, as the labels show; start_site publishes the given version
// with two release-note lines.
class SigninUpdateTest : public SigninSiteFixture {
protected:
    void start_site(int version) {
        standin::StandinOptions options;
        options.published_version = version;
        options.release_notes = {"修复了下载问题", "新增筛选"};
        start_service(options);
    }
    // QPointer is null if the screen deleted itself, in which case deleting it does nothing; the
    // fixture's folders and TMPDIR are restored last.
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 10000));
        delete screen.data();
        QApplication::processEvents();
        restore_surroundings();
    }

    // Builds the window and waits until the update check has shown its result.
    void start_checked() {
        // update_checked fires once the check's result is on screen, which can take up to 15 s.
        screen = new SigninScreen;
        bool checked = false;
        QObject::connect(screen, &SigninScreen::update_checked, [&] { checked = true; });
        screen->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, 15000));
    }

    QPointer<SigninScreen> screen;
};

TEST_F(SigninUpdateTest, NewerVersionShowsNotesAndIsOfferedAndDeclined) {
    start_site(4);
    // The queued answer is given to the next question box, so the offer is declined without a
    // user.
    recorder->queue_answer(false);
    start_checked();
    // The notes show a heading naming version 4, then one line per release note.
    EXPECT_EQ(screen->update_text->toPlainText(), "版本 4 更新内容\n修复了下载问题\n新增筛选");
    EXPECT_TRUE(screen->update_text->isReadOnly());
    EXPECT_EQ(screen->version_label->text(), "当前版本：3 | 最新版本：4");
    EXPECT_EQ(screen->latest_version, "4");
    const auto asked = recorder->taken();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, "ask");
    EXPECT_EQ(asked[0].title, "更新提示");
    EXPECT_EQ(asked[0].text, "检测到新版本 4，是否立即下载并更新？");
    // After the declined offer the button stays usable, no progress bar shows and the package is
    // never requested.
    QTest::qWait(50);
    EXPECT_TRUE(screen->btn_login->isEnabled());
    EXPECT_FALSE(screen->progress->isVisible());
    EXPECT_EQ(service->request_count("update/mart-edition4.zip"), 0);
}

TEST_F(SigninUpdateTest, EqualVersionShowsBothNumbersWithoutAnOffer) {
    start_site(3);
    start_checked();
    EXPECT_EQ(screen->version_label->text(), "当前版本：3 | 最新版本：3");
    EXPECT_EQ(recorder->count(), 0u);
}

// set_fault makes the package request fail after the offer is accepted: update_finished(false)
// follows two boxes, the question then the error, and the progress bar stays visible at 0 with its
// download label. The restart script file reads back empty.
TEST_F(SigninUpdateTest, FailedDownloadReportsAndGivesTheButtonBack) {
    start_site(4);
    service->set_fault("update/mart-edition4.zip", standin::Fault::Unavailable);
    recorder->queue_answer(true);
    bool finished = false;
    screen = new SigninScreen;
    QObject::connect(screen, &SigninScreen::update_finished, [&](bool restarting) {
        EXPECT_FALSE(restarting);
        finished = true;
    });
    screen->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    const auto seen = recorder->taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, "error");
    EXPECT_EQ(seen[1].title, "更新失败");
    EXPECT_EQ(seen[1].text, "更新包下载失败，请检查网络连接。");
    EXPECT_EQ(screen->btn_login->text(), " 登  录 ");
    EXPECT_TRUE(screen->btn_login->isEnabled());
    EXPECT_TRUE(screen->progress->isVisible());
    EXPECT_EQ(screen->progress->value(), 0);
    EXPECT_EQ(screen->progress_label->text(), "正在下载更新包...");
    EXPECT_EQ(read_file(dir / "program" / "restart.sh"), "");
}

// An accepted update installs the package, writes the restart script for this
// process and closes every window of the program, not only this one. (The
// script waits for the test program to end and then finds its folders gone.)
TEST_F(SigninUpdateTest, AcceptedUpdateClosesEveryWindowForTheRestart) {
    start_site(4);
    recorder->queue_answer(true);
    // An unrelated window that deletes itself on close checks that the update closes every window,
    // not only the sign-in screen.
    QPointer<QWidget> other = new QWidget;
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    bool restarting = false;
    screen = new SigninScreen;
    QObject::connect(screen, &SigninScreen::update_finished, [&](bool r) { restarting = r; });
    screen->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarting; }, 20000));
    QTest::qWait(50);
    // A window counts as closed whether it was deleted (null pointer) or only hidden.
    EXPECT_TRUE(!other || !other->isVisible());
    EXPECT_TRUE(!screen || !screen->isVisible());
    EXPECT_EQ(read_file(dir / "program" / fs::u8path("更新说明.txt")).rfind("版本 4 更新内容", 0), 0u);
    const std::string script = read_file(dir / "program" / "restart.sh");
    // The script names this process on a line "pid=<id>", which is how it knows which process to
    // wait for.
    EXPECT_NE(script.find("pid=" + std::to_string(getpid()) + "\n"), std::string::npos) << script;
}

}  // namespace
