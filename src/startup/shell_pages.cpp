/*
 * Lists the main window's seven pages, each with its page key, navigation text, button name and a
 * factory that builds it inside the page container with the window as controller; the list is
 * built once on first call and shared.
 */
#include "startup/shell_pages.h"

#include "catalog/catalog_screen.h"
#include "downloads/archive_screen.h"
#include "downloads/fetchlist_screen.h"
#include "fileproc/export_screen.h"
#include "fileproc/filterset_screen.h"
#include "linkparse/duolink_screen.h"
#include "linkparse/taolink_screen.h"
#include "fileproc/sieve_screen.h"

#include <type_traits>

// The stand-alone batch submission page comes with the main window but has
// no navigation entry: it is never built or shown.
static_assert(std::is_base_of_v<Page, SieveScreen>);

const std::vector<PageSpec>& shell_pages() {
    // ShellScreen assigns its named button fields by position in this list and opens CatalogScreen
    // with goods_btn at start, so reordering or renaming entries changes which button a field
    // holds and which page shows first.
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
