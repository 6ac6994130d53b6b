#pragma once
// A sign-in form's surroundings for tests: a temporary working folder,
// program folder and temporary folder, the dialog recorder, and the stand-in
// service with the program's settings pointing at it.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/json_text.h"
#include "dialog_recorder.h"
#include "platform/program_folder.h"
#include "standin_service.h"
#include "store/settings.h"
#include "temp_dir.h"

class SigninSiteFixture : public ::testing::Test {
protected:
    void start_service(standin::StandinOptions options) {
        namespace fs = std::filesystem;
        unsetenv("CATALOGDESK_SETTINGS");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // An update leaves its temporary folder behind: keep it in ours.
        fs::create_directories(dir / "tmp");
        old_tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        fs::create_directories(dir / "program");
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        platform::set_program_folder_for_tests(dir / "program");
        recorder = &DialogRecorder::install();
        options.log_requests = false;
        service = std::make_unique<standin::StandinService>(options);
        ASSERT_GT(service->start(), 0);
        write_file(dir / "settings.json", json_text::pretty(service->program_settings()));
        ASSERT_TRUE(Settings::load().ok());
    }

    // After the windows are gone: the process's folders and environment back.
    void restore_surroundings() {
        platform::set_program_folder_for_tests({});
        workdir.reset();
        if (old_tmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    std::unique_ptr<standin::StandinService> service;
    std::string old_tmpdir;
};
