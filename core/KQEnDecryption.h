#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The text codec of the server envelope: DES in ECB mode with PKCS#7 padding under a key
// given as the standard Base64 text of its 8 bytes, with the cipher bytes as standard
// Base64 text. Both directions answer nothing on failure.
class KQEnDecryption {
public:
    // Largest cipher (encrypting) or plain (decrypting) output of one call, in bytes.
    static constexpr std::size_t kMaxOutputLength = 512000;

    // Encrypts the text's UTF-8 bytes; a failure also writes "DES加密失败" to the log.
    static std::optional<std::string> encryptUseDES(const std::string& plainText, const std::string& key);
    // Decrypts to UTF-8 text; nothing when the plain bytes are not UTF-8.
    static std::optional<std::string> decryptUseDES(const std::string& cipherText, const std::string& key);
};
