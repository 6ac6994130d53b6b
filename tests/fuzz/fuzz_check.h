#pragma once
// What every fuzz target uses: a check that stops the run (libFuzzer keeps
// the input) when a property the program relies on does not hold.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                      \
    do {                                                                      \
        if (!(cond)) {                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                     \
        }                                                                     \
    } while (0)
