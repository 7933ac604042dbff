#pragma once

#include "platform/foundation/DefaultsValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fnd {
class UserDefaults;
}

// The analytics component's only door to the defaults store: every setting and counter it
// keeps goes through here, and every write is synchronised at once.
class TallyConfig {
public:
    static std::optional<fnd::DefaultsValue> configureWithKey(const std::string& key);
    // Nothing for an empty key.
    static void setConfigure(const fnd::DefaultsValue& value, const std::string& key);
    static void removeConfigureWithKey(const std::string& key);

    // Typed reads: none when absent or of another kind.
    static std::optional<std::string> stringWithKey(const std::string& key);
    static std::optional<int64_t> integerWithKey(const std::string& key); // numbers and decimal texts
    static std::optional<double> doubleWithKey(const std::string& key);

    static void incrementRequest(bool success, int32_t usedTimeMs);
    static void setLastPostDate();
    // Adds to the stored count, which keeps 64 bits.
    static void accumulateCount(int64_t count, const std::string& key);

    // Counts the writes made through this class, so readers can keep what they parsed
    // from a stored value until the next write.
    static uint64_t generation();

    // The store used (the application's standard store unless a test gives another).
    static fnd::UserDefaults& store();
    static void setStoreForTesting(fnd::UserDefaults* store);
};
