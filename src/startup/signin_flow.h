#pragma once
// The sign-in worker's work, apart from the window.
#include <string>

#include "store/app_consts.h"
#include "store/kv_cache.h"
#include "store/sqlite_cache.h"

struct LoginOutcome {
    enum Kind { OpenMainWindow, InfoBox, ErrorBox } kind;
    std::string text;   // the box text
};

// Signs in with the trimmed name and password; on success records the
// account (user row, cache entries) and sets the session token.
LoginOutcome async_login(const std::string& name, const std::string& password, SQLiteCache& db, KvCache& cache,
                         AppConsts& consts);
