#pragma once

#include "platform/foundation/Data.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A base-2^n text coder (n = 1 to 7) built from an alphabet: binary, hexadecimal, the three
// Base32 alphabets and both Base64 alphabets come ready made.
class AnStringEncoding {
public:
    static std::shared_ptr<AnStringEncoding> binaryStringEncoding();
    static std::shared_ptr<AnStringEncoding> hexStringEncoding();
    static std::shared_ptr<AnStringEncoding> rfc4648Base32StringEncoding();
    static std::shared_ptr<AnStringEncoding> rfc4648Base32HexStringEncoding();
    static std::shared_ptr<AnStringEncoding> crockfordBase32StringEncoding();
    static std::shared_ptr<AnStringEncoding> rfc4648Base64StringEncoding();
    static std::shared_ptr<AnStringEncoding> rfc4648Base64WebsafeStringEncoding();

    // None for an alphabet that is not ASCII, not 2 to 128 characters long in a power of
    // two, or holds a character twice.
    static std::shared_ptr<AnStringEncoding> stringEncodingWithString(std::string_view alphabet);

    // Each character receives the value of the last already-mapped character before it.
    void addDecodeSynonyms(std::string_view synonyms);
    // Characters decoding skips. Marking a character that already has a meaning is a
    // programming error (std::logic_error "Character already mapped").
    void ignoreCharacters(std::string_view characters);

    bool doPad() const { return m_doPad; }
    void setDoPad(bool pad) { m_doPad = pad; }
    void setPaddingChar(char c);

    std::string encode(const fnd::Data& data) const;
    std::string encodeString(std::string_view text) const;
    std::optional<fnd::Data> decode(std::string_view text) const;
    std::optional<std::string> stringByDecoding(std::string_view text) const;

    std::string description() const;

private:
    AnStringEncoding() = default;

    static constexpr int kNotMapped = -1;
    static constexpr int kPadding = -2;
    static constexpr int kIgnored = -3;

    std::string m_charMap;                        // the alphabet, indexed by digit value
    std::array<int32_t, 128> m_reverseCharMap {}; // ASCII code -> digit value or a mark above
    int m_shift { 0 };                            // bits per character
    unsigned m_mask { 0 };
    bool m_doPad { false };
    char m_paddingChar { 0 };
    int m_padLen { 0 }; // characters in one padded group
};
