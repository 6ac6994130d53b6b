// The settings half of the filter settings page, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "common/ui.h"
#include "dialog_recorder.h"
#include "fileproc/batch_panel.h"
#include "fileproc/filter_settings.h"
#include "fileproc/filterset_screen.h"
#include "store/sqlite_cache.h"
#include "owned_window.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary working directory, a dialog recorder, and cache tables with the
// setting columns already in place before any page is built. Every default-constructed SQLiteCache
// here reaches the same data the page reads and writes, as SaveAndRestart shows by reading back
// the saved row.
class FiltersetScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        recorder = &DialogRecorder::install();
        // This cache lives only during setup, but the tables it creates remain for the page and
        // for the checks.
        SQLiteCache db;
        for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
        add_setting_columns_if_not_exist(db);
    }
    void TearDown() override {
        // Deleting the page before restoring the working directory lets its teardown run inside
        // the temp dir.
        close();
        workdir.reset();
    }

    // Each call drops any earlier page and builds a new one from what is stored, which is how the
    // tests simulate a restart. Host and page are both resized so the layout has room.
    FiltersetScreen& open() {
        close();
        host = std::make_unique<QWidget>();
        screen = new FiltersetScreen(host.get(), nullptr);
        host->resize(1000, 800);
        screen->resize(1000, 800);
        host->show();
        return *screen;
    }
    void close() {
        host.reset();   // the page and its sample windows go with it
        screen = nullptr;
        // Flushes deferred deletions, so the old page's sample windows are gone before the next
        // check counts top-level windows.
        QApplication::processEvents();
    }

    // Labels of the ticked format boxes in format_checks' iteration order. SaveAndRestart expects
    // 格式1 before 格式3 even though 格式3 was clicked first.
    std::vector<std::string> ticked() const {
        std::vector<std::string> out;
        for (const auto& [label, box] : screen->format_checks)
            if (box->isChecked()) out.push_back(label);
        return out;
    }
    // Each statement goes through a fresh default cache, and an error fails the test.
    void sql(const std::string& statement) {
        ASSERT_TRUE(SQLiteCache()._execute_query(statement, {}, true)) << statement;
    }
    // Sample windows are separate top-level windows, so they are found by title suffix among the
    // visible top-level widgets.
    std::vector<QWidget*> sample_windows() const {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle().endsWith("JSON实例") && w->isVisible()) out.push_back(w);
        return out;
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    std::unique_ptr<QWidget> host;
    FiltersetScreen* screen = nullptr;
};

// A first start has no row and no words file: the folder choice is "0", nothing is ticked, the
// default word is shown, and no dialog appears.
TEST_F(FiltersetScreenTest, FirstStart) {
    auto& s = open();
    EXPECT_TRUE(s.folder_no->isChecked());
    EXPECT_FALSE(s.folder_yes->isChecked());
    EXPECT_EQ(s.folder_choice(), "0");
    EXPECT_TRUE(ticked().empty());
    EXPECT_EQ(s.filter_words_text->toPlainText(), "莆田");
    // When the words file is missing, opening the page creates it holding the default word.
    EXPECT_EQ(read_file("filter_words.txt"), "莆田");
    EXPECT_FALSE(SQLiteCache().get_setting());   // building the page writes no row
    EXPECT_TRUE(recorder->taken().empty());
}

// The page as the main window holds it on a 1366 x 768 screen, after a
// batch has put its three result lines above the settings: the word editor
// and the save button can still be seen whole (the page scrolls to them).
TEST_F(FiltersetScreenTest, AfterABatchTheEditorKeepsItsWholeFrameOnALaptopScreen) {
    // The theme sets the font that decides row heights, so the fit check only means something with
    // it applied.
    ui::apply_arc_theme(*qApp);   // the program's look and font
    // A five-item summary gives the three-line final status that the batch panel shows above the
    // settings.
    BatchSummary summary;
    summary.total = 5;
    summary.counts = {5, 5, 0};
    // The page's height: the whole screen below the header, and what is left
    // under a window title and a panel.
    for (const int height : {718, 640}) {
        SCOPED_TRACE(height);
        FiltersetScreen& s = open();
        // The width stays 1178 while the height tries both values from the comment above.
        host->resize(1178, height);
        s.resize(1178, height);
        s.batch->update_status(batch_final_text(summary));
        QApplication::processEvents();
        // For the editor and the save button, every enclosing scroll area is asked to scroll the
        // widget into view with no margin. Its visible region must then be its whole rect, and its
        // rect mapped onto the page must lie inside the page.
        for (QWidget* w : std::initializer_list<QWidget*>{s.filter_words_text, s.submit_btn}) {
            for (QWidget* p = w->parentWidget(); p && p != &s; p = p->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 0, 0);
            QApplication::processEvents();
            EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << w->metaObject()->className();
            const QRect on_page(w->mapTo(&s, QPoint(0, 0)), w->size());
            EXPECT_TRUE(s.rect().contains(on_page)) << on_page.y() << "+" << on_page.height();
        }
    }
}

// CRLF line ends show as plain newlines and blanks are kept. Opening the page does not rewrite the
// file.
TEST_F(FiltersetScreenTest, ExistingWordsFileShownAsItStands) {
    write_file("filter_words.txt", "a\r\n b \r\n");
    EXPECT_EQ(open().filter_words_text->toPlainText(), "a\n b \n");
    EXPECT_EQ(read_file("filter_words.txt"), "a\r\n b \r\n");
}

TEST_F(FiltersetScreenTest, SaveAndRestart) {
    open();
    // Format 3 is ticked before format 1 and category folders are chosen. The stored text below is
    // still ascending.
    QTest::mouseClick(screen->format_checks["格式3"], Qt::LeftButton);
    QTest::mouseClick(screen->format_checks["格式1"], Qt::LeftButton);
    QTest::mouseClick(screen->folder_yes, Qt::LeftButton);
    screen->filter_words_text->setPlainText("莆田\n假货");
    // Empties the recorder, so only boxes from the save are counted.
    recorder->taken();
    QTest::mouseClick(screen->submit_btn, Qt::LeftButton);

    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].text, "设置保存成功！");
    auto row = SQLiteCache().get_setting();
    ASSERT_TRUE(row);
    EXPECT_EQ(db_int((*row)[1]), 1);
    EXPECT_EQ(db_text((*row)[2]), "1, 3");
    const std::string nl(json_text::platform_newline());
    // Each editor line is written followed by the platform's newline, the last one included.
    EXPECT_EQ(read_file("filter_words.txt"), "莆田" + nl + "假货" + nl);

    open();
    EXPECT_EQ(ticked(), (std::vector<std::string>{"格式1", "格式3"}));
    EXPECT_TRUE(screen->folder_yes->isChecked());
    // The reopened editor ends with a newline because the saved file does.
    EXPECT_EQ(screen->filter_words_text->toPlainText(), QString("莆田\n假货\n"));

    // Unticking and saving again updates the one row.
    QTest::mouseClick(screen->format_checks["格式1"], Qt::LeftButton);
    QTest::mouseClick(screen->folder_no, Qt::LeftButton);
    QTest::mouseClick(screen->submit_btn, Qt::LeftButton);
    auto rows = SQLiteCache().get_table_content("setting");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(db_int((*rows)[0][1]), 0);
    EXPECT_EQ(db_text((*rows)[0][2]), "3");
}

// Each case stores row 1 directly and reopens the page. Any folder_type other than 1, NULL
// included, selects the no button, and bad config parts are ignored as parse_format_config does.
TEST_F(FiltersetScreenTest, StoredRowRestoresControls) {
    struct Case { const char* folder; const char* config; bool yes; std::vector<std::string> ticked; };
    const std::vector<Case> cases = {
        {"0", "' 2 ,a,7'", false, {"格式2"}},
        {"1", "'4, 2'", true, {"格式2", "格式4"}},
        {"2", "''", false, {}},   // an unknown mode files into the default folder
        {"NULL", "NULL", false, {}},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM setting");
        sql(std::string("INSERT INTO setting (id, folder_type, format_config) VALUES (1, ") + c.folder + ", " +
            c.config + ")");
        open();
        EXPECT_EQ(ticked(), c.ticked) << c.config;
        EXPECT_EQ(screen->folder_yes->isChecked(), c.yes) << c.folder;
        EXPECT_EQ(screen->folder_no->isChecked(), !c.yes) << c.folder;
        EXPECT_TRUE(sample_windows().empty());   // restoring the boxes opens no sample
    }
}

// Every click toggles the box and opens a new sample window, so two clicks leave it unticked with
// two windows open.
TEST_F(FiltersetScreenTest, EveryClickOpensASampleWindow) {
    open();
    QTest::mouseClick(screen->format_checks["格式2"], Qt::LeftButton);
    QTest::mouseClick(screen->format_checks["格式2"], Qt::LeftButton);   // unticks, opens again
    EXPECT_FALSE(screen->format_checks["格式2"]->isChecked());
    const auto windows = sample_windows();
    ASSERT_EQ(windows.size(), 2u);
    QWidget* w = windows[0];
    EXPECT_EQ(w->windowTitle(), "格式2 - JSON实例");
    EXPECT_TRUE(owned_window(w, host.get()));   // kept above the main window
    // Equal minimum and maximum sizes fix the window at 500 x 400.
    EXPECT_EQ(w->size(), QSize(500, 400));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());

    auto* text = w->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    // The read-only editor holds exactly the sample text of the clicked format.
    EXPECT_EQ(text->toPlainText().toStdString(), sample_text("格式2"));

    QPushButton* copy = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "复制JSON") copy = b;
    ASSERT_TRUE(copy);
    recorder->taken();
    // The copy is recorded as a "clipboard" box holding the sample, followed by the confirmation
    // box.
    QTest::mouseClick(copy, Qt::LeftButton);
    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, "clipboard");
    EXPECT_EQ(boxes[0].text, sample_text("格式2"));
    EXPECT_EQ(boxes[1].kind, "info");
    EXPECT_EQ(boxes[1].title, "提示");
    EXPECT_EQ(boxes[1].text, "格式2 JSON已复制到剪贴板！");
}

TEST_F(FiltersetScreenTest, FailedWordsFileWriteShowsAnError) {
    open();
    fs::remove("filter_words.txt");
    // A directory in place of the words file makes the file write fail when saving.
    fs::create_directory("filter_words.txt");
    QTest::mouseClick(screen->format_checks["格式4"], Qt::LeftButton);
    recorder->taken();
    QTest::mouseClick(screen->submit_btn, Qt::LeftButton);
    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    // The error text is only checked for not being the success message.
    EXPECT_NE(boxes[0].text, "设置保存成功！");
    // The row was still written.
    auto row = SQLiteCache().get_setting();
    ASSERT_TRUE(row);
    EXPECT_EQ(db_text((*row)[2]), "4");
}

// Covers the insert path (no row yet) and the update path (row 1 present), each blocked by a
// trigger that aborts the write.
TEST_F(FiltersetScreenTest, FailedRowWriteShowsAnError) {
    struct Case { const char* name; const char* setup; };
    const std::vector<Case> cases = {
        {"insert", "CREATE TRIGGER refuse BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END"},
        {"update", "CREATE TRIGGER refuse BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END"},
    };
    for (const auto& c : cases) {
        // Dropping the previous case's trigger first lets the cleanup and seeding statements run
        // unblocked.
        sql("DROP TRIGGER IF EXISTS refuse");
        sql("DELETE FROM setting");
        // The update case needs row 1 to exist, so the save takes the update path into the
        // trigger.
        if (std::string(c.name) == "update") sql("INSERT INTO setting (id, folder_type, format_config) VALUES (1, 0, '')");
        sql(c.setup);
        open();
        screen->filter_words_text->setPlainText("新词");
        recorder->taken();
        QTest::mouseClick(screen->submit_btn, Qt::LeftButton);
        const auto boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].kind, "error") << c.name;
        EXPECT_EQ(boxes[0].title, "错误提示") << c.name;
        // The words are saved all the same.
        EXPECT_EQ(read_file("filter_words.txt"), "新词" + std::string(json_text::platform_newline())) << c.name;
    }
}

}  // namespace
