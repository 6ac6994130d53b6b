// One start of the program's Pinduoduo link page without its window: the
// unsettled charge reported, then a run over every pending link, slowly
// enough for the test to kill it midway.
//   link_kill_child <folder> <settings file> <session token>
#include <chrono>
#include <filesystem>
#include <thread>

#include "linkparse/link_run.h"
#include "linkparse/shop_paths.h"
#include "platform/program_folder.h"
#include "store/app_consts.h"
#include "store/settings.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    if (!Settings::load_from(argv[2])) return 3;
    AppConsts().modify_token(argv[3]);
    SQLiteCache db(dir / "cache.db");
    const Account account = signed_in_account();
    settle_charge(db, kDuolink, account);

    auto pending = get_unparsed(db, kDuolink);
    if (!pending) return 4;
    std::vector<LinkRow> rows;
    for (const DbRow& r : *pending) rows.push_back({rows.size(), db_int(r[1]).value_or(0), db_text(r[2])});
    RunFlags flags;
    flags.is_running = true;
    RunHooks hooks;
    hooks.row_word = [](std::size_t, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(8)); };
    hooks.status = [](const std::string&) {};
    hooks.stat_refresh = [] {};
    hooks.buttons = [] {};
    hooks.header = [](const std::string&) {};
    batch_parse(db, kDuolink, account, rows, flags, shop_calls(kDuolink), hooks);
    return 0;
}
