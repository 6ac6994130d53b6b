// The filter settings page: its frame and the settings area.
#include "fileproc/filterset_screen.h"
#include "common/diagnostics.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>
#include <system_error>

#include "common/dialogs.h"
#include "fileproc/batch_panel.h"
#include "records/filter_words.h"
#include "common/ui.h"
#include "fileproc/filter_settings.h"

namespace fs = std::filesystem;

namespace {

// A relative path, so it resolves against the process's current working directory.
const fs::path kFilterWordsFile = "filter_words.txt";
// Written as the only word when the file is missing, and shown in the editor at once.
const char* const kFirstWord = "莆田";

// The width of the given number of '0' glyphs in the widget's font, so the sizes below follow the
// font rather than fixed pixels.
int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars; }

QLabel* grid_label(QWidget* parent, const char* text, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->setContentsMargins(10, 10, 10, 10);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// A grid cell's controls with 5 px around them.
QHBoxLayout* control_cell(QWidget* parent, QGridLayout* grid, int row) {
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(5, 5, 5, 5);
    // The cell goes in column 1 of the row, beside the label in column 0. The returned layout
    // belongs to the cell widget, so the controls the caller adds to it stay together at the left.
    grid->addWidget(cell, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return layout;
}

}  // namespace

const BatchVariant& filterset_batch_variant() {
    // One variant shared by every instance of the page and made on first use: a single-frame batch
    // panel with its two message templates.
    static const BatchVariant variant{
        BatchVariant::Arrangement::OneFrame,
        {"读取文件失败：{error}", "警告：{path} 编码异常，已替换乱码"},
    };
    return variant;
}

FiltersetScreen::FiltersetScreen(QWidget* container, PageController* controller) : Page(container, controller) {
    ui::set_background(this, "#fff");
    // Fills the three lookups from format_labels: format_vars holds each tick, format_value_map
    // maps a label to its number and value_format_map maps a number to its label, so "格式3" pairs
    // with 3. Each tick stays false until the database is read.
    for (std::size_t i = 0; i < format_labels().size(); ++i) {
        const std::string& label = format_labels()[i];
        format_vars[label] = false;
        format_value_map[label] = static_cast<int>(i + 1);
        value_format_map[static_cast<int>(i + 1)] = label;
    }

    // The page scrolls when it is lower than its content (a batch's result
    // takes three lines): every control keeps its whole frame.
    auto* page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    page_layout->addWidget(scroller);
    auto* content = new QWidget(scroller);
    ui::set_background(content, "#fff");
    scroller->setWidget(content);

    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The batch submission.
    batch_frame = new QFrame(content);
    auto* batch_layout = new QVBoxLayout(batch_frame);
    batch_layout->setContentsMargins(0, 0, 0, 0);
    // The batch panel sits in its own frame at the top of the scrolled content, above the
    // separator.
    batch = new BatchPanel(batch_frame, filterset_batch_variant());
    batch_layout->addWidget(batch);
    outer->addWidget(batch_frame);

    auto* separator_holder = new QWidget(content);
    auto* separator_layout = new QVBoxLayout(separator_holder);
    separator_layout->setContentsMargins(20, 10, 20, 10);
    auto* separator = new QFrame(separator_holder);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator_layout->addWidget(separator);
    outer->addWidget(separator_holder);

    settings_frame = new QFrame(content);
    ui::set_background(settings_frame, "#ffffff");
    outer->addWidget(settings_frame, 1);
    // settings_frame must exist before this call. The call must come before load_filter_words and
    // _init_setting_from_db, which fill the editor, the radio buttons and the check boxes it
    // creates.
    build_settings_area();

    load_filter_words();
    _init_setting_from_db();
}

void FiltersetScreen::build_settings_area() {
    auto* grid = new QGridLayout(settings_frame);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(20);   // 10 px below one row and above the next

    grid->addWidget(grid_label(settings_frame, "过滤格式选择:", true), 0, 0);
    auto* formats = control_cell(settings_frame, grid, 0);
    formats->setSpacing(15);
    for (const std::string& label : format_labels()) {
        auto* box = new QCheckBox(ui::qs(label), settings_frame);
        format_checks[label] = box;
        formats->addWidget(box);
        // format_vars follows the box through toggled, so setChecked during loading also updates
        // it. Qt emits clicked only for user clicks, so loading the settings opens no sample
        // window.
        connect(box, &QCheckBox::toggled, this, [this, label](bool on) { format_vars[label] = on; });
        // Every click shows the sample, whether it ticks or unticks the box.
        connect(box, &QCheckBox::clicked, this, [this, label] { show_json_example(label); });
    }

    grid->addWidget(grid_label(settings_frame, "下载文件夹以类目区分:"), 1, 0);
    auto* folder = control_cell(settings_frame, grid, 1);
    folder->setSpacing(0);
    folder_yes = new QRadioButton("是", settings_frame);
    folder_no = new QRadioButton("否", settings_frame);
    folder_yes->setFixedWidth(60);
    folder_group_ = new QButtonGroup(this);
    // Ids 1 and 0 match the stored folder mode, and folder_choice reads them back through
    // checkedId.
    folder_group_->addButton(folder_yes, 1);
    folder_group_->addButton(folder_no, 0);
    folder->addWidget(folder_yes);
    folder->addWidget(folder_no);

    grid->addWidget(grid_label(settings_frame, "过滤词（每行一个）:"), 2, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* words = control_cell(settings_frame, grid, 2);
    filter_words_text = new QPlainTextEdit(settings_frame);
    // Fifty digit widths by ten lines, with a few extra pixels for the frame and margins.
    filter_words_text->setFixedSize(char_width(filter_words_text, 50) + 24,
                                    filter_words_text->fontMetrics().lineSpacing() * 10 + 12);
    words->addWidget(filter_words_text);

    submit_btn = new QPushButton(" 保  存 ", settings_frame);
    submit_btn->setStyleSheet("QPushButton { background: #007eff; color: #fff; border: none; padding: 4px; }");
    submit_btn->setFixedWidth(char_width(submit_btn, 10) + 8);
    auto* submit_cell = new QWidget(settings_frame);
    auto* submit_layout = new QHBoxLayout(submit_cell);
    submit_layout->setContentsMargins(10, 20, 0, 20);
    submit_layout->addWidget(submit_btn);
    // The save button spans both grid columns in row 3.
    grid->addWidget(submit_cell, 3, 0, 1, 2, Qt::AlignLeft);
    connect(submit_btn, &QPushButton::clicked, this, &FiltersetScreen::on_submit);

    // The controls keep to the top left of the frame.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(2, 1);
}

void FiltersetScreen::load_filter_words() {
    std::error_code ec;
    // symlink_status also counts a dangling link as present, so it is not overwritten. With an
    // error, ec holds it and the status is unknown, which reads as not present.
    const bool present = fs::exists(fs::symlink_status(kFilterWordsFile, ec));
    if (!present) {
        // A failure to create the file is only printed. The editor still shows the first word, so
        // a later save writes it.
        if (auto st = ensure_filter_words_file(kFilterWordsFile, kFirstWord); !st)
            print_line(st.error());
        filter_words_text->setPlainText(kFirstWord);
        return;
    }
    // A file that is not valid UTF-8 shows with its bad bytes replaced; one
    // that cannot be read leaves the editor empty.
    filter_words_text->setPlainText(ui::qs(read_filter_words_text(kFilterWordsFile).value_or("")));
}

// Nothing is refreshed when the page is shown; its state is loaded once in the constructor.
void FiltersetScreen::display() {}

// With neither button checked, checkedId gives -1, and this gives "0".
std::string FiltersetScreen::folder_choice() const { return folder_group_->checkedId() == 1 ? "1" : "0"; }

void FiltersetScreen::_init_setting_from_db() {
    const FilterSettings s = read_filter_settings(db_);
    (s.folder_choice == "1" ? folder_yes : folder_no)->setChecked(true);
    // Walking value_format_map by number pairs flag index number - 1 with that label's box.
    for (const auto& [number, label] : value_format_map)
        format_checks[label]->setChecked(s.formats[static_cast<std::size_t>(number - 1)]);
}

void FiltersetScreen::on_submit() {
    FilterSettings s;
    s.folder_choice = folder_choice();
    // format_vars is keyed by label; format_value_map gives the label's number, and one less is
    // its flag index.
    for (const auto& [label, on] : format_vars) s.formats[static_cast<std::size_t>(format_value_map[label] - 1)] = on;

    std::string failures;
    // Both writes are attempted even if this one fails, and their errors are gathered into one
    // message, so one failure does not skip the other save.
    if (auto st = write_filter_settings(db_, s); !st) failures += "设置写入数据库失败: " + st.error();
    // toStdString gives UTF-8, the encoding save_filter_words receives.
    const std::string words = filter_words_text->toPlainText().toStdString();
    if (auto st = save_filter_words(kFilterWordsFile, words); !st) {
        if (!failures.empty()) failures += "\n";
        failures += "过滤词文件写入失败: " + st.error();
    }
    if (!failures.empty()) {
        dialogs().error(this, "错误提示", "设置保存失败！\n" + failures);
        return;
    }
    dialogs().info(this, "提示", "设置保存成功！");
}
