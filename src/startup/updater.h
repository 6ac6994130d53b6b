#pragma once
// The self-update apart from the window: the release page, the version
// comparison, the package download and its check, the unpacking and the copy
// into the program folder. The window shows what `Progress` reports.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/result.h"

namespace updater {

inline constexpr const char* kNoNotes = "暂无更新内容";

struct UpdateInfo {
    std::string notes = kNoNotes;
    std::optional<std::string> version;   // decimal digits as found in the page
};

// Reads the release page (5 s to connect and for each wait for data),
// following redirects on the update site only.
UpdateInfo get_update_info(const std::string& url, const http::Fields& headers);
// The reading of one reply: a status outside 2xx yields no version and no notes.
UpdateInfo read_update_page(const http::Response& reply);
// The reply body as UTF-8, decoded by the character set its Content-Type
// declares (ISO-8859-1 for text without one).
std::string reply_text(const http::Response& reply);

// The deepest release page read, and the most elements and attributes it
// may have; any other page is no release page.
inline constexpr std::size_t kMaxPageNesting = 256;
inline constexpr std::size_t kMaxPageParts = 50000;
// Whether the page's elements nest at most max_depth deep and the page has
// at most max_parts elements and attributes, as estimated from above without
// the HTML parser (an end tag closes only the element it names when that is
// the current one, or stands below only elements the parser closes with it).
bool page_fits_parser(std::string_view page, std::size_t max_depth = kMaxPageNesting,
                      std::size_t max_parts = kMaxPageParts);

// Digit strings compared as whole numbers of any length ("03" equals "3").
bool version_less(std::string_view a, std::string_view b);

// "<update folder>/<title><version>.zip" beside the release page.
std::string package_url(const std::string& update_url, const std::string& title, const std::string& version);

// What the update reports while it runs (called on the worker).
struct Progress {
    std::function<void(int value)> bar;
    std::function<void(const std::string& text)> label;
    void set(int value) const { if (bar) bar(value); }
    void say(const std::string& text) const { if (label) label(text); }
};

// Redirects of the update's requests: only to the host of the update site, and
// an https address never turns into a plain http one.
using RedirectRule = std::function<bool(const std::string& from, const std::string& to)>;
RedirectRule stays_on_site(const std::string& site_url);
// Only a 2xx reply is a page or a package; anything else is a failure.
bool reply_status_ok(long status);

// Streams the address into the target file with progress (bar up to 30).
// The bar and label follow the reply's Content-Length from the first piece on.
// Prints "下载失败: …" and yields false on any failure, a status outside 2xx
// included.
bool _download_file(const std::string& url, const std::filesystem::path& target, const http::Fields& headers,
                    const Progress& progress);

// Without a signing key a package is taken only over https from the update
// site's own host; a plain-http site is accepted only on this machine
// (127.0.0.1, ::1, localhost), where nothing outside can change the bytes.
Status check_package_source(const std::string& update_url, const std::string& package_address);
// Checks a detached Ed25519 signature (64 bytes, raw or Base64) of the file
// against a public key in Base64 (the raw 32 bytes or its DER form).
Status verify_package(const std::filesystem::path& package, std::string_view signature,
                      std::string_view public_key_base64);

// The name a zip entry is written under: the name as the reader decodes it
// (UTF-8 when flagged, CP437 otherwise) turned back into CP437 bytes and read
// as GBK; the decoded name when either step fails. Takes the stored bytes and
// the reader's decoding of them (equal for a name flagged UTF-8).
std::string repair_entry_name(std::string_view raw_name, std::string_view decoded_name);
// A repaired name that may be written under the unpack folder: relative, no
// drive, no ".." part.
bool safe_entry_name(std::string_view name);
// Top-level files and folders of the user's state, never taken from a package.
bool user_data_path(const std::filesystem::path& relative);
// Unpacks every file entry into the folder (bar 30 to 60). Any unsafe entry (a
// symbolic link, an absolute name, a drive, a climb out with "..") refuses
// the whole package before anything is written.
Status unpack_package(const std::filesystem::path& zip_file, const std::filesystem::path& folder,
                      const Progress& progress);

// Files a running program holds: ".exe", ".pyd", ".dll", and on Linux shared
// libraries and the running program file itself. The restart script copies them.
bool left_to_script(const std::filesystem::path& relative, const std::string& program_name);
// Copies the unpacked tree over the program folder (bar 60 to 90), keeping
// modification times; locked files and the user's state are left out.
Status _replace_files(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& program_name, const Progress& progress);
// The program to start after the copy: the first ".exe" at the top of the
// package, else the running program's own name, in the program folder.
std::filesystem::path program_to_start(const std::filesystem::path& extracted, const std::filesystem::path& exe_root,
                                       const std::string& program_name);

// Everything the update needs, gathered on the GUI thread.
struct UpdateJob {
    std::string update_url;
    std::string title;
    std::string version;   // the published version
    http::Fields headers;
    std::filesystem::path exe_root;
    std::string program_name;          // file name of the running program
    std::string public_key;            // setting update_public_key ("" when unset)
    std::filesystem::path workdir;     // where the new program starts
    long pid = 0;                      // the process the restart script waits for
};

struct UpdateOutcome {
    enum Kind { Restarting, DownloadFailed, Failed } kind = Failed;
    std::string error;
};

// Downloads, checks, unpacks and copies the package, then writes and starts
// the restart script. On Restarting the program must end at once.
UpdateOutcome run_update(const UpdateJob& job, const Progress& progress);

}  // namespace updater
