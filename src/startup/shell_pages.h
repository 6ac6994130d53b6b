#pragma once
// The pages of the main window, in navigation order.
#include <functional>
#include <string>
#include <vector>

#include "common/page.h"

struct PageSpec {
    const char* page_class;    // the key of the page in `pages`
    const char* nav_text;      // shown exactly as written
    const char* button_name;
    std::function<Page*(QWidget* container, PageController* controller)> make;
};

const std::vector<PageSpec>& shell_pages();
