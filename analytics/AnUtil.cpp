/*
 * Gives the analytics code one stateless front for device facts, digests, text repair and packing.
 * Most calls pass straight on to AnProtocolData, AnUtils or AnDeflated, so a change in their
 * results belongs there. What is worked out here is the screen size in pixels, the session
 * identifier, the cutting and repair of UTF-8, and the shifted-text decoding. The SHA-1 and raw
 * MD5 digests go directly to the crypto layer, while the hexadecimal MD5 takes the route through
 * AnUtils.
 */
#include "analytics/AnUtil.h"

#include "analytics/AnDeflated.h"
#include "analytics/AnProtocolData.h"
#include "analytics/AnUtils.h"
#include "analytics/TallyApp.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TimeZone.h"
#include "platform/network/TextEncoding.h"
#include "platform/ui/Screen.h"

#include <codecvt>
#include <cstring>
#include <locale>

std::string AnUtil::countryString() {
    return AnProtocolData::countryString();
}
std::string AnUtil::languageString() {
    return AnProtocolData::languageString();
}
std::string AnUtil::deviceModelString() {
    return AnProtocolData::deviceModelString();
}
std::string AnUtil::appShortVersionString() {
    return AnProtocolData::appShortVersionString();
}
std::string AnUtil::osString() {
    return AnProtocolData::osString();
}
std::string AnUtil::osVersionString() {
    return AnProtocolData::osVersionString();
}
std::string AnUtil::timezoneString() {
    return AnProtocolData::timezoneString();
}
std::string AnUtil::resolutionString() {
    return AnProtocolData::resolutionString();
}
std::string AnUtil::accessString() {
    return AnProtocolData::accessString();
}
std::string AnUtil::carrierString() {
    return AnProtocolData::carrierString();
}
std::string AnUtil::timeString() {
    return AnProtocolData::timeString();
}
std::string AnUtil::dateString() {
    return AnProtocolData::dateString();
}
bool AnUtil::isDeviceJailBreak() {
    return AnProtocolData::isDeviceJailBreak();
}
std::string AnUtil::deviceJailBreakString() {
    return AnProtocolData::deviceJailBreakString();
}
std::string AnUtil::sharedUDIDString() {
    return AnProtocolData::sharedUDIDString();
}
std::string AnUtil::idfv() {
    return AnProtocolData::deviceIDVendorString();
}
std::string AnUtil::appPackageNameString() {
    return AnProtocolData::appPackageNameString();
}
std::string AnUtil::appDisplayNameString() {
    return AnProtocolData::appDisplayNameString();
}
bool AnUtil::isPad() {
    return AnProtocolData::isPad();
}

// A version set by the application wins over the one in the bundle; an empty string counts as not
// set.
std::string AnUtil::appVersionString() {
    const std::string& set = TallyApp::sharedInstance().appVersion();
    return set.empty() ? AnProtocolData::appBundleVersionString() : set;
}

// Uses the offset in force at this moment, so the result can change with daylight saving time and
// should not be kept for long.
int32_t AnUtil::timezone() {
    return AnProtocolData::hoursFromOffset(fnd::TimeZone::device().offsetAt(fnd::now()));
}

// Bounds are multiplied by the scale to get pixels: a width of 375 at scale 2 gives 750. The cast
// drops any fraction.
int32_t AnUtil::resolutionWidth() {
    const auto& screen = ui::Screen::main();
    return static_cast<int32_t>(screen.bounds().size.width * screen.scale());
}

int32_t AnUtil::resolutionHeight() {
    const auto& screen = ui::Screen::main();
    return static_cast<int32_t>(screen.bounds().size.height * screen.scale());
}

std::string AnUtil::md5(const std::string& text) {
    return AnUtils::md5Value(text);
}

fnd::Data AnUtil::md5DataWithData(const fnd::Data& data) {
    const auto digest = pcrypto::md5(data);
    return fnd::Data(digest.begin(), digest.end());
}

std::array<uint8_t, 16> AnUtil::md5BytesWithString(const std::string& text) {
    return pcrypto::md5(pcrypto::bytesOf(text));
}

// A null pointer or a length of zero or less gives an empty string. The check must come before the
// cast, which would turn -1 into a huge size.
std::string AnUtil::bytesToHexString(const uint8_t* bytes, int32_t length) {
    if (!bytes || length <= 0) {
        return {};
    }
    return fnd::hexString(bytes, static_cast<size_t>(length));
}

std::string AnUtil::sha1WithData(const fnd::Data& data) {
    const auto digest = pcrypto::sha1(data);
    return fnd::hexString(digest.data(), digest.size());
}

std::string AnUtil::sha1WithString(const std::string& text) {
    return sha1WithData(fnd::dataFromString(text));
}

// Hashes the clock, the application id and two random numbers, so sessions begun at the same
// instant still differ. If no random bytes are available both numbers stay 0, and only the time
// and the id tell sessions apart.
std::string AnUtil::sessionId() {
    uint32_t r[2] = { 0, 0 };
    if (auto bytes = pcrypto::randomBytes(sizeof r)) {
        std::memcpy(r, bytes->data(), sizeof r);
    }
    const auto& appid = TallyApp::sharedInstance().appid();
    return md5(fnd::stringFormat("%f%s%u%u", fnd::now(), appid ? appid->c_str() : "(null)", r[0], r[1]));
}

namespace {

// Length in bytes of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    // Of the bytes from 0xF0 up, only 0xF8 to 0xFF get this far. They start no UTF-8 character and
    // count as single bytes.
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

} // namespace

std::string AnUtil::getString(const std::string& text, int32_t bytesLength) {
    // Zero or a negative limit means no limit.
    if (bytesLength <= 0) {
        return text;
    }
    const auto limit = static_cast<size_t>(bytesLength);
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + sequenceLength(static_cast<unsigned char>(text[end]));
        // Stops before a character that would pass the limit, and before one whose bytes are cut
        // off at the end of the text. With a limit of 4, two three-byte characters are cut to the
        // first, 3 bytes long.
        if (next > limit || next > text.size()) {
            break;
        }
        end = next;
    }
    // Callers must allow for a result longer than the limit: a three-byte character with a limit
    // of 2 comes back whole, with everything after it.
    return end == 0 ? text : text.substr(0, end);
}

std::string AnUtil::utf8Text(std::string_view text) {
    if (fnd::isValidUtf8(text)) {
        return std::string(text);
    }
    auto repaired = pnet::TextEncoding::utf8().decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                      pnet::TextEncoding::InvalidBytes::Replace);
    // Without a converter every byte outside ASCII goes.
    if (!repaired || !fnd::isValidUtf8(*repaired)) {
        std::string ascii;
        for (char c : text) {
            // Each byte becomes its own three-byte replacement, so a two-byte character grows to
            // six bytes here.
            ascii += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
        }
        return ascii;
    }
    return *repaired;
}

// Lowers every UTF-16 unit by one, so "IBM" becomes "HAL". Input that is not valid UTF-8 gives an
// empty string.
std::string AnUtil::anStringDecode(const std::string& text) {
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> convert;
    std::u16string units;
    try {
        units = convert.from_bytes(text);
    } catch (const std::range_error&) {
        return {};
    }
    for (auto& unit : units) {
        // Works on units, not characters, so the halves of a pair are lowered separately. 0xE000
        // becomes the surrogate 0xDFFF, and 0 wraps to 0xFFFF.
        unit = static_cast<char16_t>(unit - 1);
    }
    // Lowered units may form lone surrogates, which have no UTF-8 form: those are written
    // as the replacement character.
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        uint32_t cp = u;
        // Joins a high and a low surrogate into one code point: 0xD83D and 0xDE00 give 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The extra step of i keeps the low half from being read again
        // as a lone one.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            cp = 0xFFFD;
        }
        std::u32string one(1, static_cast<char32_t>(cp));
        std::wstring_convert<std::codecvt_utf8<char32_t>, char32_t> toUtf8;
        out += toUtf8.to_bytes(one);
    }
    return out;
}

bool AnUtil::isEmptyString(const std::optional<std::string>& text) {
    if (!text) {
        return true;
    }
    // The search also finds nothing in an empty string, so that needs no test of its own.
    return text->find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

std::string AnUtil::urlEncode(const std::string& text) {
    return AnUtils::urlEncode(text);
}

std::optional<std::string> AnUtil::JSONFragment(const AnJsonValue& value) {
    return AnUtils::JSONFragment(value);
}

std::optional<AnJsonValue> AnUtil::JSONValue(const std::string& text) {
    return AnUtils::JSONValue(text);
}

std::optional<fnd::Data> AnUtil::deflatedData(const fnd::Data& source) {
    return AnDeflated::deflatedData(source);
}

std::optional<fnd::Data> AnUtil::deflatedDataPrefixedWith(const fnd::Data* prefix, int32_t level,
                                                          const fnd::Data& source) {
    return AnDeflated::deflatedDataPrefixedWith(prefix, level, source);
}
