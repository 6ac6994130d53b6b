// The download history, paged with a cursor: the rows after the row id the
// caller sends, and the last row id served as the next cursor.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/text_rules.h"
#include "routes.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSamplePhone = "13800000000";
// Base64 of text that is no gzip stream: a payload that does not unpack.
constexpr const char* kBrokenPayload = "bm90IGEgZ29vZHMgcmVjb3Jk";

Json history_row(long long row, const SampleGoods& g) {
    Json item = Json::object();
    item["id"] = row;
    item["relItemId"] = g.rel_item_id;
    item["navFirstId"] = g.first_id;
    item["navSecondId"] = g.second_id;
    item["navThirdId"] = g.third_id;
    item["detail"] = g.detail;
    item["title"] = g.title;
    return item;
}

// The rows the sample account's history begins with: catalogue goods in
// order, and the two odd rows at a third and two thirds of the way.
class SeededHistory {
public:
    SeededHistory(const Call& call, const std::string& phone) : goods_(call.site.data().goods) {
        if (phone == kSamplePhone && call.options.sample_history > 0 && !goods_.empty())
            catalogue_rows_ = std::min(static_cast<long long>(call.options.sample_history),
                                       static_cast<long long>(goods_.size()));
        if (catalogue_rows_ > 0) {
            broken_ = catalogue_rows_ / 3 + 1;
            not_whole_ = 2 * catalogue_rows_ / 3 + 2;
        }
    }
    long long size() const { return catalogue_rows_ == 0 ? 0 : catalogue_rows_ + 2; }

    Json row(long long row) const {
        if (row == broken_) {
            Json item = history_row(row, goods_.front());
            item["detail"] = kBrokenPayload;
            return item;
        }
        if (row == not_whole_) {
            Json item = history_row(row, goods_.front());
            item["relItemId"] = "货号-" + std::to_string(goods_.front().rel_item_id);
            return item;
        }
        const long long index = row - 1 - (row > broken_ ? 1 : 0) - (row > not_whole_ ? 1 : 0);
        return history_row(row, goods_[static_cast<std::size_t>(index)]);
    }

private:
    const std::vector<SampleGoods>& goods_;
    long long catalogue_rows_ = 0;
    long long broken_ = 0, not_whole_ = 0;
};

Reply down_record(const Call& call) {
    const auto phone = signed_in(call);
    if (!phone)
        return not_signed_in();
    const std::optional<long long> cursor = text_rules::parse_whole(call.request.query_value("id").value_or("0"));
    if (!cursor)
        return failure("参数错误");
    const auto size = static_cast<std::size_t>(std::max(call.options.history_page_size, 1));
    const SeededHistory seeded(call, *phone);
    Json list = Json::array();
    long long next = *cursor;
    for (long long row = std::max(*cursor, 0LL) + 1; row <= seeded.size() && list.size() < size; ++row) {
        list.push_back(seeded.row(row));
        next = row;
    }
    // Goods charged in this run follow, numbered on from the seeded rows.
    if (list.size() < size) {
        const long long after = std::max(*cursor - seeded.size(), 0LL);
        for (const auto& [row, id] : call.state.history_after(*phone, after, size - list.size())) {
            next = row + seeded.size();
            if (const SampleGoods* g = call.site.data().find(id))
                list.push_back(history_row(next, *g));
        }
    }
    Json data = Json::object();
    data["list"] = std::move(list);
    data["id"] = next;
    return success(std::move(data));
}

}  // namespace

void add_history_routes(RouteTable& table) { table.exact["api/user/downRecord"] = {"GET", down_record}; }

}  // namespace standin
