#pragma once
// What tells the two link screens apart, as data: the Pinduoduo screen
// (points, table pdd_jx, folder "pdd") and the Taobao screen (diamonds,
// table tb_jx, folder "tb").
#include <cstdint>
#include <string>

enum class Shop { Pinduoduo, Taobao };

struct LinkKind {
    Shop shop;
    const char* nav_text;          // "多多链接" / "淘宝链接"
    std::int64_t kou;              // cost of one link
    const char* unit;              // "积分" / "钻石"
    std::size_t balance_column;    // user row: 4 score, 5 coin
    const char* balance_error;     // printed when the balance cannot be read
    bool missing_row_printed;      // a missing user row is printed too
    const char* table;             // "pdd_jx" / "tb_jx"
    const char* check_path;        // service balance figure
    const char* charge_path;       // charge report
    const char* header_prefix;     // "积分:" / "钻石:"
    const char* folder;            // link output folder name
    const char* charge_fail_print; // "更新积分失败: " / "更新钻石失败: "
    // A record that arrives while the run is stopping is still filed and
    // charged (the Taobao answer is charged once it is in, so it is handled
    // whole); the Pinduoduo run drops it and leaves the link pending.
    bool finish_while_stopping;
};

inline const LinkKind kDuolink{Shop::Pinduoduo, "多多链接", 20, "积分", 4, "获取用户积分失败: ", false, "pdd_jx",
                               "api/user/check", "api/user/score", "积分:", "pdd", "更新积分失败: ", false};
inline const LinkKind kTaolink{Shop::Taobao, "淘宝链接", 1, "钻石", 5, "获取用户钻石失败: ", true, "tb_jx",
                               "api/user/check1", "api/user/score1", "钻石:", "tb", "更新钻石失败: ", true};
