#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace pnet {

// A character encoding for text sent or received over HTTP. UTF-8 and ISO Latin-1 are
// built in; any other encoding the C library's iconv knows is reached by its IANA name.
class TextEncoding {
public:
    static TextEncoding utf8();
    static TextEncoding isoLatin1();

    // The encoding for an IANA charset name (any case), or none when it is unknown or the
    // name is not a plain charset name.
    static std::optional<TextEncoding> fromIanaCharsetName(std::string_view name);

    // The IANA name in lower case: "utf-8", "iso-8859-1", ...
    const std::string& ianaName() const { return m_name; }

    // What decoding does with bytes that are not valid in the encoding: fail, or put one
    // U+FFFD in place of each byte that cannot be read (as browsers show pages).
    enum class InvalidBytes { Fail, Replace };

    // Bytes in this encoding to UTF-8 text; none when they are not valid in it (with
    // InvalidBytes::Fail).
    std::optional<std::string> decode(const uint8_t* bytes, size_t length,
                                      InvalidBytes invalid = InvalidBytes::Fail) const;
    std::optional<std::string> decode(const fnd::Data& data, InvalidBytes invalid = InvalidBytes::Fail) const {
        return decode(data.data(), data.size(), invalid);
    }
    // UTF-8 text to bytes in this encoding; none when a character cannot be represented.
    std::optional<fnd::Data> encode(std::string_view text) const;

    bool operator==(const TextEncoding& other) const { return m_name == other.m_name; }

private:
    explicit TextEncoding(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};

} // namespace pnet
