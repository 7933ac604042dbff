#pragma once

#include "platform/foundation/Data.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The pieces of the server protocol's envelope: the URL-style percent escape the client
// applies to its JSON text, standard Base64, single DES in ECB mode with PKCS#7 padding,
// and the url-encoded form body that carries the field "param".
namespace appsrv::wire {

// Largest cipher text the client's codec accepts in one call; bigger replies would be
// dropped by it, so the server refuses to produce them.
inline constexpr size_t kMaxCipherBytes = 512000;

// Escapes every byte outside the URL character set (letters, digits, - _ . ! ~ * ' ( )
// and ; / ? : @ & = + $ ,) as %XX with upper-case hex. "#", "[" and "]" are escaped too.
std::string percentEscape(std::string_view text);

// Replaces %XX escapes by their bytes; "+" stays "+". Nothing when an escape is broken
// or the result is not UTF-8.
std::optional<std::string> percentUnescape(std::string_view text);

// Standard alphabet, always padded.
std::string base64Encode(const fnd::Data& bytes);
// Standard alphabet; ASCII blanks are skipped, padding is required and the unused bits
// of a short last group must be zero. Nothing for malformed or empty input.
std::optional<fnd::Data> base64Decode(std::string_view text);

// DES-ECB with PKCS#7 padding. The key is the Base64 text of at least 8 bytes (the first
// 8 are used). Nothing when the key is unusable, the padding is wrong or the output
// would pass kMaxCipherBytes.
std::optional<fnd::Data> desEncrypt(const fnd::Data& plain, std::string_view keyText);
std::optional<fnd::Data> desDecrypt(const fnd::Data& cipher, std::string_view keyText);

// The envelope as a whole: text -> percent escape -> DES -> Base64, and back. Opening
// also requires the plain bytes and the unescaped text to be UTF-8.
std::optional<std::string> seal(std::string_view text, std::string_view keyText);
std::optional<std::string> open(std::string_view base64Cipher, std::string_view keyText);
// The second half of open(), for cipher bytes already Base64-decoded.
std::optional<std::string> openCipher(const fnd::Data& cipher, std::string_view keyText);

// Parses an application/x-www-form-urlencoded body ("+" is a space). The first value of
// each key wins. Nothing when an escape is broken.
std::optional<std::map<std::string, std::string>> parseFormBody(std::string_view body);

// A fresh random DES key as Base64 text (8 random bytes).
std::string randomKeyText();
// `count` random decimal digits (verification codes, card numbers).
std::string randomDigits(size_t count);
// 16 random bytes in lower-case hexadecimal: a token nobody can guess (sessions, devices).
std::string randomToken();

} // namespace appsrv::wire
