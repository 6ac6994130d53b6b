// The update site (release page, category file, package) and the pictures.
#include <zip.h>

#include <cctype>
#include <regex>

#include "common/charsets.h"
#include "pictures.h"
#include "standin_fixture.h"

namespace standin_test {
namespace {

class UpdateSiteTest : public StandinTest {
protected:
    static standin::StandinOptions version_four() {
        auto o = quiet_options();
        o.published_version = 4;
        // Notes with "&" and a double blank check HTML escaping and preserved whitespace on the
        // page.
        o.release_notes = {"新增 A & B", "修复  问题"};
        return o;
    }
    UpdateSiteTest() : StandinTest(version_four()) {}
};

// What the program reads from the page: the first digits anywhere in the raw
// text, and the text of the first div with the class "update-content".
TEST_F(UpdateSiteTest, ReleasePageCarriesVersionAndNotesWhereTheProgramLooks) {
    ASSERT_EQ(service.update_page_url(), service.base_url() + "update/down_version.html");
    const Answer a = get("update/down_version.html");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");

    // The program takes the first digit run in the raw page. Requiring '4' followed by a non-digit
    // makes it read 4, not, say, 40.
    const auto digit = std::find_if(a.body.begin(), a.body.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    ASSERT_NE(digit, a.body.end());
    EXPECT_EQ(*digit, '4');
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(*(digit + 1))));

    std::smatch m;
    // In ECMAScript regex, [^] matches any character including newlines, and the lazy match stops
    // at the first closing div. Tags are stripped afterwards, so "&" stays as "&amp;".
    ASSERT_TRUE(std::regex_search(a.body, m, std::regex("<div class=\"update-content\">([^]*?)</div>")));
    const std::string notes = std::regex_replace(m[1].str(), std::regex("<[^>]*>"), "");
    EXPECT_NE(notes.find("新增 A &amp; B"), std::string::npos) << notes;
    EXPECT_NE(notes.find("修复  问题"), std::string::npos) << notes;
    // find and rfind agree only when exactly one such div exists.
    EXPECT_EQ(a.body.find("<div class=\"update-content\""), a.body.rfind("<div class=\"update-content\""));
}

TEST_F(UpdateSiteTest, CategoryFileIsTheTreeInItsFileForm) {
    ASSERT_EQ(service.category_file_url(), service.base_url() + "update/pdd_category.json");
    const Answer a = get("update/pdd_category.json");
    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.json.is_object());
    // The served file equals category_tree() exactly. Below, ids are digit strings, names are
    // strings, and a third level is optional.
    EXPECT_EQ(a.json, service.category_tree());
    int thirds = 0;
    for (const auto& [first_id, first] : a.json.items()) {
        EXPECT_TRUE(std::all_of(first_id.begin(), first_id.end(), ::isdigit));
        ASSERT_TRUE(first["name"].is_string());
        for (const auto& [second_id, second] : first["child"].items()) {
            ASSERT_TRUE(second["name"].is_string());
            if (second.contains("child"))
                for (const auto& [third_id, third] : second["child"].items()) {
                    EXPECT_TRUE(third["name"].is_string());
                    ++thirds;
                }
        }
    }
    EXPECT_GE(a.json.size(), 3u);
    EXPECT_GE(thirds, 10);
    EXPECT_EQ(a.json["1"]["name"], "女装");
}

TEST_F(UpdateSiteTest, PackageOfThePublishedVersionIsAZipWithBothKindsOfNames) {
    // The package name follows the published version, so edition 3 is not served when 4 is
    // published.
    ASSERT_EQ(service.package_url(), service.base_url() + "update/mart-edition4.zip");
    const Answer a = get("update/mart-edition4.zip");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(get("update/mart-edition3.zip").status, 404);

    zip_error_t error;
    zip_error_init(&error);
    // freep 0 means libzip does not free the buffer, so a.body must outlive the archive up to
    // zip_close.
    zip_source_t* src = zip_source_buffer_create(a.body.data(), a.body.size(), 0, &error);
    ASSERT_NE(src, nullptr);
    zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    std::vector<std::string> raw_names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        raw_names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    const auto gbk = charsets::encode_gb2312("更新说明.txt");
    ASSERT_TRUE(gbk);
    // Three entries in this order: a notes file named in GB2312 bytes, a directory, and a file
    // whose name is stored in UTF-8.
    EXPECT_EQ(raw_names, (std::vector<std::string>{*gbk, "resources/", "resources/版本信息.txt"}));

    // Read back as an unpacker would: CP437 unless the UTF-8 flag is set.
    EXPECT_NE(std::string(zip_get_name(zip, 0, ZIP_FL_ENC_GUESS)), *gbk) << "no UTF-8 flag on the GBK name";
    EXPECT_EQ(std::string(zip_get_name(zip, 2, ZIP_FL_ENC_STRICT)), "resources/版本信息.txt");

    zip_file_t* f = zip_fopen_index(zip, 0, 0);
    ASSERT_NE(f, nullptr);
    // The buffer keeps a spare byte. The notes file inside holds the notes unescaped, "&"
    // included.
    char buf[512] = {};
    const auto n = zip_fread(f, buf, sizeof buf - 1);
    zip_fclose(f);
    EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("新增 A & B"), std::string::npos);
    zip_close(zip);
}

TEST_F(UpdateSiteTest, PicturesComeInThreeFormatsAndSeveralSizes) {
    struct Case {
        const char* name;
        const char* type;
        std::string magic;
    };
    // Each format is checked by its leading magic bytes and its content type.
    const Case cases[] = {
        {"img/1.png", "image/png", "\x89PNG\r\n\x1a\n"},
        {"img/2.jpg", "image/jpeg", "\xff\xd8\xff"},
        {"img/3.gif", "image/gif", "GIF8"},
        {"img/48.png", "image/png", "\x89PNG\r\n\x1a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = get(c.name);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.content_type, c.type);
        EXPECT_EQ(a.body.substr(0, c.magic.size()), c.magic);
        // A second fetch must return identical bytes.
        EXPECT_EQ(get(c.name).body, a.body) << "the same bytes every time";
    }
    // Width and height from the PNG header of a few pictures.
    std::set<std::pair<int, int>> sizes;
    for (int n : {1, 2, 3, 4, 5, 6}) {
        const std::string png = get("img/" + std::to_string(n) + ".png").body;
        ASSERT_GT(png.size(), 24u);
        // Reads a big-endian 32-bit value. In a PNG, the IHDR width sits at offset 16 and the
        // height at 20, after the 8-byte signature and the chunk length and type.
        const auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        const std::pair<int, int> size{be32(16), be32(20)};
        EXPECT_EQ(size, standin::picture_size(n));
        sizes.insert(size);
    }
    // The six pictures must all differ in size.
    EXPECT_EQ(sizes.size(), 6u);
    // Numbers 0 and 49, an unknown extension, a non-number and a missing extension each get 404.
    for (const char* bad : {"img/0.png", "img/49.jpg", "img/1.bmp", "img/x.png", "img/1"})
        EXPECT_EQ(get(bad).status, 404) << bad;
}

}  // namespace
}  // namespace standin_test
