#pragma once
// The batch submission controls: the import button, the tip, the status
// line, the statistics line and the progress bar. The settings page and the
// stand-alone page place them differently and word two messages differently;
// BatchVariant holds those differences.
#include <memory>
#include <string>

#include <QWidget>

#include "fileproc/batch_submit.h"

class QLabel;
class QProgressBar;
class QPushButton;

struct BatchVariant {
    enum class Arrangement {
        OneFrame,       // every control in one frame with 20 px padding
        ButtonOnPage,   // button and tip on the page, the progress in a frame
    };
    Arrangement arrangement;
    BatchTexts texts;
};

class BatchPanel : public QWidget {
    Q_OBJECT
public:
    BatchPanel(QWidget* parent, BatchVariant variant);

    // The import button's action: choose a folder and start a batch.
    void select_folder();

    // GUI thread only.
    void update_status(const std::string& message);
    void update_stats();
    void update_progress();

    // At least one batch is still going (a second folder starts another).
    bool batch_running() const { return running_ > 0; }

    QPushButton* import_btn = nullptr;
    QLabel* tip_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* stats_label = nullptr;
    QProgressBar* progress_bar = nullptr;

    // What the lines show, as the last batch reported it.
    BatchCounts counts;
    int total_files = 0;

private:
    struct Pending;
    void build(const BatchVariant& variant);
    void flush(Pending& pending);
    void batch_finished(const BatchSummary& summary);

    BatchVariant variant_;
    int running_ = 0;
    // Every batch of this panel counts into these; the lines show them.
    const std::shared_ptr<BatchCounters> counters_ = std::make_shared<BatchCounters>();
    std::shared_ptr<Pending> pending_;
};
