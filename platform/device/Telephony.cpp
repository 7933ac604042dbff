/*
 * Copies the settings' "carrier" object into m_carrier once, at construction, so a later settings
 * change shows only in a newly made TelephonyNetworkInfo.
 */
#include "platform/device/Telephony.h"

#include "platform/device/DeviceSettings.h"

namespace dev {

namespace {

std::optional<std::string> code(const fnd::Json& carrier, const char* key) {
    auto it = carrier.find(key);
    if (it == carrier.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

TelephonyNetworkInfo::TelephonyNetworkInfo() {
    fnd::Json all = settings::current();
    auto it = all.find("carrier");
    if (it == all.end() || !it->is_object()) {
        return;
    }
    Carrier carrier;
    // A missing or non-text name becomes empty and the carrier still counts as present: {} gives a
    // Carrier without codes.
    carrier.carrierName = code(*it, "carrierName").value_or("");
    carrier.mobileCountryCode = code(*it, "mobileCountryCode");
    carrier.mobileNetworkCode = code(*it, "mobileNetworkCode");
    carrier.isoCountryCode = code(*it, "isoCountryCode");
    m_carrier = std::move(carrier);
}

} // namespace dev
