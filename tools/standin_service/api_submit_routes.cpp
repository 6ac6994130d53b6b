// What the batch submission calls: the parse-job store's save, and the
// service's submission of a goods without charge.
#include <string>

#include "routes.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// A GoodsJob: {"rel_item_id": id, "goods": record}. The batch submission
// sends the id as the goods file's name, a text; the Taobao run as a number.
Reply jx_jobs_save(const Call& call) {
    const Json job = Json::parse(call.request.body, nullptr, false);
    if (!job.is_object() || !job.contains("rel_item_id") || !job.contains("goods"))
        return failure("参数错误", 400);
    const Json& id = job["rel_item_id"];
    if (!(id.is_string() || id.is_number_integer()))
        return failure("参数错误", 400);
    call.state.add_jx_job(id.is_string() ? id.get<std::string>() : id.dump(), job["goods"].dump());
    return success(Json::object(), "保存成功");
}

// A goods submitted from a goods file: recorded for the account, not charged.
Reply upload_save_no_score(const Call& call) {
    const auto phone = signed_in(call);
    if (!phone)
        return not_signed_in();
    const std::string id = call.request.form_value("rel_item_id").value_or("");
    if (id.empty())
        return failure("参数错误");
    call.state.add_unscored(*phone, id);
    return success(Json::object(), "提交成功");
}

}  // namespace

void add_submit_routes(RouteTable& table) {
    table.exact["api/jxJobsApi/save"] = {"POST", jx_jobs_save};
    table.exact["api/user/uploadSaveNoScore"] = {"POST", upload_save_no_score};
}

}  // namespace standin
