#pragma once
// "多多链接": Pinduoduo links, parsed through the service and charged in points.
#include <cstdint>
#include <vector>

#include "linkparse/link_screen.h"

class DuolinkScreen : public LinkScreen {
    Q_OBJECT
public:
    DuolinkScreen(QWidget* container, PageController* controller);

    // The parse call for the ids.
    static ordered_json submit_to_server(const std::vector<std::int64_t>& goods_ids);
    // Unpacks the payload and writes the goods file into "pdd".
    static Status detail(std::int64_t goods_id, const ordered_json& packed);
};
