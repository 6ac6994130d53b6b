#include "startup/shell_pages.h"

#include "catalog/catalog_screen.h"
#include "downloads/archive_screen.h"
#include "downloads/fetchlist_screen.h"
#include "fileproc/export_screen.h"
#include "fileproc/filterset_screen.h"
#include "linkparse/duolink_screen.h"
#include "linkparse/taolink_screen.h"

namespace {
// Pages whose screens are not part of this build show an empty frame.
Page* empty_page(QWidget* container, PageController* controller) { return new Page(container, controller); }
}  // namespace

const std::vector<PageSpec>& shell_pages() {
    static const std::vector<PageSpec> pages = {
        {"CatalogScreen", "选品中心", "goods_btn",
         [](QWidget* c, PageController* p) -> Page* { return new CatalogScreen(c, p); }},
        {"FetchlistScreen", "下载列表", "down_btn",
         [](QWidget* c, PageController* p) -> Page* { return new FetchlistScreen(c, p); }},
        {"ArchiveScreen", "历史记录", "history_btn",
         [](QWidget* c, PageController* p) -> Page* { return new ArchiveScreen(c, p); }},
        {"FiltersetScreen", "过虑设置", "setting_btn",
         [](QWidget* c, PageController* p) -> Page* { return new FiltersetScreen(c, p); }},
        {"ExportScreen", "商品处理", "format_btn",
         [](QWidget* c, PageController* p) -> Page* { return new ExportScreen(c, p); }},
        {"DuolinkScreen", "多多链接", "pdd_btn",
         [](QWidget* c, PageController* p) -> Page* { return new DuolinkScreen(c, p); }},
        {"TaolinkScreen", "淘宝链接", "tb_btn",
         [](QWidget* c, PageController* p) -> Page* { return new TaolinkScreen(c, p); }},
    };
    return pages;
}
