/*
 * Binds the link screen to the "tb" shop. Its static members only pass through to job_store and
 * taolink_detail, so the screen and the shop calls share one path for lookup, signing, submitting
 * and filing.
 */
#include "linkparse/taolink_screen.h"

#include "linkparse/job_store.h"
#include "linkparse/shop_paths.h"

TaolinkScreen::TaolinkScreen(QWidget* container, PageController* controller)
    : LinkScreen(container, controller, kTaolink) {}

ordered_json TaolinkScreen::search_from_server(std::int64_t goods_id) { return job_store::search_from_server(goods_id); }

std::string TaolinkScreen::kyb_param_sign(const std::map<std::string, std::string>& params) {
    return job_store::kyb_param_sign(params);
}

ordered_json TaolinkScreen::submit_to_server(std::int64_t goods_id, const ordered_json& record) {
    return job_store::submit_to_server(goods_id, record);
}

Status TaolinkScreen::detail(std::int64_t goods_id, const ordered_json& record) { return taolink_detail(goods_id, record); }
