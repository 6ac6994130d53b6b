// Release pages too deep or too large for the HTML parser are no release
// pages; the estimate of their shape, read without the parser, errs on the
// large side.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "startup/updater.h"

using namespace updater;

namespace {

std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

TEST(UpdatePageDepth, EstimateFromAbove) {
    const struct {
        const char* what;
        std::string page;
        bool within;   // at most 4 levels
    } cases[] = {
        {"four nested", "<html><body><div><p>x</p></div></body></html>", true},
        {"five nested", "<html><body><div><div><div>x</div></div></div></body></html>", false},
        {"siblings", repeat("<div><span>a</span></div>", 1000), true},
        {"unclosed list items, cells and paragraphs", "<ul>" + repeat("<li>a", 500) + "</ul><table><tr>" +
                                                          repeat("<td>b<th>c", 500) + repeat("<p>d", 500),
         true},
        {"void elements and comments", repeat("<br><img src=x><hr/><meta charset=utf-8><!-- <div><div> -->", 500), true},
        {"tags inside a script", "<script>" + repeat("<div>", 100) + "</script><style></style>", true},
        {"a quoted '>' in a value", repeat("<a title=\"<b>\">x</a>", 100), true},
        {"an end tag that names an outer element closes nothing", repeat("<span><div></span>", 3), false},
        {"end tags of nothing", repeat("<div></x>", 5), false},
        {"'/>' does not close an html element", repeat("<div/>", 5), false},
        {"'/>' closes inside svg", "<svg>" + repeat("<path d=\"M0\"/>", 500) + "</svg>", true},
        {"upper-case tags", "<DIV><Div><div><DIV><div>", false},
        {"an unfinished tag ends the page", "<div><div><div title=\"" + repeat("<div>", 10), true},
    };
    for (const auto& c : cases) EXPECT_EQ(page_fits_parser(c.page, 4), c.within) << c.what;
    // Elements and attributes, counted together, as the parser allocates them.
    EXPECT_TRUE(page_fits_parser(repeat("<p>x", 99), 4, 100));
    EXPECT_FALSE(page_fits_parser(repeat("<p>x", 101), 4, 100));
    EXPECT_FALSE(page_fits_parser("<div class=\"update-content\"" + repeat(" a", 100) + ">v 9</div>", 4, 100));
}

http::Response page(std::string body) {
    http::Response r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

// 20,000 nested elements took the parser 3 GB, 40,000 ended the program; a
// page of a million paragraphs took it 400 MB.
TEST(UpdatePageDepth, DeepPagesAreRefusedAtOnceAndShallowOnesRead) {
    for (std::size_t depth : {20000u, 40000u}) {
        const auto start = std::chrono::steady_clock::now();
        const UpdateInfo info =
            read_update_page(page(repeat("<div>", depth) + "<div class=\"update-content\">新版 9</div>"));
        EXPECT_EQ(info.notes, kNoNotes) << depth;
        EXPECT_FALSE(info.version) << depth;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << depth;
    }
    EXPECT_EQ(read_update_page(page(repeat("<p>x", 60000) + "<div class=\"update-content\">新版 9</div>")).notes, kNoNotes);
    const std::size_t deepest = kMaxPageNesting - 3;   // with html, body and the notes
    const UpdateInfo info = read_update_page(page("<html><body>" + repeat("<div>", deepest - 1) +
                                                  "<div class=\"update-content\">新版 9</div></body></html>"));
    EXPECT_EQ(info.notes, "新版 9");
    EXPECT_EQ(info.version, "9");
}

}  // namespace
