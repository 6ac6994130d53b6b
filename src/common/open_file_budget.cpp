// How many staged files one writer may keep open at once.
#include "common/atomic_file.h"

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include <sys/resource.h>
#endif

std::size_t staged_files_to_hold(std::size_t wanted) {
#ifdef _WIN32
    return wanted;   // staged files are closed once written there
#else
    static std::mutex mu;
    std::lock_guard lock(mu);
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::min<std::size_t>(wanted, 256);
    // The soft limit is often far below the hard one; this process raises
    // its own, only as far as these files need. Half the handles stay for
    // everything else: the store, pictures, sockets, other writers' files.
    const rlim_t needed = static_cast<rlim_t>(2 * wanted);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < needed) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? needed : std::min(needed, lim.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY) return wanted;
    // Never more than half the handles, but a few in any case.
    return std::min(wanted, std::max<std::size_t>(16, static_cast<std::size_t>(lim.rlim_cur) / 2));
#endif
}
