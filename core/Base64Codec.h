#pragma once

#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Base64 in the standard alphabet (always padded; padding required when decoding) and in
// the web-safe alphabet ("-" and "_" for 62 and 63; padding chosen by the caller when
// encoding, optional when decoding). Every method answers nothing on failure and for an
// empty input, never a partial result. Decoders skip blanks (tab, line feed, vertical tab,
// form feed, carriage return, space and the bytes 160 and 255) and stop at a zero byte.
class Base64Codec {
public:
    // Standard alphabet.
    static std::optional<fnd::Data> encodeData(const fnd::Data& data);
    static std::optional<fnd::Data> decodeData(const fnd::Data& data);
    static std::optional<fnd::Data> encodeBytes(const void* bytes, std::size_t length);
    static std::optional<fnd::Data> decodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByEncodingData(const fnd::Data& data);
    static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);
    // A text with any character outside ASCII decodes to nothing.
    static std::optional<fnd::Data> decodeString(const std::string& text);

    // Web-safe alphabet.
    static std::optional<fnd::Data> webSafeEncodeData(const fnd::Data& data, bool padded);
    static std::optional<fnd::Data> webSafeDecodeData(const fnd::Data& data);
    static std::optional<fnd::Data> webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded);
    static std::optional<fnd::Data> webSafeDecodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByWebSafeEncodingData(const fnd::Data& data, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, std::size_t length, bool padded);
    static std::optional<fnd::Data> webSafeDecodeString(const std::string& text);

    // The shared core. `charset` is a 64-character alphabet. The first two allocate the
    // output; the last two work on caller buffers and answer the number of bytes written,
    // 0 for failure (including a destination that is too small).
    static std::optional<fnd::Data> baseEncode(const void* bytes, std::size_t length, const char* charset, bool padded);
    static std::optional<fnd::Data> baseDecode(const void* bytes, std::size_t length, const char* charset,
                                               bool requirePadding);
    static std::size_t baseEncode(const std::uint8_t* srcBytes, std::size_t srcLen, char* destBytes,
                                  std::size_t destLen, const char* charset, bool padded);
    static std::size_t baseDecode(const char* srcBytes, std::size_t srcLen, std::uint8_t* destBytes,
                                  std::size_t destLen, const char* charset, bool requirePadding);
};
