#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the run with the message when a property of the code under test does not hold: the
// fuzzer keeps the input that did it.
inline void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}
