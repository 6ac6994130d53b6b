#pragma once
// The history page: one button that exports the whole download history into
// goods files, and the counter of rows handled.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/page.h"
#include "downloads/archive_export.h"
#include "store/sqlite_cache.h"

class QPushButton;

class ArchiveScreen : public Page {
    Q_OBJECT
public:
    ArchiveScreen(QWidget* container, PageController* controller);
    // Stops an export and waits for the pool's tasks to end.
    ~ArchiveScreen() override;

    void display() override;
    void shutdown() override;
    // Until the pool's tasks of the export have ended.
    CloseWait close_wait() const override;

    // Start when idle, Stop while exporting.
    void queue_run();

    int begin() const { return export_->begin(); }
    const archive::ArchiveExport& exporter() const { return *export_; }

    // Read when the page is built.
    std::optional<DbRow> setting_result;

    QPushButton* run_btn = nullptr;
    QPushButton* complete_btn = nullptr;

signals:
    // Every task of an export has ended; Start is possible again.
    void export_settled();

private:
    void build_top_bar();
    void show_count(std::int64_t complete, std::int64_t failed);
    void on_finished(const archive::ExportEnd& end);
    void on_settled();

    // The latest figures of the writers and whether a call to show them is on its way.
    std::atomic<std::int64_t> shown_complete_{0}, shown_failed_{0};
    std::atomic<bool> count_posted_{false};
    std::shared_ptr<SQLiteCache> db_;
    std::unique_ptr<archive::ArchiveExport> export_;
};
