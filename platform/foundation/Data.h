#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// Bytes. Where "no data" and "empty data" mean different things, callers use
// std::optional<Data>.
using Data = std::vector<std::uint8_t>;

inline Data dataFromString(std::string_view text) {
    return Data(text.begin(), text.end());
}
inline std::string stringFromData(const Data& data) {
    return std::string(data.begin(), data.end());
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);
// Lower-case hexadecimal text of the bytes.
std::string hexString(const std::uint8_t* bytes, std::size_t length, bool upperCase = false);
inline std::string hexString(const Data& data, bool upperCase = false) {
    return hexString(data.data(), data.size(), upperCase);
}
// The bytes of hexadecimal text of either case; nothing for an odd length or another character.
std::optional<Data> dataFromHex(std::string_view text);

// Standard Base64 ("+/" alphabet) with padding.
std::string base64Encode(const Data& bytes);
// Nothing for text that is not Base64 (padding optional).
std::optional<Data> base64Decode(const std::string& text);

} // namespace fnd
