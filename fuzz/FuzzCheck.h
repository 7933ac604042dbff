#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with a message when a property every input must keep is broken: the
// input that did it is then saved as a crash.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition);                    \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
