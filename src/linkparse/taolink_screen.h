#pragma once
// "淘宝链接": Taobao links, looked up in the job store, else parsed by the
// parse back end, and charged in diamonds.
#include <cstdint>
#include <map>
#include <string>

#include "linkparse/link_screen.h"

class TaolinkScreen : public LinkScreen {
    Q_OBJECT
public:
    TaolinkScreen(QWidget* container, PageController* controller);

    static ordered_json search_from_server(std::int64_t goods_id);
    static std::string kyb_param_sign(const std::map<std::string, std::string>& params);
    static ordered_json submit_to_server(std::int64_t goods_id, const ordered_json& record);
    // Writes the record as received into "tb".
    static Status detail(std::int64_t goods_id, const ordered_json& record);
};
