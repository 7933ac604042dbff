/*
 * Gathers facts about the device, the app and the present moment, giving nearly all of them as
 * text. The methods need no set order and can be called alone; a few build on others, as
 * UUIDMD5String does on UUIDString and md5Value. Nothing is kept here between calls except the
 * time zone offset, which each thread holds for itself. Where the platform has no value the result
 * is in general an empty string.
 */
#include "analytics/AnProtocolData.h"

#include "analytics/AnSharedUDID.h"
#include "platform/crypto/Crypto.h"
#include "platform/device/Device.h"
#include "platform/device/Telephony.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Screen.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct LocalTime {
    std::tm tm {};
    int milliseconds { 0 };
};

// The local time of now; the zone's offset is looked up once per second of time, since
// every record asks for its date and time.
LocalTime localNow() {
    // Kept per thread, so no lock is needed. The start value of -1 matches no present-day second,
    // which makes the first call on a thread look up the offset.
    static thread_local double cachedSecond = -1;
    static thread_local int cachedOffset = 0;
    const double now = fnd::now();
    const double second = std::floor(now);
    if (second != cachedSecond) {
        cachedSecond = second;
        cachedOffset = fnd::TimeZone::device().offsetAt(now);
    }
    const double local = now + cachedOffset;
    const double whole = std::floor(local);
    const auto seconds = static_cast<time_t>(whole);
    LocalTime out;
    // The offset is already added, so the UTC conversion yields local fields; localtime_r would
    // apply the zone twice. Time 1000.25 with offset 3600 becomes 4600.25, which is 01:16:40 and
    // 250 milliseconds.
    gmtime_r(&seconds, &out.tm);
    out.milliseconds = static_cast<int>((local - whole) * 1000);
    return out;
}

// Reads exactly 16 bytes and prints them in upper case as groups of 8, 4, 4, 4 and 12 digits.
std::string formatUuid(const uint8_t* b) {
    return fnd::stringFormat("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
                             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

} // namespace

// Reads the clock anew, as the two methods below do, so a date and a time fetched around midnight
// can fall on different days.
std::string AnProtocolData::dateString() {
    const auto t = localNow();
    return fnd::stringFormat("%04d-%02d-%02d", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
}

std::string AnProtocolData::timeString() {
    const auto t = localNow();
    return fnd::stringFormat("%02d:%02d:%02d", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec);
}

std::string AnProtocolData::timeMSString() {
    const auto t = localNow();
    return fnd::stringFormat("%02d:%02d:%02d.%03d", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.milliseconds);
}

std::string AnProtocolData::deviceIDVendorString() {
    return dev::identifierForVendor().value_or("");
}

// Asks the kernel for the hardware address of en0. The datagram socket is only a handle for the
// ioctl; nothing is sent. Failure gives none here, not an empty string.
std::optional<std::string> AnProtocolData::deviceMacString() {
    if (if_nametoindex("en0") == 0) {
        std::printf("Error: if_nametoindex error\n");
        return std::nullopt;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::printf("Error: sysctl, take 1\n");
        return std::nullopt;
    }
    ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", "en0");
    const int status = ioctl(fd, SIOCGIFHWADDR, &request);
    // Closed before the status is tested, so both outcomes release the descriptor.
    close(fd);
    if (status != 0) {
        std::printf("Error: sysctl, take 2\n");
        return std::nullopt;
    }
    const auto* m = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    return fnd::stringFormat("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Exceptions derived from std::exception are logged and become an empty string; others pass
// through to the caller.
std::string AnProtocolData::sharedUDIDString() {
    try {
        return AnSharedUDID::value();
    } catch (const std::exception& e) {
        fnd::log(std::string("Exception occurred: ") + e.what() + ", (null)");
        return {};
    }
}

std::string AnProtocolData::UUIDString() {
    auto bytes = pcrypto::randomBytes(16).value_or(fnd::Data(16, 0));
    // Sets the marks of a random (version 4) UUID: the upper half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10. A byte FF turns into 4F in the first place and BF in the
    // second.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return formatUuid(bytes.data());
}

// Hashes the 36 characters of the printed form, not the 16 raw bytes, and takes a new UUID on each
// call.
std::string AnProtocolData::UUIDMD5String() {
    return md5Value(UUIDString());
}

std::string AnProtocolData::deviceModelString() {
    return dev::deviceInfo().model;
}

// Height comes first, and each product is cut to a whole number: bounds 375 wide and 812 high at
// scale 3 give "2436 x 1125".
std::string AnProtocolData::resolutionString() {
    const auto& screen = ui::Screen::main();
    const auto bounds = screen.bounds();
    return fnd::stringFormat("%d x %d", static_cast<int>(bounds.size.height * screen.scale()),
                             static_cast<int>(bounds.size.width * screen.scale()));
}

std::string AnProtocolData::osVersionString() {
    return dev::deviceInfo().systemVersion;
}

// Both portrait positions give "0"; every other value the platform reports gives "1".
std::string AnProtocolData::orientationString() {
    const auto orientation = dev::deviceOrientation();
    return orientation == dev::DeviceOrientation::Portrait || orientation == dev::DeviceOrientation::PortraitUpsideDown
               ? "0"
               : "1";
}

bool AnProtocolData::isPad() {
    return dev::userInterfaceIdiom() == dev::UserInterfaceIdiom::Pad;
}

bool AnProtocolData::isDeviceJailBreak() {
    return fnd::FileManager::fileExists("/Applications/Cydia.app");
}

// Depends on its arguments alone. The three simulator models answer before the list is read, so
// even an empty list gives "WiFi" for them. Otherwise en0 wins wherever it stands in the list, and
// no interfaces at all give an empty string.
std::string AnProtocolData::accessStringFor(const std::string& model, const std::vector<std::string>& interfaces) {
    if (model == "iPhone Simulator" || model == "x86_64" || model == "i386") {
        return "WiFi";
    }
    for (const auto& name : interfaces) {
        if (name == "en0") {
            return "WiFi";
        }
    }
    return interfaces.empty() ? "" : "CellNetwork";
}

std::string AnProtocolData::accessString() {
    return accessStringFor(deviceModelString(), dev::networkInterfaceNames());
}

std::string AnProtocolData::carrierString() {
    // A named local, so it outlives the reading of carrier below.
    const dev::TelephonyNetworkInfo info;
    const auto& carrier = info.subscriberCellularProvider();
    return carrier ? carrier->carrierName : "";
}

// Here and in the three methods below, a missing bundle entry and an empty one look the same to
// the caller.
std::string AnProtocolData::appPackageNameString() {
    return fnd::Bundle::main().identifier().value_or("");
}

std::string AnProtocolData::appDisplayNameString() {
    return fnd::Bundle::main().displayName().value_or("");
}

std::string AnProtocolData::appBundleVersionString() {
    return fnd::Bundle::main().buildVersion().value_or("");
}

std::string AnProtocolData::appShortVersionString() {
    return fnd::Bundle::main().shortVersion().value_or("");
}

// Takes what lies between the first underscore and the next separator: "en_US@calendar=gregorian"
// gives "US". A locale without an underscore, such as "en", gives an empty string.
std::string AnProtocolData::countryString() {
    const std::string locale = dev::currentLocaleIdentifier();
    const auto underscore = locale.find('_');
    if (underscore == std::string::npos) {
        return {};
    }
    std::string country = locale.substr(underscore + 1);
    const auto cut = country.find_first_of("_.@");
    return cut == std::string::npos ? country : country.substr(0, cut);
}

// Cuts at the first separator. A hyphen is not one, so "zh-Hans_CN" gives "zh-Hans"; a locale
// without separators is returned whole.
std::string AnProtocolData::languageString() {
    const std::string locale = dev::currentLocaleIdentifier();
    const auto cut = locale.find_first_of("_.@");
    return cut == std::string::npos ? locale : locale.substr(0, cut);
}

// Asks for the offset at this moment, so the result can change with daylight saving time.
std::string AnProtocolData::timezoneString() {
    return std::to_string(hoursFromOffset(fnd::TimeZone::device().offsetAt(fnd::now())));
}

// An empty text still gives a digest, that of no bytes.
std::string AnProtocolData::md5Value(const std::string& text) {
    // Up to the first zero byte, as a C text would be read.
    const std::string_view bytes(text.c_str());
    const auto digest = pcrypto::md5(pcrypto::bytesOf(bytes));
    return fnd::hexString(digest.data(), digest.size(), true);
}
