#include "xlsx_reader.h"

#include <zip.h>

#include <gtest/gtest.h>

namespace {

std::string entry(zip_t* zip, const char* name) {
    zip_file_t* f = zip_fopen(zip, name, 0);
    if (!f) return {};
    std::string out;
    char buf[65536];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            const std::size_t end = s.find(';', i);
            const std::string name = s.substr(i + 1, end - i - 1);
            out += name == "amp" ? "&" : name == "lt" ? "<" : name == "gt" ? ">" : name == "quot" ? "\"" : "'";
            i = end + 1;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The text between the first <tag ...> and </tag> after from, or "".
std::string inner(const std::string& xml, const std::string& tag, std::size_t from, std::size_t until) {
    const std::size_t open = xml.find("<" + tag, from);
    if (open == std::string::npos || open >= until) return {};
    const std::size_t start = xml.find('>', open) + 1;
    return xml.substr(start, xml.find("</" + tag + ">", start) - start);
}

std::string attribute(const std::string& tag_text, const std::string& name) {
    const std::size_t at = tag_text.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 3;
    return tag_text.substr(start, tag_text.find('"', start) - start);
}

}  // namespace

ReadSheet read_xlsx(const std::filesystem::path& file) {
    ReadSheet sheet;
    int err = 0;
    const std::u8string name = file.u8string();
    zip_t* zip = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &err);
    EXPECT_NE(zip, nullptr) << "not a zip file: " << file;
    if (!zip) return sheet;
    const std::string book = entry(zip, "xl/workbook.xml");
    for (std::size_t at = book.find("<sheet "); at != std::string::npos; at = book.find("<sheet ", at + 1))
        sheet.sheet_names.push_back(unescape(attribute(book.substr(at, book.find('>', at) - at), "name")));
    sheet.xml = entry(zip, "xl/worksheets/sheet1.xml");
    zip_close(zip);
    EXPECT_FALSE(sheet.xml.empty()) << "no first sheet in " << file;

    const std::string& xml = sheet.xml;
    for (std::size_t at = xml.find("<c "); at != std::string::npos; at = xml.find("<c ", at + 1)) {
        const std::size_t tag_end = xml.find('>', at);
        const std::string tag = xml.substr(at, tag_end - at);
        const bool empty = xml[tag_end - 1] == '/';
        const std::size_t close = empty ? tag_end : xml.find("</c>", tag_end);
        const std::string ref = attribute(tag, "r");
        const std::string type = attribute(tag, "t");
        std::size_t digit = 0;
        while (digit < ref.size() && !std::isdigit(static_cast<unsigned char>(ref[digit]))) ++digit;
        SheetCell cell;
        if (type == "inlineStr" || type == "str") {
            cell = {"s", unescape(inner(xml, "t", tag_end, close))};
        } else if (type == "b") {
            cell = {"b", inner(xml, "v", tag_end, close)};
        } else {
            cell = {type.empty() || type == "n" ? "n" : type, inner(xml, "v", tag_end, close)};
        }
        if (!empty) sheet.rows[std::stoi(ref.substr(digit))][ref.substr(0, digit)] = cell;
    }
    return sheet;
}
