#include "tests/support/AtTheVeryEnd.h"

#include <cstdlib>

namespace fwtest {

namespace {

// Never destroyed, so that it is still there when the step runs.
std::function<void()>* s_step = nullptr;

void runStep(int, void*) {
    if (s_step != nullptr) {
        (*s_step)();
    }
}

// Registered by an entry of .preinit_array, which runs before any library's initialisers
// and so before any static object is made, with on_exit(), which ties it to no library: no
// library's finalisation runs it early, and exit handlers run in the reverse order of their
// registration, so it runs last. The entry is linked into every test program with the rest
// of this library's unit.
void registerStep() {
    on_exit(runStep, nullptr);
}

__attribute__((section(".preinit_array"), used)) void (*const s_registerStep)() = registerStep;

} // namespace

void atTheVeryEnd(std::function<void()> step) {
    delete s_step;
    s_step = new std::function<void()>(std::move(step));
}

} // namespace fwtest
