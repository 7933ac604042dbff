#include "ui/hud/HudPlatformVersion.h"

#include <atomic>

namespace {

// A current generation: the numbers of the tenth.
std::atomic<double> s_coreFoundationVersion { 1348.0 };
std::atomic<double> s_systemVersion { 10.0 };

} // namespace

double pvCoreFoundationVersionNumber() {
    return s_coreFoundationVersion.load();
}

void pvSetCoreFoundationVersionNumber(double version) {
    s_coreFoundationVersion.store(version);
}

bool pvIsOlderGeneration() {
    return pvCoreFoundationVersionNumber() < kPvCoreFoundationVersionGeneration7;
}

double shSystemVersion() {
    return s_systemVersion.load();
}

void shSetSystemVersion(double version) {
    s_systemVersion.store(version);
}
