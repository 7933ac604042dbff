#include "ui/hud/HudPlatformVersion.h"

#include "platform/device/Device.h"
#include "platform/foundation/VersionCompare.h"

#include <string>

double pvCoreFoundationVersionNumber() {
    // Generation by generation, newest first, with the number of each one's first release.
    // Only the two thresholds above are compared with; the others keep the order.
    static constexpr struct {
        const char* systemVersion;
        double number;
    } kGenerations[] = {
        { "10.0", 1348.0 },
        { "9.0", 1240.1 },
        { "8.0", kPvCoreFoundationVersionGeneration8 },
        { "7.0", kPvCoreFoundationVersionGeneration7 },
    };
    const std::string version = dev::deviceInfo().systemVersion;
    for (const auto& generation : kGenerations) {
        if (fnd::compareVersions(version, generation.systemVersion) >= 0) {
            return generation.number;
        }
    }
    return 793.0; // generation 6
}

bool pvIsOlderGeneration() {
    return pvCoreFoundationVersionNumber() < kPvCoreFoundationVersionGeneration7;
}
