#include "downloads/filing_pool.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace fetchlist {

namespace {

// The cores this process may run on.
unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

// A worker a core, up to three; none on a single core, where they would only
// take turns with the window. The consumer mostly waits for them, so it
// needs no core of its own.
std::size_t pool_size() {
    const unsigned cores = usable_cores();
    return cores <= 1 ? 0 : std::min<std::size_t>(3, cores);
}

}  // namespace fetchlist
