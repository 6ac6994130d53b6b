#pragma once
// A scripted history service on 127.0.0.1 and an export driven to its end,
// over the download-list workspace (store, program folder, category tree).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloads/archive_export.h"
#include "fetchlist_fixture.h"
#include "test_server.h"

namespace archive_test {

using fetchlist_test::pack;
using fetchlist_test::shape1;

// One history row as the service sends it (category ids 1/2/3).
ordered_json history_row(const ordered_json& id, const ordered_json& rel_item_id, const std::string& detail,
                         const std::string& title = "标题");
// A reply page: {"code":"0","message":"ok","data":{"list":rows,"id":next}}.
std::string page_body(const std::vector<ordered_json>& rows, const ordered_json& next);

// Serves "api/user/downRecord": the body set for the cursor asked for, an
// empty page at that cursor otherwise. Remembers the cursors asked for.
class HistoryServer {
public:
    HistoryServer();
    void set_page(const std::string& cursor, std::string body, std::string content_type = "application/json");
    std::vector<std::string> asked() const;
    std::string base() const { return server_.base(); }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;
    std::vector<std::string> asked_;
    TestServer server_;
};

// An ArchiveExport whose callbacks are recorded; run() starts it and waits
// until every task has ended.
class Harness {
public:
    explicit Harness(std::optional<std::int64_t> folder_type = std::nullopt,
                     ordered_json tree = ordered_json::object(), archive::ExportTuning tuning = {});
    // Runs one export to its end; false when it did not settle in time.
    bool run();
    bool start() { return exporter->start(); }
    bool wait_settled(int timeout_ms = 30000);

    std::atomic<int> finished_calls{0}, counted_calls{0};
    archive::ExportEnd last_end;
    std::function<void(std::int64_t)> on_counted;   // called on the writer with the count
    std::unique_ptr<archive::ArchiveExport> exporter;

private:
    std::mutex mu_;
    int settled_ = 0;
    int waited_ = 0;
};

}  // namespace archive_test
