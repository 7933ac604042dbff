#pragma once

#include <optional>
#include <string>

namespace dev {

// The SIM's carrier. A desktop has no SIM: the phone's settings (Device.h) give it as
// the member "carrier", an object such as
//   {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00",
//    "isoCountryCode": "cn"}
// A code that is absent or not of its form (three digits for the country, two or three
// for the network, two letters for the ISO country) cannot be read (none); "carrier"
// absent or null means no SIM.
struct Carrier {
    std::string carrierName;
    std::optional<std::string> mobileCountryCode;
    std::optional<std::string> mobileNetworkCode;
    std::optional<std::string> isoCountryCode;
};

// The telephony network information: what it says is read when it is made.
class TelephonyNetworkInfo {
public:
    TelephonyNetworkInfo();
    // None without a SIM.
    const std::optional<Carrier>& subscriberCellularProvider() const { return m_carrier; }

private:
    std::optional<Carrier> m_carrier;
};

} // namespace dev
