#pragma once
// The "商品处理" page: a folder of goods files becomes one summary workbook.
// The files are read on a worker; the page polls its progress queue every
// 100 ms and shows the result in a box.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/json_text.h"
#include "common/page.h"
#include "fileproc/export_workbook.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace export_batch {
struct Message;
}

class ExportScreen : public Page {
    Q_OBJECT
public:
    ExportScreen(QWidget* container, PageController* controller);

    void display() override {}

    // The button's action.
    void batch_process_folder();
    // Reads the category tree into nav_nodes; false (after the error box) when it cannot.
    bool load_category_data();
    // The poll of the progress queue.
    void update_progress();

    // The rows of the last batch, once its result is shown (dropped a second
    // after the result box is closed).
    const std::vector<export_workbook::Row>& total_extracted_data() const { return rows_; }

    bool processing = false;
    ordered_json nav_nodes;

    QPushButton* import_btn = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;

private:
    // The batch's complete message: the result box, then the clear a second later.
    void finish(const export_batch::Message& complete);

    struct Batch;
    std::shared_ptr<Batch> batch_;
    std::vector<export_workbook::Row> rows_;
    // Tells the clear timer of one batch from the next batch.
    std::uint64_t batch_serial_ = 0;
};
