/*
 * Builds history rows and reply pages in the service's shape; HistoryServer answers the history
 * route from a cursor-keyed map under a mutex and logs each cursor asked; Harness wraps one
 * ArchiveExport, records its counted, finished and settled callbacks, and polls until a new settle
 * arrives with the export no longer busy. Tests script pages with set_page first, then call run(),
 * or start() followed by wait_settled().
 */
#include "archive_fixture.h"

#include <chrono>
#include <thread>

namespace archive_test {

ordered_json history_row(const ordered_json& id, const ordered_json& rel_item_id, const std::string& detail,
                         const std::string& title) {
    return {{"id", id},           {"relItemId", rel_item_id}, {"navFirstId", 1}, {"navSecondId", 2},
            {"navThirdId", 3},    {"detail", detail},         {"title", title}};
}

// next is stored as given, so text or fractional cursors reach the exporter unchanged; a discarded
// next leaves the key out.
std::string page_body(const std::vector<ordered_json>& rows, const ordered_json& next) {
    ordered_json data = ordered_json::object();
    data["list"] = ordered_json(rows);
    if (!next.is_discarded()) data["id"] = next;
    return ordered_json{{"code", "0"}, {"message", "ok"}, {"data", data}}.dump();
}

HistoryServer::HistoryServer() {
    server_.server().Get("/api/user/downRecord", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string cursor = req.get_param_value("id");
        std::lock_guard lock(mu_);
        asked_.push_back(cursor);
        const auto it = pages_.find(cursor);
        if (it == pages_.end()) {
            // An unscripted cursor gets an empty page naming that same cursor as next; this branch
            // needs the cursor to be integer text.
            res.set_content(page_body({}, std::stoll(cursor)), "application/json");
        } else {
            res.set_content(it->second.first, it->second.second);
        }
    });
    server_.start();
}

void HistoryServer::set_page(const std::string& cursor, std::string body, std::string content_type) {
    std::lock_guard lock(mu_);
    pages_[cursor] = {std::move(body), std::move(content_type)};
}

std::vector<std::string> HistoryServer::asked() const {
    std::lock_guard lock(mu_);
    return asked_;
}

Harness::Harness(std::optional<std::int64_t> folder_type, ordered_json tree, archive::ExportTuning tuning) {
    archive::ArchiveExport::Callbacks calls;
    calls.counted = [this](std::int64_t complete, std::int64_t) {
        ++counted_calls;
        if (on_counted) on_counted(complete);
    };
    calls.finished = [this](const archive::ExportEnd& end) {
        last_end = end;
        ++finished_calls;
    };
    calls.settled = [this] {
        std::lock_guard lock(mu_);
        ++settled_;
    };
    exporter = std::make_unique<archive::ArchiveExport>(folder_type, std::move(tree), std::move(calls), tuning);
}

bool Harness::wait_settled(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(mu_);
            // A settle counts once per wait: after the first run settled_ and waited_ are both 1,
            // so the next wait needs a second settle.
            if (settled_ > waited_ && !exporter->busy()) {
                waited_ = settled_;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool Harness::run() { return start() && wait_settled(); }

}  // namespace archive_test
