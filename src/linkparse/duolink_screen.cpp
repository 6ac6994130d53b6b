/*
 * A LinkScreen built with the kDuolink kind. Its submit and detail steps pass straight on to
 * duolink_submit_to_server and duolink_detail.
 */
#include "linkparse/duolink_screen.h"

#include "linkparse/shop_paths.h"

DuolinkScreen::DuolinkScreen(QWidget* container, PageController* controller)
    : LinkScreen(container, controller, kDuolink) {}

ordered_json DuolinkScreen::submit_to_server(const std::vector<std::int64_t>& goods_ids) {
    return duolink_submit_to_server(goods_ids);
}

Status DuolinkScreen::detail(std::int64_t goods_id, const ordered_json& packed) { return duolink_detail(goods_id, packed); }
