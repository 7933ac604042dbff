#include "core/KQEnDecryption.h"

#include "core/Base64Codec.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace {

// The key text decodes to at least 8 bytes, of which the first 8 are the DES key. A key
// text that decodes to fewer bytes is refused rather than read past its end.
std::optional<fnd::Data> desKeyFromText(const std::string& key) {
    auto bytes = Base64Codec::decodeString(key);
    if (!bytes || bytes->size() < pcrypto::kDesKeySize) {
        return std::nullopt;
    }
    bytes->resize(pcrypto::kDesKeySize);
    return bytes;
}

std::optional<std::string> encrypt(const std::string& plainText, const std::string& key) {
    auto keyBytes = desKeyFromText(key);
    if (!keyBytes) {
        return std::nullopt;
    }
    // PKCS#7 always adds 1 to 8 bytes, so the cipher length is known before encrypting.
    std::size_t cipherLength = (plainText.size() / pcrypto::kDesBlockSize + 1) * pcrypto::kDesBlockSize;
    if (cipherLength > KQEnDecryption::kMaxOutputLength) {
        return std::nullopt;
    }
    auto cipher = pcrypto::desEcbEncrypt(*keyBytes, pcrypto::bytesOf(plainText));
    if (!cipher) {
        return std::nullopt;
    }
    return Base64Codec::stringByEncodingData(*cipher);
}

} // namespace

std::optional<std::string> KQEnDecryption::encryptUseDES(const std::string& plainText, const std::string& key) {
    auto cipherText = encrypt(plainText, key);
    if (!cipherText) {
        fnd::log("DES加密失败");
    }
    return cipherText;
}

std::optional<std::string> KQEnDecryption::decryptUseDES(const std::string& cipherText, const std::string& key) {
    auto keyBytes = desKeyFromText(key);
    auto cipher = Base64Codec::decodeString(cipherText);
    // Padding takes at most one block, so a longer cipher text cannot fit the output limit.
    if (!keyBytes || !cipher || cipher->size() > kMaxOutputLength + pcrypto::kDesBlockSize) {
        return std::nullopt;
    }
    auto plain = pcrypto::desEcbDecrypt(*keyBytes, *cipher);
    if (!plain || plain->size() > kMaxOutputLength) {
        return std::nullopt;
    }
    std::string text = fnd::stringFromData(*plain);
    if (!fnd::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}
