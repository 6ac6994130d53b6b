// The program's own file and folder choosers opened in the folder that holds
// the running store: they must leave the store's locks as they were, so that
// another program opening the store can never take it from under this one.
// The end closes every connection for good, so this is a program of its own.
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>


#include "common/dialogs.h"
#include "common/ui.h"
#include "dialog_recorder.h"
#include "store/sqlite_cache.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string child(const QString& mode, const fs::path& file) {
    QProcess p;
    p.start(STORE_CHILD, {mode, QString::fromStdString(file.string())});
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.readAllStandardOutput().trimmed().toStdString();
}

// Opens the chooser, waits until it has listed the folder (and a while more,
// for what it fetches about each entry), then cancels it.
std::optional<fs::path> list_and_cancel(const std::function<std::optional<fs::path>()>& open_chooser,
                                        const fs::path& folder) {
    bool listed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!model) return;
        const QModelIndex at = model->index(QString::fromStdString(folder.string()));
        if (!listed && at.isValid() && model->rowCount(at) > 0) {
            listed = true;
            QTimer::singleShot(1000, dialog, [dialog] { dialog->reject(); });
        }
    });
    poll.start(20);
    auto chosen = open_chooser();
    EXPECT_TRUE(listed);
    return chosen;
}

// The store's rows and its own verdict, opened alone after the program's end.
struct Seen { std::string check; int down_rows = -1; };
Seen open_alone(const fs::path& file) {
    const auto check = read_alone(file, "PRAGMA quick_check");
    return {check.empty() ? std::string() : check[0], count_alone(file, "down")};
}

TEST(StoreChooser, ListingTheStoresFolderKeepsItsLocksAndAnOutsideReaderHarmsNothing) {
    TempDir dir;
    ScopedWorkdir workdir(dir.path());   // the choosers open in the working folder
    fs::create_directories(dir / "sub");
    write_file(dir / "notes.txt", "a file to list");
    SQLiteCache db{dir / "cache.db"};
    testing::internal::CaptureStdout();
    run_schema_setup(db);
    testing::internal::GetCapturedStdout();
    int rows = 0;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(db.insert_down({down_row(++rows)}));
    ASSERT_EQ(child("probe", dir / "cache.db"), "file:held index:held");

    ui::install_qt_dialogs();
    Dialogs& chooser = dialogs();
    struct Case { const char* what; std::function<std::optional<fs::path>()> open; };
    const Case cases[] = {
        {"folder", [&] { return chooser.choose_folder(nullptr, "选择TXT文件所在文件夹"); }},
        {"file", [&] { return chooser.choose_file(nullptr, "选择文件", "TXT (*.txt)"); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list_and_cancel(c.open, dir.path()), std::nullopt) << c.what;
        EXPECT_EQ(child("probe", dir / "cache.db"), "file:held index:held") << c.what;

        // Another program reads the store and goes; this one writes on.
        const std::string tables = child("read", dir / "cache.db");
        EXPECT_GE(std::atoi(tables.c_str()), static_cast<int>(SQLiteCache::table_specs().size())) << c.what << tables;
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(db.insert_down({down_row(++rows)}));
        EXPECT_TRUE(fs::exists(dir / "cache.db-wal")) << c.what;
    }
    DialogRecorder::install();

    SQLiteCache::close_all_connections();   // the program's normal end
    EXPECT_FALSE(fs::exists(dir / "cache.db-wal"));
    const Seen seen = open_alone(dir / "cache.db");
    EXPECT_EQ(seen.check, "ok");
    EXPECT_EQ(seen.down_rows, rows);
}

}  // namespace
