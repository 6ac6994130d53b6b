#pragma once
// The "过虑设置" page: the batch submission above a separator, and below it
// the settings area - record formats with their samples, the download-folder
// mode, the filter words and the save button.
#include <map>
#include <string>

#include "common/page.h"
#include "store/sqlite_cache.h"

class BatchPanel;
struct BatchVariant;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

class FiltersetScreen : public Page {
    Q_OBJECT
public:
    FiltersetScreen(QWidget* container, PageController* controller);

    void display() override;

    // Opens a further window with the sample of one format and its copy
    // button; returns it (it deletes itself when closed).
    QWidget* show_json_example(const std::string& label);
    void _init_setting_from_db();
    void on_submit();

    // "1" or "0", as the radio buttons stand.
    std::string folder_choice() const;

    std::map<std::string, bool> format_vars;
    std::map<std::string, int> format_value_map;
    std::map<int, std::string> value_format_map;

    QFrame* batch_frame = nullptr;   // the batch submission's place
    BatchPanel* batch = nullptr;
    QFrame* settings_frame = nullptr;
    std::map<std::string, QCheckBox*> format_checks;
    QRadioButton* folder_yes = nullptr;
    QRadioButton* folder_no = nullptr;
    QPlainTextEdit* filter_words_text = nullptr;
    QPushButton* submit_btn = nullptr;

private:
    void build_settings_area();
    void load_filter_words();

    SQLiteCache db_;
    QButtonGroup* folder_group_ = nullptr;
};

// The settings page's arrangement and messages of the batch submission.
const BatchVariant& filterset_batch_variant();
