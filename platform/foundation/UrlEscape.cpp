/*
 * Turns bytes into percent escapes and back. The escaping functions share one loop and differ in
 * the punctuation they leave alone; form encoding builds on the strictest of them. Decoding works
 * on raw bytes first, and a second function adds the demand that the result be valid UTF-8.
 */
#include "platform/foundation/UrlEscape.h"

#include "platform/foundation/Data.h"

#include <array>
#include <cstdint>

namespace fnd {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string percentEscape(std::string_view text, std::string_view keep) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // The shift and mask below need an unsigned value: a negative char would give a negative
        // index. Byte 0xE4 becomes "%E4".
        auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlnum(byte) || (byte != 0 && keep.find(c) != std::string_view::npos)) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0x0F];
        }
    }
    return escaped;
}

std::string escapeUrlString(std::string_view text) {
    // The percent sign is not kept, so text that is already escaped gets escaped again: "%41"
    // becomes "%2541".
    return percentEscape(text, "-_.!~*'();/?:@&=+$,#[]");
}

std::string escapeFormComponent(std::string_view text) {
    // A space becomes "%20" here, not "+".
    return percentEscape(text, "-_.");
}

std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // After one field the body holds at least "=", so even an empty first name and value get
        // their separator.
        if (!body.empty()) {
            body += '&';
        }
        body += escapeFormComponent(name);
        body += '=';
        body += escapeFormComponent(value);
    }
    return body;
}

std::optional<std::string> percentUnescapeBytes(std::string_view text) {
    // The digits' values by byte, -1 for none: a sealed reply is mostly escapes, two
    // digits each.
    static const std::array<std::int8_t, 256> kDigit = [] {
        std::array<std::int8_t, 256> digit {};
        for (int c = 0; c < 256; ++c) {
            digit[static_cast<size_t>(c)] = static_cast<std::int8_t>(fnd::hexDigitValue(static_cast<char>(c)));
        }
        return digit;
    }();
    // An escape of three characters makes one byte: the result is never longer.
    std::string bytes(text.size(), '\0');
    char* out = bytes.data();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        if (end - p < 3) {
            return std::nullopt;
        }
        int high = kDigit[static_cast<unsigned char>(p[1])];
        int low = kDigit[static_cast<unsigned char>(p[2])];
        // A value of -1 has all bits set, so the combined value is negative if either digit is
        // invalid.
        if ((high | low) < 0) {
            return std::nullopt;
        }
        *out++ = static_cast<char>(high * 16 + low);
        p += 3;
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return bytes;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    auto bytes = percentUnescapeBytes(text);
    if (!bytes || !isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace fnd
