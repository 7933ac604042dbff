#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Facts about the device, the application and the locale, read afresh on every call. Text
// facts are never absent: where the platform gives nothing the answer is "". The device's
// facts (model, system version, vendor identifier, orientation, idiom, interfaces,
// carrier) come from the phone's settings (dev::), like everywhere else in the program.
class AnProtocolData {
public:
    static std::string dateString();   // "yyyy-MM-dd", device time zone
    static std::string timeString();   // "HH:mm:ss"
    static std::string timeMSString(); // "HH:mm:ss.SSS"
    static std::string latString() { return {}; }
    static std::string lngString() { return {}; }
    static std::string cpuString() { return {}; }
    static std::string deviceIDVendorString();
    static std::optional<std::string> deviceMacString();
    static std::string sharedUDIDString();
    static std::string UUIDString();
    static std::string UUIDMD5String();
    static std::string deviceModelString();
    static std::string resolutionString(); // "<height> x <width>" in pixels
    static std::string osString() { return "iOS"; }
    static std::string osVersionString();
    static std::string orientationString();
    static bool isDeviceJailBreak();
    static std::string deviceJailBreakString() { return isDeviceJailBreak() ? "YES" : "NO"; }
    static bool isPad();
    static std::string accessString();
    static std::string carrierString();
    static std::string appPackageNameString();
    static std::string appDisplayNameString();
    static std::string appBundleVersionString();
    static std::string appShortVersionString();
    static std::string countryString();
    static std::string languageString();
    static std::string timezoneString();
    static std::string md5Value(const std::string& text); // upper-case hex

    // The network access kind from a device model and the names of the interfaces that
    // carry an IPv4 address (loopback left out).
    static std::string accessStringFor(const std::string& model, const std::vector<std::string>& interfaces);
    // Whole hours east of GMT, cut toward zero.
    static int32_t hoursFromOffset(int offsetSeconds) { return offsetSeconds / 3600; }
};
