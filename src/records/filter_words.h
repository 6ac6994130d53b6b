#pragma once
// The filter words file: UTF-8, one word per line. A file saved in GB18030
// (what Notepad writes as "ANSI" on a Chinese Windows) is read as such. The catalogue skips goods
// whose title holds any word; the settings page edits the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// The words of a file text: white space at both ends of the whole text is
// removed, the rest split at CR LF, LF or CR, empty lines dropped. Inner lines
// are kept exactly as written, blanks included. A leading byte-order mark is
// ignored.
std::vector<std::string> parse_filter_words(std::string_view text);

// The file's bytes as UTF-8 text: UTF-8 as they stand, else GB18030; nullopt
// when they are neither.
std::optional<std::string> filter_words_as_utf8(std::string_view bytes);
// What a box says about a file that is neither: which file and how to mend it.
std::string filter_words_encoding_error(const std::filesystem::path& file);

// The words of the file; no words when it is missing or cannot be read.
std::vector<std::string> read_filter_words(const std::filesystem::path& file = "filter_words.txt");

// The file's whole text as an editor shows it: no byte-order mark, CR LF and
// CR read as LF. nullopt when the file is missing or cannot be read, or is
// neither UTF-8 nor GB18030.
std::optional<std::string> read_filter_words_text(const std::filesystem::path& file = "filter_words.txt");

// Creates the file holding `seed` as it stands when no file of that name
// exists; an existing file is left untouched.
Status ensure_filter_words_file(const std::filesystem::path& file, const std::string& seed);

// Replaces the file with the editor's text followed by one line end, line
// ends written as the platform's.
Status save_filter_words(const std::filesystem::path& file, std::string_view editor_text);
