#include "common/dialogs.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Deliberately never destroyed: workers that outlive main() may still hand a
// box to the GUI thread while the process ends.
Dialogs*& slot() {
    static Dialogs* impl = nullptr;
    return impl;
}
}  // namespace

Dialogs& dialogs() {
    Dialogs* impl = slot();
    if (!impl) {
        std::fputs("no dialogs installed\n", stderr);
        std::abort();
    }
    return *impl;
}

void install_dialogs(std::unique_ptr<Dialogs> impl) {
    delete slot();
    slot() = impl.release();
}
