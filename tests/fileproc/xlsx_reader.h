#pragma once
// Reads a workbook back for tests: the sheet names and the cells of the first
// sheet, from the XML inside the XLSX (zip) file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct SheetCell {
    std::string kind;   // "n" number, "s" text (inline or shared), "b" boolean
    std::string text;   // the number as written, the unescaped text, "0"/"1"
    bool operator==(const SheetCell&) const = default;
};

struct ReadSheet {
    std::vector<std::string> sheet_names;
    std::string xml;   // the first sheet's XML as stored
    // By row (from 1), then by column letters; blank cells are absent.
    std::map<int, std::map<std::string, SheetCell>> rows;
};

// Fails the calling test (and returns an empty sheet) when the file is not a
// workbook.
ReadSheet read_xlsx(const std::filesystem::path& file);
