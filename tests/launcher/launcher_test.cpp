// The modular packaging: the launcher program with the module folder, and the
// start-up module loaded by name as the launcher loads it, signing in through
// modules that it loads in turn.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "launcher/module_loader.h"
#include "platform/program_folder.h"
#include "standin_service.h"
#include "startup/program_entry.h"
#include "store/app_consts.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The build's module folder, fixed at compile time; the packaging copies are made from it, and the
// in-process tests load the start-up module from it.
const fs::path kModules = CATALOGDESK_MODULE_DIR;

// Accepts both shared-library namings, so one module name drops the file on either platform:
// "signin_screen" matches "libsignin_screen.so" or "signin_screen.dll".
bool is_module_file(const fs::path& file, const std::string& module) {
    const std::string name = file.filename().string();
    return name == "lib" + module + ".so" || name == module + ".dll";
}

// The packaging's files (launcher, modules, pictures) in another folder, but
// for the modules left out. Linked where the file system allows it, so that a
// module loaded from here is the very file already loaded from the build.
void copy_packaging(const fs::path& to, const std::vector<std::string>& left_out = {}) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(kModules)) {
        const fs::path& from = entry.path();
        const std::string name = from.filename().string();
        // Only the launcher (matched by its file name), the "image" folder and shared libraries
        // are taken; anything else in the build folder is skipped.
        const bool wanted = name == fs::path(CATALOGDESK_LAUNCHER).filename().string() || name == "image" ||
                            from.extension() == ".so" || from.extension() == ".dll";
        const bool dropped = std::any_of(left_out.begin(), left_out.end(),
                                         [&](const std::string& m) { return is_module_file(from, m); });
        if (!wanted || dropped) continue;
        // A folder cannot be hard-linked, so the picture folder is copied in full instead.
        if (entry.is_directory()) {
            fs::copy(from, to / name, fs::copy_options::recursive);
            continue;
        }
        // The error code keeps a failed link (for example across file systems) from throwing; the
        // plain copy that follows does throw if it fails too.
        std::error_code ec;
        fs::create_hard_link(from, to / name, ec);
        if (ec) fs::copy_file(from, to / name);
    }
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt reads per-user configuration under XDG_CONFIG_HOME on Linux, so pointing it into the
        // temporary folder keeps anything written there out of the real home folder.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        fs::create_directories(dir / "work");
        // The windows read their icon from the working folder.
        fs::copy(kModules / "image", dir / "work" / "image", fs::copy_options::recursive);
        fs::create_directories(dir / "program");
        standin::StandinOptions options;
        options.log_requests = false;
        service = std::make_unique<standin::StandinService>(options);
        ASSERT_GT(service->start(), 0);
        write_file(dir / "work" / "settings.json", json_text::pretty(service->program_settings()));
        // Message boxes are caught by the recorder rather than shown and blocking, so the tests
        // can read their titles and texts.
        recorder = &DialogRecorder::install();
    }

    void TearDown() override {
        // Waits up to ten seconds for detached workers to end, so none is still running when the
        // windows below are deleted.
        EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 10000));
        // The windows are gathered before any is deleted, and held by QPointer: if deleting one
        // also deletes another, its pointer turns null and the later delete does nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget()) windows.emplace_back(w);
        for (auto& w : windows) delete w.data();
        // Lets pending events, deferred deletions among them, run before the next test starts.
        QApplication::processEvents();
        // An empty path undoes the program folder set by the in-process tests.
        platform::set_program_folder_for_tests({});
    }

    // Runs the launcher of a packaging folder in the work folder.
    void start_launcher(QProcess& launcher, const fs::path& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the launcher open its windows without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(QString::fromStdString((dir / "work").string()));
        // The launcher is run from the packaging folder, which it treats as its program folder,
        // while its working folder is the work folder.
        launcher.start(QString::fromStdString((folder / fs::path(CATALOGDESK_LAUNCHER).filename()).string()), {});
        ASSERT_TRUE(launcher.waitForStarted());
    }

    // The start-up window, made by the start-up module loaded by name (as the
    // launcher does), with its siblings looked up in sibling_folder.
    QWidget* start_window(const fs::path& sibling_folder) {
        // Looks up the exported start function in the "signin_screen" module, typed by the
        // declared function it stands for, the same way the launcher loads it.
        auto start = module_loader::function<decltype(&catalogdesk_start_window)>(
            QString::fromStdString(kModules.string()), "signin_screen", "catalogdesk_start_window");
        EXPECT_TRUE(start.ok()) << start.error();
        // On a failed load the loader's error is recorded and nullptr is returned, which the
        // callers' assertions then catch.
        if (!start) return nullptr;
        // The folder is passed as a C string; the window loads its sibling modules from it, so a
        // partial folder makes just those loads fail.
        QWidget* window = start.value()(sibling_folder.string().c_str());
        window->show();
        return window;
    }

    // The first button whose text matches exactly, or nullptr when none does.
    QPushButton* button(QWidget* window, const QString& text) {
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    QLabel* label(QWidget* window, const QString& text) {
        for (auto* l : window->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return nullptr;
    }

    void sign_in(QWidget* window) {
        // The sign-in button shows only once initialisation has finished, hence the wait; its
        // text, spaces included, must match exactly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button(window, " 登  录 ") != nullptr; }, 20000));
        auto entries = window->findChildren<QLineEdit*>();
        // The form has exactly two entries: the account first, the password second.
        ASSERT_EQ(entries.size(), 2);
        entries[0]->setText("13800000000");
        entries[1]->setText("demo1234");
        QTest::mouseClick(button(window, " 登  录 "), Qt::LeftButton);
    }

    // Only visible windows count, so a window that has been hidden is treated as gone, the same as
    // one that was deleted.
    static QWidget* top_level(const char* class_name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && std::string(w->metaObject()->className()) == class_name) return w;
        return nullptr;
    }

    TempDir dir;
    std::unique_ptr<standin::StandinService> service;
    DialogRecorder* recorder = nullptr;
};

TEST_F(LauncherTest, LauncherRunsTheStartupWindowFromTheModuleFolder) {
    const fs::path folder = dir / "packaging";
    copy_packaging(folder);
    QProcess launcher;
    start_launcher(launcher, folder);
    // The initialisation's last download: the navigation tree, written into
    // the working folder; the launcher goes on with the sign-in form.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return fs::exists(dir / "work" / "nav.json") || launcher.state() != QProcess::Running; }, 60000));
    // Half a second more shows the launcher did not quit right after writing the tree.
    QTest::qWait(500);
    EXPECT_EQ(launcher.state(), QProcess::Running) << launcher.readAllStandardError().toStdString();
    EXPECT_GT(service->request_count("update/pdd_category.json"), 0);
    // The program folder is made beside the launcher in the packaging folder, not in the work
    // folder.
    EXPECT_TRUE(fs::is_directory(folder / "pdd"));   // the program folder is the launcher's
    launcher.kill();
    launcher.waitForFinished();
}

TEST_F(LauncherTest, WithoutTheStartupModuleTheLauncherEndsWithTheLoadersReport) {
    const fs::path folder = dir / "packaging";
    copy_packaging(folder, {"signin_screen"});
    QProcess launcher;
    start_launcher(launcher, folder);
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    // Exit code 1 with a normal exit: the launcher reports the failed load itself, and the
    // category download never starts.
    EXPECT_EQ(launcher.exitCode(), 1);
    const std::string report = launcher.readAllStandardError().toStdString();
    EXPECT_NE(report.find("Cannot load library"), std::string::npos) << report;
    EXPECT_NE(report.find("signin_screen"), std::string::npos) << report;
    EXPECT_EQ(service->request_count("update/pdd_category.json"), 0);
}

TEST_F(LauncherTest, SignInThroughTheModulesReachesTheMainWindowWithOneToken) {
    ScopedWorkdir workdir(dir / "work");
    platform::set_program_folder_for_tests(dir / "program");
    // The token is cleared first, so any token seen later can only have been set by this sign-in.
    AppConsts().modify_token("");
    // The full build folder supplies every sibling module.
    QWidget* window = start_window(kModules);
    ASSERT_NE(window, nullptr);
    // The title is set once the window is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == "mart-edition4"; }, 20000));

    // Registration opens from its own module beside the start-up window.
    QTest::mouseClick(label(window, "点击注册"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return top_level("AccountForm") != nullptr; }, 10000));
    EXPECT_TRUE(label(top_level("AccountForm"), "用户名"));

    sign_in(window);
    ASSERT_TRUE(QTest::qWaitFor([] { return top_level("ShellScreen") != nullptr; }, 20000));
    EXPECT_EQ(top_level("ShellScreen")->windowTitle(), "mart-edition4");
    // The sign-in window is hidden or deleted once the main window is up.
    EXPECT_EQ(top_level("SigninScreen"), nullptr);

    // The token set at sign-in is the one the header and the catalogue send.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service->last_request("api/api/search") && service->last_request("api/user/profile"); }, 20000));
    const std::string searched = service->last_request("api/api/search")->header("Authorization");
    // The header must start with "Bearer " and carry something after it.
    EXPECT_EQ(searched.rfind("Bearer ", 0), 0u) << searched;
    EXPECT_GT(searched.size(), std::string("Bearer ").size());
    EXPECT_EQ(service->last_request("api/user/profile")->header("Authorization"), searched);
    // No message box came up anywhere along the way.
    EXPECT_TRUE(recorder->seen().empty());
}

TEST_F(LauncherTest, SiblingsThatCannotBeLoadedFailTheirOperation) {
    ScopedWorkdir workdir(dir / "work");
    platform::set_program_folder_for_tests(dir / "program");
    const fs::path partial = dir / "partial";
    copy_packaging(partial, {"signup_screen", "pwreset", "shell_screen"});
    // QPointer, because a failed main-window load may delete the sign-in window, and the waits
    // below must see that as a null pointer.
    QPointer<QWidget> window = start_window(partial);
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == "mart-edition4"; }, 20000));

    // Each link, paired with the text its error box must start with.
    const std::pair<QString, std::string> links[] = {{"点击注册", "打开注册页失败："}, {"修改密码", "打开修改密码页失败："}};
    for (const auto& [link, failure] : links) {
        QTest::mouseClick(label(window, link), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->count() > 0; }, 10000));
        const auto boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "错误");
        // rfind at position 0 tests for a prefix: the module-specific text, then the loader's
        // message.
        EXPECT_EQ(boxes[0].text.rfind(failure + "Cannot load library", 0), 0u) << boxes[0].text;
    }

    // Without the main window's module the sign-in ends the program quietly.
    testing::internal::CaptureStdout();
    sign_in(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 20000));
    // A short wait so the print has gone out before the capture ends.
    QTest::qWait(50);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("无法打开主窗口: Cannot load library"), std::string::npos) << out;
    EXPECT_EQ(top_level("ShellScreen"), nullptr);
    EXPECT_TRUE(recorder->seen().empty());
}

TEST_F(LauncherTest, WithoutTheAccountClientInitialisationOrSignInFails) {
    ScopedWorkdir workdir(dir / "work");
    platform::set_program_folder_for_tests(dir / "program");
    const fs::path partial = dir / "partial";
    // Without account_client, and without both registration modules, so that only the account
    // client's failure is examined.
    copy_packaging(partial, {"account_client", "signup_screen", "pwreset"});

    // The navigation tree needs the account client: the initialisation fails.
    QWidget* first = start_window(partial);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->count() > 0; }, 20000));
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "初始化失败");
    EXPECT_EQ(boxes[0].text.rfind("出错：Cannot load library", 0), 0u) << boxes[0].text;
    // With initialisation failed, the form never shows a sign-in button.
    EXPECT_EQ(button(first, " 登  录 "), nullptr);
    delete first;

    // With the tree on disk the form comes up, and the sign-in fails instead.
    write_file(dir / "work" / "nav.json", "{}");
    QWidget* second = start_window(partial);
    sign_in(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->count() > 0; }, 20000));
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "登录失败");
    EXPECT_EQ(boxes[0].text.rfind("Cannot load library", 0), 0u) << boxes[0].text;
    // After the failed sign-in the button is enabled again, so the user can retry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button(second, " 登  录 ")->isEnabled(); }, 10000));
    EXPECT_EQ(top_level("ShellScreen"), nullptr);
}

}  // namespace
