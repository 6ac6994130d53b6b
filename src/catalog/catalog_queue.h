#pragma once
// Queueing the selected goods for download at 10 points a goods, apart from
// the window: the gate, the walk over the selection, the store writes and the
// charge report.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_query.h"
#include "common/http.h"
#include "store/catalog_client.h"
#include "store/kv_cache.h"
#include "store/server_result.h"
#include "store/sqlite_cache.h"

inline constexpr std::int64_t kPointsPerGoods = 10;

struct QueueOutcome {
    enum Kind {
        Refused,           // the gate: "积分不足或积分查询失败"
        NothingAccepted,   // "无符合条件的商品（已过滤重复或敏感词）"
        WriteFailed,       // the queue could not be written: nothing charged
        Queued,            // n goods queued and charged
        Aborted,           // a store or filter-words failure: printed and shown, nothing charged
    } kind;
    std::int64_t queued = 0;
    std::int64_t new_points = 0;   // the account's points after the charge
    std::string diagnostic;        // for Aborted and WriteFailed
};

// A goods id the download list can file: an integer, or a text holding a
// whole number. Others (1.5, null, objects) are left out of the queueing.
std::optional<std::int64_t> queueable_id(const nlohmann::ordered_json& id);

// The filter words as queueing reads them: the whole text stripped, split at
// line ends, empty lines dropped. A missing file is created empty. Fails when
// the file cannot be read or is not UTF-8.
Result<std::vector<std::string>> queue_filter_words(const std::filesystem::path& file = "filter_words.txt");

// The charge report: the accepted ids and the points. A request that fails
// locally prints "保存下载记录失败: " and yields {"code": -1, "message": "保存失败"}.
ServerResult save_reload(const http::Fields& form);

// The selection without the goods whose id cannot be filed (each printed).
std::vector<GoodsItem> fileable_goods(const std::vector<GoodsItem>& selected);

// The walk over the fileable selection past the gate: the rows to queue and
// their ids, leaving out repeats, known ids, empty or unreadable payloads and
// titles holding a filter word.
struct QueueBatch {
    std::vector<DownRow> rows;
    nlohmann::ordered_json accepted = nlohmann::ordered_json::array();
};
QueueBatch accept_goods(const std::vector<GoodsItem>& selected, const std::set<std::int64_t>& known,
                        const std::vector<std::string>& words);

// The whole queueing action: see QueueOutcome. Goods whose id cannot be filed
// are left out before the gate; goods whose payload does not unpack are
// skipped like empty ones. Runs on a worker: it waits for two requests.
QueueOutcome queue_selection(const std::vector<GoodsItem>& selected, SQLiteCache& db, const KvCache& cache,
                             CatalogClient& client, const std::filesystem::path& filter_file = "filter_words.txt");
