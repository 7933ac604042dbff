#include "carrier/codec/FGAPIUtil_dd.h"

#include "platform/crypto/Crypto.h"

#include <array>

namespace {

// The 24-byte Triple-DES key of a key text, or nothing when the text is too long.
std::optional<std::array<std::uint8_t, pcrypto::kTripleDesKeySize>> tripleDesKey(std::string_view key) {
    size_t end = key.find('\0');
    if (end != std::string_view::npos) {
        key = key.substr(0, end);
    }
    // NOTE: a longer key is refused rather than cut, so two different keys never encrypt
    // alike without the caller knowing.
    if (key.size() > pcrypto::kTripleDesKeySize) {
        return std::nullopt;
    }
    std::array<std::uint8_t, pcrypto::kTripleDesKeySize> bytes {};
    std::copy(key.begin(), key.end(), bytes.begin());
    return bytes;
}

} // namespace

std::string FGAPIUtil_dd::fg_hmac_sha1(std::string_view data, std::string_view key) {
    auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(key), pcrypto::bytesOf(data));
    return fg_toHexString(fnd::Data(digest.begin(), digest.end()));
}

std::string fg_toHexString(const fnd::Data& data) {
    return fnd::hexString(data);
}

std::optional<fnd::Data> fg_tripleDESEncrypt(const fnd::Data& data, std::string_view key) {
    auto keyBytes = tripleDesKey(key);
    if (!keyBytes) {
        return std::nullopt;
    }
    return pcrypto::tripleDesEcbEncrypt(*keyBytes, data);
}

std::optional<fnd::Data> fg_tripleDESDecrypt(const fnd::Data& data, std::string_view key) {
    auto keyBytes = tripleDesKey(key);
    if (!keyBytes) {
        return std::nullopt;
    }
    return pcrypto::tripleDesEcbDecrypt(*keyBytes, data);
}
