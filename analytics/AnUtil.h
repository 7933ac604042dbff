#pragma once

#include "analytics/AnJson.h"
#include "platform/foundation/Data.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The small shared routines of the analytics component: digests, the session identifier,
// byte-limited cutting, and the device and application facts it reports.
class AnUtil {
public:
    // Facts (see AnProtocolData).
    static std::string countryString();
    static std::string languageString();
    static std::string deviceModelString();
    static std::string appShortVersionString();
    static std::string osString();
    static std::string osVersionString();
    static std::string timezoneString();
    static std::string resolutionString();
    static std::string accessString();
    static std::string carrierString();
    static std::string timeString();
    static std::string dateString();
    static bool isDeviceJailBreak();
    static std::string deviceJailBreakString();
    static std::string sharedUDIDString();
    static std::string idfv();
    static std::string appPackageNameString();
    static std::string appDisplayNameString();
    static bool isPad();

    static std::string deviceMacAddressString() { return "02:00:00:00:00:00"; }
    static std::string sdkVersionString() { return "3.6.7"; }
    static std::string sdkTypeString() { return "iOS"; }
    static std::string appVersionString();
    static int32_t timezone();
    static int32_t resolutionWidth();
    static int32_t resolutionHeight();
    static bool isDebugging() { return true; }

    static std::string md5(const std::string& text); // upper-case hex
    static fnd::Data md5DataWithData(const fnd::Data& data);
    static std::array<uint8_t, 16> md5BytesWithString(const std::string& text);
    static std::string bytesToHexString(const uint8_t* bytes, int32_t length);
    static std::string sha1WithData(const fnd::Data& data);
    static std::string sha1WithString(const std::string& text);
    static std::string sessionId();
    // The longest start of the text that fits the byte limit without splitting a
    // character; the text itself when it fits or when not even one character fits.
    static std::string getString(const std::string& text, int32_t bytesLength);
    // The text as it may be recorded: every byte that belongs to no UTF-8 character is
    // replaced by U+FFFD. Texts from outside pass through this where they enter, since a
    // record that cannot be written would stop the cache file and every later envelope.
    static std::string utf8Text(std::string_view text);
    static std::string anStringDecode(const std::string& text);
    static bool isEmptyString(const std::optional<std::string>& text);
    static std::string returnCheck(const std::optional<std::string>& text) { return text.value_or(""); }
    static std::string urlEncode(const std::string& text);
    static std::optional<std::string> JSONFragment(const AnJsonValue& value);
    static std::optional<AnJsonValue> JSONValue(const std::string& text);
    static std::optional<fnd::Data> deflatedData(const fnd::Data& source);
    static std::optional<fnd::Data> deflatedDataPrefixedWith(const fnd::Data* prefix, int32_t level,
                                                             const fnd::Data& source);
};
