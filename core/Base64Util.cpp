/*
 * Bridges std::string texts to Base64Codec's byte interface and hands on the codec's failures as
 * nothing.
 */
#include "core/Base64Util.h"

#include "core/Base64Codec.h"

std::optional<std::string> Base64Util::encodeBase64(const std::string& text) {
    return Base64Codec::stringByEncodingBytes(text.data(), text.size());
}

std::optional<std::string> Base64Util::decodeBase64(const std::string& text) {
    auto bytes = Base64Codec::decodeBytes(text.data(), text.size());
    if (!bytes) {
        return std::nullopt;
    }
    std::string decoded = fnd::stringFromData(*bytes);
    // Base64 can carry arbitrary bytes: "/w==" decodes to the single byte 0xFF, which is refused
    // here.
    if (!fnd::isValidUtf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}
