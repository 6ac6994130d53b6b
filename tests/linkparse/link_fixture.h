#pragma once
// A working folder with a fresh store, a signed-in sample account and the
// settings pointing at a stand-in service.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "linkparse/link_kind.h"
#include "standin_service.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"

namespace link_test {

inline const char* kPhone = "13800000000";

standin::StandinOptions quiet();

class LinkWorkspace {
public:
    // Balances are set alike locally and on the service.
    LinkWorkspace(standin::StandinService& service, std::int64_t points, std::int64_t diamonds);
    ~LinkWorkspace();
    const std::filesystem::path& path() const { return dir_.path(); }
    SQLiteCache& db() { return *db_; }
    std::shared_ptr<SQLiteCache> shared_db() const { return db_; }
    void pend(const LinkKind& kind, const std::vector<std::int64_t>& ids);
    std::map<std::int64_t, std::int64_t> statuses(const LinkKind& kind);
    std::int64_t local_balance(const LinkKind& kind);
    std::int64_t unsettled(const LinkKind& kind);

private:
    TempDir dir_;
    std::unique_ptr<ScopedWorkdir> workdir_;
    std::shared_ptr<SQLiteCache> db_;
};

// Makes the store's tables and the signed-in user in the folder (also used by
// the child process of the kill test).
void make_store(const std::filesystem::path& dir, std::int64_t points, std::int64_t diamonds);

// Goods ids of the stand-in's sample catalogue.
std::vector<std::int64_t> sample_ids(const standin::StandinService& service, std::size_t n);

}  // namespace link_test
