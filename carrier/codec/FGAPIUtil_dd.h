#pragma once

#include "platform/foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>

// Signing for the carrier token request. Stateless; safe from any thread.
class FGAPIUtil_dd {
public:
    // HMAC-SHA1 of the data's bytes under the key's bytes, as 40 lower-case hex digits.
    static std::string fg_hmac_sha1(std::string_view data, std::string_view key);
};

// The bytes as lower-case hex, two digits each, no separators; empty for no bytes.
std::string fg_toHexString(const fnd::Data& data);

// Three-key Triple DES (DES-EDE3) in ECB mode with PKCS#7 padding. The key text's UTF-8
// bytes (up to the first NUL) are zero-padded to the 24 key bytes; a longer key, or a
// cipher text that does not decrypt, gives nothing.
std::optional<fnd::Data> fg_tripleDESEncrypt(const fnd::Data& data, std::string_view key);
std::optional<fnd::Data> fg_tripleDESDecrypt(const fnd::Data& data, std::string_view key);
