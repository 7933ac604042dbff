#pragma once

#include "platform/foundation/Error.h"

#include <string>

// A device-wide identifier that the applications of one device share through 100 named
// persistent pasteboard slots, each application writing its own slot.
class AnSharedUDID {
public:
    static constexpr int kSlotCount = 100;
    static constexpr const char* kSlotPrefix = "com.tally.shareduid.slot.";
    static constexpr const char* kPasteboardType = "com.tally.shareduid";
    static constexpr const char* kErrorDomain = "com.tally.SharedUDID";

    static std::string value();
    // The error, when given, is filled with the outcome (code 0 fine, 1 opted out,
    // 2 discrepancy between the local and the shared copies).
    static std::string valueWithError(fnd::Error* error);
    static void setOptOut(bool optOut);

    // Forgets the identifier cached for this process (tests).
    static void clearCacheForTesting();
};
