/*
 * Reads an XLSX workbook back for tests by opening it as a zip with libzip, copying the workbook,
 * shared-strings and first-sheet parts into strings, and closing the archive before any parsing.
 * Each part is then parsed with QXmlStreamReader. The workbook gives the sheet names. The shared
 * strings become a table indexed by position. The sheet's c elements become cells filed by row
 * number and column letters, with shared-string indices resolved through that table. Problems are
 * reported as non-fatal gtest failures, so a caller still gets whatever could be read.
 */
#include "xlsx_reader.h"

#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Copies a whole zip entry into a string in 64 KiB chunks. A missing entry gives an empty string,
// which callers treat as absent. A negative read result ends the loop just like end of data, so
// the bytes read so far are returned.
std::string entry(zip_t* zip, const char* name) {
    zip_file_t* f = zip_fopen(zip, name, 0);
    if (!f) return {};
    std::string out;
    char buf[65536];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
    return out;
}

std::string text_of(const QStringView s) { return s.toString().toStdString(); }

// Every part is read by a strict XML reader: a part that is not well-formed
// (bad encoding included) fails the calling test, as it would make Excel
// refuse the file.
void expect_well_formed(const QXmlStreamReader& xml, const char* part) {
    EXPECT_FALSE(xml.hasError()) << part << " is not well-formed XML: " << xml.errorString().toStdString()
                                 << " at line " << xml.lineNumber() << ", column " << xml.columnNumber();
}

// The text of the <si> or <is> element the reader stands on, read to its
// end: every <t> inside it joined (rich-text runs included).
std::string string_item(QXmlStreamReader& xml) {
    // depth starts at 1 for the element the reader already stands on. readElementText consumes a t
    // element through its end tag, so t never changes depth. For example,
    // <si><r><t>a</t></r><r><t>b</t></r></si> yields "ab" and stops at the si end tag.
    std::string out;
    for (int depth = 1; depth > 0 && !xml.atEnd();) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == u"t") out += xml.readElementText().toStdString();
        else if (token == QXmlStreamReader::StartElement) ++depth;
        else if (token == QXmlStreamReader::EndElement) --depth;
    }
    return out;
}

std::vector<std::string> shared_strings(const std::string& part) {
    std::vector<std::string> out;
    // An absent part gives an empty table without being parsed, so a workbook with no shared
    // strings is not reported as malformed.
    if (part.empty()) return out;
    QXmlStreamReader xml(QByteArray::fromStdString(part));
    while (!xml.atEnd()) {
        // The position in the vector equals the zero-based index that cells of type "s" carry.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si") out.push_back(string_item(xml));
    }
    expect_well_formed(xml, "xl/sharedStrings.xml");
    return out;
}

}  // namespace

ReadSheet read_xlsx(const std::filesystem::path& file) {
    ReadSheet sheet;
    int err = 0;
    // u8string gives UTF-8 bytes for the path passed to libzip, whatever the platform's narrow
    // encoding is.
    const std::u8string name = file.u8string();
    zip_t* zip = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &err);
    EXPECT_NE(zip, nullptr) << "not a zip file: " << file;
    if (!zip) return sheet;
    const std::string book = entry(zip, "xl/workbook.xml");
    // Every part is copied out before zip_close, because entry needs the archive open.
    const std::vector<std::string> shared = shared_strings(entry(zip, "xl/sharedStrings.xml"));
    sheet.xml = entry(zip, "xl/worksheets/sheet1.xml");
    zip_close(zip);
    EXPECT_FALSE(sheet.xml.empty()) << "no first sheet in " << file;

    QXmlStreamReader names(QByteArray::fromStdString(book));
    while (!names.atEnd()) {
        if (names.readNext() == QXmlStreamReader::StartElement && names.name() == u"sheet")
            sheet.sheet_names.push_back(text_of(names.attributes().value("name")));
    }
    expect_well_formed(names, "xl/workbook.xml");

    QXmlStreamReader xml(QByteArray::fromStdString(sheet.xml));
    while (!xml.atEnd()) {
        // Only c elements are handled; row elements are not tracked, since the row number comes
        // from each cell's reference.
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"c") continue;
        const std::string ref = text_of(xml.attributes().value("r"));
        const std::string type = text_of(xml.attributes().value("t"));
        std::string value;
        bool has_value = false;
        // readNextStartElement walks the children of c and returns false at c's end tag. Children
        // other than v and is (a formula, for instance) are skipped whole.
        while (xml.readNextStartElement()) {
            if (xml.name() == u"v") {
                value = xml.readElementText().toStdString();
                has_value = true;
            } else if (xml.name() == u"is") {
                value = string_item(xml);
                has_value = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        if (!has_value) continue;   // a blank cell
        // Splits the reference at its first digit: for "AB12", digit is 2, giving column "AB" and
        // row 12.
        std::size_t digit = 0;
        while (digit < ref.size() && !std::isdigit(static_cast<unsigned char>(ref[digit]))) ++digit;
        SheetCell cell;
        // Inline strings and formula string results are both filed as text.
        if (type == "inlineStr" || type == "str") {
            cell = {"s", value};
        } else if (type == "s") {
            // A value that is not numeric makes stoul throw std::invalid_argument out of
            // read_xlsx.
            const std::size_t index = std::stoul(value);
            EXPECT_LT(index, shared.size()) << "shared string " << value << " missing";
            // An out-of-range index is reported, and the cell is still stored with empty text.
            cell = {"s", index < shared.size() ? shared[index] : ""};
        } else if (type == "b") {
            cell = {"b", value};
        } else {
            // An absent type or "n" becomes "n"; any other type, such as "e", is kept as written.
            cell = {type.empty() || type == "n" ? "n" : type, value};
        }
        // A later cell with the same reference overwrites an earlier one.
        sheet.rows[std::stoi(ref.substr(digit))][ref.substr(0, digit)] = cell;
    }
    // A reader that meets an error reports atEnd, so the loop stops at the first malformed point
    // and this check reports where it was.
    expect_well_formed(xml, "xl/worksheets/sheet1.xml");
    return sheet;
}
