/*
 * Swaps the TZ environment variable for the length of a scope and then restores the old value, or
 * removes the variable if there was none.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace hometest {

// Sets the device's time zone (TZ) while it lives.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        setenv("TZ", zone, 1);
    }
    ~TimeZoneScope() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    // Empty when TZ was not set, which is different from set to an empty string; the destructor
    // treats the two differently.
    std::optional<std::string> m_old;
};

} // namespace hometest
