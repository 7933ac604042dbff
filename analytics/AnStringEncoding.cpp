/*
 * Cuts data into digits of m_shift bits and looks each one up in an alphabet, and turns such text
 * back into bytes through the reverse table. The factory checks the alphabet and derives both
 * tables, the shift, the mask and the padding group from it. The ready-made coders then widen
 * decoding with synonyms or switch padding on. These set-up calls change the coder itself, so they
 * belong before its first use; encoding and decoding leave it unchanged.
 */
#include "analytics/AnStringEncoding.h"

#include <numeric>
#include <stdexcept>

namespace {

constexpr const char* kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr const char* kBase32Hex = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr const char* kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBase64Websafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Expects a non-null coder, which holds here because the alphabets passed in are well formed. The
// padding character must not be a digit, since setPaddingChar overwrites its entry in the reverse
// table.
std::shared_ptr<AnStringEncoding> padded(std::shared_ptr<AnStringEncoding> coder) {
    coder->setPaddingChar('=');
    coder->setDoPad(true);
    return coder;
}

} // namespace

std::shared_ptr<AnStringEncoding> AnStringEncoding::binaryStringEncoding() {
    return stringEncodingWithString("01");
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::hexStringEncoding() {
    auto coder = stringEncodingWithString("0123456789ABCDEF");
    // Encoding still writes upper case. The pairs only let decoding accept lower case: 'a' takes
    // the value 10 that 'A' already has.
    coder->addDecodeSynonyms("AaBbCcDdEeFf");
    return coder;
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::rfc4648Base32StringEncoding() {
    return padded(stringEncodingWithString(kBase32));
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::rfc4648Base32HexStringEncoding() {
    return padded(stringEncodingWithString(kBase32Hex));
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::crockfordBase32StringEncoding() {
    auto coder = stringEncodingWithString(kCrockford);
    // o and O read as 0, and i, I, l and L as 1. U and u are in neither string, so text holding
    // them is refused.
    coder->addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
    return coder;
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::rfc4648Base64StringEncoding() {
    return padded(stringEncodingWithString(kBase64));
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::rfc4648Base64WebsafeStringEncoding() {
    return padded(stringEncodingWithString(kBase64Websafe));
}

std::shared_ptr<AnStringEncoding> AnStringEncoding::stringEncodingWithString(std::string_view alphabet) {
    const size_t length = alphabet.size();
    if (length < 2 || length > 128 || (length & (length - 1)) != 0) {
        return nullptr;
    }
    std::shared_ptr<AnStringEncoding> coder(new AnStringEncoding());
    // Zero is a valid digit value, so the zero-filled table must be marked unmapped before
    // characters are entered.
    coder->m_reverseCharMap.fill(kNotMapped);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        if (c >= 128 || coder->m_reverseCharMap[c] != kNotMapped) {
            return nullptr;
        }
        coder->m_reverseCharMap[c] = static_cast<int32_t>(i);
    }
    coder->m_charMap = std::string(alphabet);
    // Finds the base-2 logarithm of the length: 64 characters give a shift of 6, a mask of 63 and,
    // as lcm(8, 6) is 24, groups of 4 characters.
    while ((size_t { 1 } << coder->m_shift) < length) {
        ++coder->m_shift;
    }
    coder->m_mask = (1u << coder->m_shift) - 1;
    coder->m_padLen = std::lcm(8, coder->m_shift) / coder->m_shift;
    return coder;
}

void AnStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
    // Characters listed before the first mapped one stay unmapped, as there is no value to hand on
    // yet.
    int32_t current = kNotMapped;
    for (char ch : synonyms) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 128) {
            continue;
        }
        if (m_reverseCharMap[c] != kNotMapped) {
            current = m_reverseCharMap[c];
        } else {
            m_reverseCharMap[c] = current;
        }
    }
}

void AnStringEncoding::ignoreCharacters(std::string_view characters) {
    for (char ch : characters) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 128) {
            continue;
        }
        // A character listed twice throws as well, and those marked before the throw stay ignored.
        if (m_reverseCharMap[c] != kNotMapped) {
            throw std::logic_error("Character already mapped");
        }
        m_reverseCharMap[c] = kIgnored;
    }
}

void AnStringEncoding::setPaddingChar(char c) {
    m_paddingChar = c;
    if (static_cast<unsigned char>(c) < 128) {
        m_reverseCharMap[static_cast<unsigned char>(c)] = kPadding;
    }
}

std::string AnStringEncoding::encode(const fnd::Data& data) const {
    if (data.empty()) {
        return {};
    }
    // Rounds up to whole digits, then to whole groups: one byte in Base64 needs (8 + 5) / 6 = 2
    // characters, which padding extends to 4.
    size_t outLength = (data.size() * 8 + static_cast<size_t>(m_shift) - 1) / static_cast<size_t>(m_shift);
    const size_t charactersNeeded = outLength;
    if (m_doPad) {
        const auto group = static_cast<size_t>(m_padLen);
        outLength = (outLength + group - 1) / group * group;
    }
    std::string out;
    out.reserve(outLength);
    size_t next = 1;
    unsigned buffer = data[0];
    int bitsLeft = 8;
    while (bitsLeft > 0 || next < data.size()) {
        // A digit takes at most 7 bits, so one more byte is enough. At the end of the data zeros
        // fill the missing low bits: 0x66 in Base64 gives 011001 (Z), then 10 widened to 100000
        // (g), hence "Zg==".
        if (bitsLeft < m_shift) {
            if (next < data.size()) {
                buffer = (buffer << 8) | data[next++];
                bitsLeft += 8;
            } else {
                const int pad = m_shift - bitsLeft;
                buffer <<= pad;
                bitsLeft += pad;
            }
        }
        const unsigned digit = (buffer >> (bitsLeft - m_shift)) & m_mask;
        bitsLeft -= m_shift;
        // Drops the bits already written, which keeps the buffer within 14 bits however long the
        // data is.
        buffer &= (1u << bitsLeft) - 1;
        out.push_back(m_charMap[digit]);
    }
    if (out.size() != charactersNeeded) {
        throw std::logic_error("Underflowed output buffer");
    }
    if (m_doPad) {
        out.append(outLength - out.size(), m_paddingChar);
    }
    return out;
}

std::string AnStringEncoding::encodeString(std::string_view text) const {
    return encode(fnd::Data(text.begin(), text.end()));
}

std::optional<fnd::Data> AnStringEncoding::decode(std::string_view text) const {
    fnd::Data out;
    out.reserve(text.size() * static_cast<size_t>(m_shift) / 8 + 1);
    unsigned buffer = 0;
    int bits = 0;
    bool paddingSeen = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 128) {
            return std::nullopt;
        }
        const int32_t value = m_reverseCharMap[c];
        if (value == kIgnored) {
            continue;
        }
        // Padding is optional and its count is not checked, but a digit after it makes the decode
        // fail.
        if (value == kPadding) {
            paddingSeen = true;
            continue;
        }
        if (value < 0 || paddingSeen) {
            return std::nullopt;
        }
        buffer = (buffer << m_shift) | static_cast<unsigned>(value);
        bits += m_shift;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // Fewer than 8 bits remain here. "Zg" leaves 0000 and passes, while "Zh" leaves 0001 and
    // fails.
    if (buffer != 0) {
        return std::nullopt; // leftover bits that are not all zero
    }
    return out;
}

std::optional<std::string> AnStringEncoding::stringByDecoding(std::string_view text) const {
    auto data = decode(text);
    if (!data || !fnd::isValidUtf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) {
        return std::nullopt;
    }
    return fnd::stringFromData(*data);
}

std::string AnStringEncoding::description() const {
    return "<Base" + std::to_string(1 << m_shift) + " StringEncoder: " + m_charMap + ">";
}
