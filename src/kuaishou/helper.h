#pragma once
// Helper: preparing goods records for a Kuaishou shop and talking to the
// shop's interfaces. Stateless: every operation works on its arguments, on the
// files it reads or writes and on the servers it calls; any number of Helper
// objects may be used from any number of threads.
//
// The operations let their failures reach the caller as HelperError, except
// where a result says otherwise ("-1", {"result": 0}, the request-error
// result). Secrets, cookies and tokens are arguments only: nothing here
// stores, prints or puts them into an error text.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"

class HelperError : public std::runtime_error {
public:
    enum class Kind {
        File,      // a file could not be opened, read or written
        Json,      // text that is not JSON
        Type,      // a value of the wrong kind
        Value,     // a value of the right kind that cannot be used
        Key,       // a member that must be present is missing
        Image,     // a picture that cannot be decoded, converted or written
        Request,   // a request that failed or got a reply that cannot be used
    };
    HelperError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Helper {
public:
    // ---- prices and title rules ----------------------------------------
    // The price marked up by "config/setting.json" (read at every call):
    // percentage, then addition, then subtraction, each rounded to two decimals.
    double process_price(const ordered_json& original_price) const;
    // Whether any keyword occurs in the text, and the ones that do, each once
    // (in the order of their first listing).
    std::pair<bool, std::vector<std::string>> check_text_contains(std::string_view text,
                                                                  const std::vector<std::string>& keywords) const;
    // The title after the rules of "config/keyword.json" (read at every call,
    // applied in the file's member order), cut to 30 characters.
    std::string title_handle(const std::string& title) const;

    // ---- text and payload utilities --------------------------------------
    // Base64 of a gzip stream (level 9, time of the call) of the record's
    // compact ASCII JSON text: what unpack_detail reads back.
    std::string detail_gzip(const ordered_json& data_dict) const;
    // The file's text as UTF-8, else GB18030, else GB2312 with undecodable
    // bytes left out; CR LF and lone CR become LF.
    std::string read_txt(const std::string& file_path) const;
    // Fen to yuan, rounded to two decimals; only numbers are accepted.
    double fen_to_yuan(const ordered_json& fen) const;
    std::string remove_trailing_dashes(std::string_view s) const;
    std::string remove_trailing_dash(std::string_view s) const;
    bool is_mp4_suffix_regex(std::string_view filename) const;

    // ---- listing pictures ------------------------------------------------
    // Downloads the picture, refuses GIF, converts palette and RGBA pictures to
    // RGB, for type 1 widens to 600 and cuts the top-left square, and writes a
    // JPEG into "img" of the working directory: its path, or "-1".
    std::string img_rar(const std::string& url, int type, int retry = 0, int max_retry = 3) const;
    // A new random UUID, 36 characters.
    std::string generate_unique_string() const;
    // Scales the picture to cover a 3:4 frame and cuts the overflow equally
    // away on both sides; returns output_path.
    std::string resize_to_3_4_crop(const std::string& input_path, const std::string& output_path,
                                   std::optional<int> target_width = std::nullopt,
                                   std::optional<int> target_height = std::nullopt) const;

    // ---- dates, categories, presale ----------------------------------------
    ordered_json format_date(const ordered_json& date_str) const;
    ordered_json get_ultimate_ids(const ordered_json& categories) const;
    std::string timestamp_to_date(double timestamp, bool is_milliseconds = false,
                                  const std::string& format_str = "%Y-%m-%d %H:%M:%S") const;
    // Presale blanking in place; returns the same object.
    ordered_json& replace_presale_in_dict(ordered_json& dict_data) const;

    // ---- open platform (base address: setting ks_open_api) -------------------
    ordered_json ks_param(const std::string& app_key, const std::string& access_token, const std::string& method,
                          const ordered_json& param) const;
    std::string ks_sign(const ordered_json& param, const std::string& sign_secret) const;
    ordered_json ks_image_upload(const std::string& http_img, const std::string& local_img, const ordered_json& img_type,
                                 const std::string& app_key, const std::string& sign_secret,
                                 const std::string& access_token, int retry = 0, int max_retry = 3) const;
    ordered_json ks_item_api(const ordered_json& param, const std::string& app_key, const std::string& sign_secret,
                             const std::string& access_token, int retry = 0, int max_retry = 3) const;

    // ---- seller web (base address: setting ks_seller_api) and the service ------
    ordered_json white_img(const std::string& cookie, const std::string& image, int retry = 0, int max_retry = 3) const;
    ordered_json suggest_category(const std::string& cookie, const std::string& image, int retry = 0,
                                  int max_retry = 3) const;
    ordered_json ks_item_add(const std::string& cookie, const ordered_json& params,
                             const std::optional<std::string>& verify = std::nullopt) const;
    ordered_json ks_img_three_four(const std::string& cookie, const ordered_json& params) const;
    ordered_json save_upload_record(const ordered_json& params, const std::string& token) const;
};
