// Design notes
//
// Base64 in two alphabets over one encoder and one decoder that work on caller buffers;
// every other method sizes a buffer, calls them and trims the result.
//
// 1. An empty input, or a decode that produces no byte, is a failure (nothing), never an
//    empty result.
// 2. The decoder is strict about what it keeps and lenient about layout: blanks may stand
//    anywhere and are skipped, a zero byte ends the input, and anything else outside the
//    call's alphabet fails the whole decode. Servers wrap Base64 lines; they never send the
//    other alphabet by intent.
// 3. Padding: "=" may only follow 2 or 3 characters of a group of 4; after 2 a second "="
//    must follow. After the padding only blanks may stand. Input without padding must end
//    on a whole group when padding is required, and on a group of 2 or 3 otherwise.
// 4. The unused low bits of the last character of a short group must be zero, so every
//    byte sequence has exactly one accepted encoding (blanks aside).

#include "core/Base64Codec.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr const char* kStandardCharset = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kWebSafeCharset = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';

bool isBlank(unsigned char c) {
    switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 160:
    case 255:
        return true;
    default:
        return false;
    }
}

// 0 when the length cannot be represented.
std::size_t encodedLength(std::size_t length, bool padded) {
    if (length > std::numeric_limits<std::size_t>::max() / 2) {
        return 0;
    }
    std::size_t whole = length / 3 * 4;
    std::size_t rest = length % 3;
    if (rest == 0) {
        return whole;
    }
    return whole + (padded ? 4 : rest + 1);
}

std::size_t decodedCapacity(std::size_t length) {
    return (length / 4 + (length % 4 != 0 ? 1 : 0)) * 3;
}

bool isAscii(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (; end - p >= 8; p += 8) { // eight bytes at a time: a sealed reply is kilobytes long
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ULL) {
            return false;
        }
    }
    for (; p != end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The decoder's tables for one alphabet: each character's six-bit value, or -1; and the
// same value already shifted into its place in a group of four (kNotInAlphabet for any
// other byte), so that a whole group is four lookups and an OR.
constexpr std::uint32_t kNotInAlphabet = 0x80000000u;
struct DecodeTables {
    std::array<std::int8_t, 256> values;
    std::array<std::array<std::uint32_t, 256>, 4> placed;
};

void fillTables(const char* charset, DecodeTables& tables) {
    tables.values.fill(-1);
    for (auto& place : tables.placed) {
        place.fill(kNotInAlphabet);
    }
    for (int i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(charset[i]);
        tables.values[c] = static_cast<std::int8_t>(i);
        for (int k = 0; k < 4; ++k) {
            tables.placed[static_cast<size_t>(k)][c] = static_cast<std::uint32_t>(i) << (18 - 6 * k);
        }
    }
}

// The two alphabets of this file are made once; any other for the call.
const DecodeTables& tablesFor(const char* charset, std::unique_ptr<DecodeTables>& scratch) {
    static const DecodeTables* standard = [] {
        auto* tables = new DecodeTables();
        fillTables(kStandardCharset, *tables);
        return tables;
    }();
    static const DecodeTables* webSafe = [] {
        auto* tables = new DecodeTables();
        fillTables(kWebSafeCharset, *tables);
        return tables;
    }();
    if (std::memcmp(charset, kStandardCharset, 64) == 0) {
        return *standard;
    }
    if (std::memcmp(charset, kWebSafeCharset, 64) == 0) {
        return *webSafe;
    }
    scratch = std::make_unique<DecodeTables>();
    fillTables(charset, *scratch);
    return *scratch;
}

std::optional<std::string> encodeToString(const void* bytes, std::size_t length, const char* charset, bool padded) {
    std::size_t needed = encodedLength(length, padded);
    if (!bytes || needed == 0) {
        return std::nullopt;
    }
    std::string text(needed, '\0');
    std::size_t written =
        Base64Codec::baseEncode(static_cast<const std::uint8_t*>(bytes), length, text.data(), needed, charset, padded);
    if (written == 0) {
        return std::nullopt;
    }
    text.resize(written);
    return text;
}

} // namespace

std::optional<fnd::Data> Base64Codec::encodeData(const fnd::Data& data) {
    return baseEncode(data.data(), data.size(), kStandardCharset, true);
}

std::optional<fnd::Data> Base64Codec::decodeData(const fnd::Data& data) {
    return baseDecode(data.data(), data.size(), kStandardCharset, true);
}

std::optional<fnd::Data> Base64Codec::encodeBytes(const void* bytes, std::size_t length) {
    return baseEncode(bytes, length, kStandardCharset, true);
}

std::optional<fnd::Data> Base64Codec::decodeBytes(const void* bytes, std::size_t length) {
    return baseDecode(bytes, length, kStandardCharset, true);
}

std::optional<std::string> Base64Codec::stringByEncodingData(const fnd::Data& data) {
    return encodeToString(data.data(), data.size(), kStandardCharset, true);
}

std::optional<std::string> Base64Codec::stringByEncodingBytes(const void* bytes, std::size_t length) {
    return encodeToString(bytes, length, kStandardCharset, true);
}

std::optional<fnd::Data> Base64Codec::decodeString(const std::string& text) {
    if (!isAscii(text)) {
        return std::nullopt;
    }
    return baseDecode(text.data(), text.size(), kStandardCharset, true);
}

std::optional<fnd::Data> Base64Codec::webSafeEncodeData(const fnd::Data& data, bool padded) {
    return baseEncode(data.data(), data.size(), kWebSafeCharset, padded);
}

std::optional<fnd::Data> Base64Codec::webSafeDecodeData(const fnd::Data& data) {
    return baseDecode(data.data(), data.size(), kWebSafeCharset, false);
}

std::optional<fnd::Data> Base64Codec::webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded) {
    return baseEncode(bytes, length, kWebSafeCharset, padded);
}

std::optional<fnd::Data> Base64Codec::webSafeDecodeBytes(const void* bytes, std::size_t length) {
    return baseDecode(bytes, length, kWebSafeCharset, false);
}

std::optional<std::string> Base64Codec::stringByWebSafeEncodingData(const fnd::Data& data, bool padded) {
    return encodeToString(data.data(), data.size(), kWebSafeCharset, padded);
}

std::optional<std::string> Base64Codec::stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                     bool padded) {
    return encodeToString(bytes, length, kWebSafeCharset, padded);
}

std::optional<fnd::Data> Base64Codec::webSafeDecodeString(const std::string& text) {
    if (!isAscii(text)) {
        return std::nullopt;
    }
    return baseDecode(text.data(), text.size(), kWebSafeCharset, false);
}

std::optional<fnd::Data> Base64Codec::baseEncode(const void* bytes, std::size_t length, const char* charset,
                                                 bool padded) {
    std::size_t needed = encodedLength(length, padded);
    if (!bytes || needed == 0) {
        return std::nullopt;
    }
    fnd::Data out(needed);
    std::size_t written = baseEncode(static_cast<const std::uint8_t*>(bytes), length,
                                     reinterpret_cast<char*>(out.data()), out.size(), charset, padded);
    if (written == 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::optional<fnd::Data> Base64Codec::baseDecode(const void* bytes, std::size_t length, const char* charset,
                                                 bool requirePadding) {
    if (!bytes || length == 0) {
        return std::nullopt;
    }
    fnd::Data out(decodedCapacity(length));
    std::size_t written =
        baseDecode(static_cast<const char*>(bytes), length, out.data(), out.size(), charset, requirePadding);
    if (written == 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::size_t Base64Codec::baseEncode(const std::uint8_t* srcBytes, std::size_t srcLen, char* destBytes,
                                    std::size_t destLen, const char* charset, bool padded) {
    std::size_t needed = encodedLength(srcLen, padded);
    if (!srcBytes || !destBytes || !charset || needed == 0 || destLen < needed) {
        return 0;
    }
    const std::uint8_t* in = srcBytes;
    char* out = destBytes;
    std::size_t whole = srcLen / 3;
    for (std::size_t i = 0; i < whole; ++i, in += 3, out += 4) {
        std::uint32_t group = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        out[0] = charset[group >> 18];
        out[1] = charset[(group >> 12) & 0x3F];
        out[2] = charset[(group >> 6) & 0x3F];
        out[3] = charset[group & 0x3F];
    }
    switch (srcLen % 3) {
    case 1:
        *out++ = charset[in[0] >> 2];
        *out++ = charset[(in[0] & 0x03) << 4];
        if (padded) {
            *out++ = kPad;
            *out++ = kPad;
        }
        break;
    case 2:
        *out++ = charset[in[0] >> 2];
        *out++ = charset[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        *out++ = charset[(in[1] & 0x0F) << 2];
        if (padded) {
            *out++ = kPad;
        }
        break;
    default:
        break;
    }
    return static_cast<std::size_t>(out - destBytes);
}

std::size_t Base64Codec::baseDecode(const char* srcBytes, std::size_t srcLen, std::uint8_t* destBytes,
                                    std::size_t destLen, const char* charset, bool requirePadding) {
    if (!srcBytes || !destBytes || !charset) {
        return 0;
    }
    std::unique_ptr<DecodeTables> scratch;
    const DecodeTables& tables = tablesFor(charset, scratch);
    const auto& values = tables.values;

    const auto* src = reinterpret_cast<const unsigned char*>(srcBytes);
    const unsigned char* end = src + srcLen;
    std::size_t written = 0;
    std::uint32_t group = 0; // the six-bit values of the current group, most significant first
    int inGroup = 0;         // characters of the current group seen so far
    bool padding = false;

    const unsigned char* p = src;
    for (; p < end && *p != 0; ++p) {
        // Whole groups of four alphabet characters, the bulk of any input, in one step;
        // a blank, padding, a zero byte or a foreign character leaves it for the checks below.
        while (inGroup == 0 && end - p >= 4 && destLen - written >= 3) {
            std::uint32_t whole =
                tables.placed[0][p[0]] | tables.placed[1][p[1]] | tables.placed[2][p[2]] | tables.placed[3][p[3]];
            if (whole & kNotInAlphabet) {
                break;
            }
            destBytes[written++] = static_cast<std::uint8_t>(whole >> 16);
            destBytes[written++] = static_cast<std::uint8_t>(whole >> 8);
            destBytes[written++] = static_cast<std::uint8_t>(whole);
            p += 4;
        }
        if (p == end || *p == 0) {
            break;
        }
        unsigned char c = *p;
        if (isBlank(c)) {
            continue;
        }
        if (c == kPad) {
            padding = true;
            ++p;
            break;
        }
        std::int8_t value = values[c];
        if (value < 0) {
            return 0;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++inGroup == 4) {
            if (destLen - written < 3) {
                return 0;
            }
            destBytes[written++] = static_cast<std::uint8_t>(group >> 16);
            destBytes[written++] = static_cast<std::uint8_t>(group >> 8);
            destBytes[written++] = static_cast<std::uint8_t>(group);
            group = 0;
            inGroup = 0;
        }
    }

    if (padding) {
        if (inGroup < 2) {
            return 0;
        }
        if (inGroup == 2) {
            while (p < end && *p != 0 && isBlank(*p)) {
                ++p;
            }
            if (p == end || *p != kPad) {
                return 0;
            }
            ++p;
        }
        for (; p < end && *p != 0; ++p) {
            if (!isBlank(*p)) {
                return 0;
            }
        }
    } else if (inGroup != 0 && (requirePadding || inGroup == 1)) {
        return 0;
    }

    // A short group of 2 characters holds one byte (4 unused bits), of 3 two bytes (2 unused).
    if (inGroup == 2) {
        if ((group & 0x0F) != 0 || destLen - written < 1) {
            return 0;
        }
        destBytes[written++] = static_cast<std::uint8_t>(group >> 4);
    } else if (inGroup == 3) {
        if ((group & 0x03) != 0 || destLen - written < 2) {
            return 0;
        }
        destBytes[written++] = static_cast<std::uint8_t>(group >> 10);
        destBytes[written++] = static_cast<std::uint8_t>(group >> 2);
    }
    return written;
}
