/*
 * Checks the DES envelope of KQEnDecryption, in which a text is encrypted in ECB mode and carried
 * as Base64, by comparing it with the openssl program and by opening it again. Keys go in as
 * Base64 text, and a failure comes back as an empty optional. A failed encryption must leave a log
 * line, a failed decryption must leave none. One helper encrypts through pcrypto directly, so that
 * the decrypting side can be given input the encrypting side refuses.
 */
#include "core/Base64Codec.h"
#include "core/KQEnDecryption.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kKey = "Rk4dPq7WmZs=";

// openssl wants its -K argument as hex digits. The decoded key is dereferenced unchecked, so pass
// only valid Base64.
std::string keyHex(const std::string& keyText) {
    return fnd::hexString(*Base64Codec::decodeString(keyText));
}

// Base64 DES cipher text of the openssl command line for the same key and input.
std::string commandLineEncrypt(const fwtest::TempDir& dir, const std::string& plain, const std::string& keyText) {
    fwtest::writeFile(dir.file("plain"), plain);
    // -A keeps the Base64 on one line, as the envelope has it. Single DES comes from the legacy
    // provider, and once a provider is named the default one is no longer loaded by itself.
    auto result = fwtest::runCommand("openssl enc -des-ecb -provider legacy -provider default -K " + keyHex(keyText) +
                                     " -base64 -A -in " + dir.file("plain"));
    EXPECT_EQ(result.status, 0);
    while (!result.output.empty() && result.output.back() == '\n') {
        result.output.pop_back();
    }
    return result.output;
}

// Has no size limit of its own, unlike encryptUseDES; the key is brought to the eight bytes DES
// takes.
std::string cipherTextOfBytes(const std::string& plain, const std::string& keyText) {
    auto key = *Base64Codec::decodeString(keyText);
    key.resize(8);
    return *Base64Codec::stringByEncodingData(*pcrypto::desEcbEncrypt(key, pcrypto::bytesOf(plain)));
}

} // namespace

TEST(KQEnDecryptionTest, EnvelopeAgreesWithTheCommandLineAndRoundTrips) {
    fwtest::TempDir dir;
    const std::string texts[] = {
        "",
        "a",
        "{\"code\":\"100021\",\"name\":\"13800138000\",\"pwd\":\"secret\"}",
        "%7B%22code%22:%22100021%22,%22nick%22:%22%E5%B0%8F%E6%98%8E%22%7D",
        "流量红包：送给你 100M，岚币 ×3",
        std::string(1000, 'x') + "中",
    };
    for (const auto& keyText : { kKey, std::string("MTIzNDU2Nzg=") }) {
        for (const auto& text : texts) {
            SCOPED_TRACE(text.substr(0, 40));
            auto cipher = KQEnDecryption::encryptUseDES(text, keyText);
            ASSERT_TRUE(cipher);
            EXPECT_EQ(*cipher, commandLineEncrypt(dir, text, keyText));
            EXPECT_EQ(KQEnDecryption::decryptUseDES(*cipher, keyText), text);
        }
    }
    EXPECT_EQ(KQEnDecryption::encryptUseDES("", kKey)->size(), 12u) << "one block of padding";
}

TEST(KQEnDecryptionTest, OnlyTheFirstEightKeyBytesCount) {
    // The sixteen bytes begin with 12345678, which is what MTIzNDU2Nzg= decodes to, so ABCDEFGH
    // must make no difference.
    const std::string longKey = *Base64Codec::stringByEncodingData(fnd::dataFromString("12345678ABCDEFGH"));
    EXPECT_EQ(KQEnDecryption::encryptUseDES("红包", longKey), KQEnDecryption::encryptUseDES("红包", "MTIzNDU2Nzg="));
}

TEST(KQEnDecryptionTest, BadKeysGiveNothingAndEncryptionLogsIt) {
    const std::string cipher = *KQEnDecryption::encryptUseDES("hello", kKey);
    // Seven key bytes, no key text at all, text that is not Base64, an unpadded key.
    for (const std::string key : { "AAAAAAAAAA==", "", "not base64!", "Rk4dPq7WmZs" }) {
        // A fresh capture for each key, so the message of an earlier key cannot satisfy the check.
        fnd::LogCapture capture;
        EXPECT_FALSE(KQEnDecryption::encryptUseDES("hello", key)) << key;
        EXPECT_TRUE(capture.contains("DES加密失败")) << key;
        EXPECT_FALSE(KQEnDecryption::decryptUseDES(cipher, key)) << key;
    }
}

TEST(KQEnDecryptionTest, DecryptGivesNothingForCipherTextsThatDoNotOpen) {
    const std::string cipher = *KQEnDecryption::encryptUseDES("hello world", kKey);
    fnd::LogCapture capture;
    EXPECT_FALSE(KQEnDecryption::decryptUseDES("", kKey));
    EXPECT_FALSE(KQEnDecryption::decryptUseDES("not base64", kKey));
    EXPECT_FALSE(KQEnDecryption::decryptUseDES("YWJjZGVmZw==", kKey)) << "7 bytes: not whole blocks";
    // Nothing in the envelope names its key, so a wrong one shows only in what the last block
    // decrypts to.
    EXPECT_FALSE(KQEnDecryption::decryptUseDES(cipher, "MTIzNDU2Nzg=")) << "wrong key: padding error";
    EXPECT_FALSE(KQEnDecryption::decryptUseDES(cipherTextOfBytes("ok \xff\xfe", kKey), kKey)) << "not UTF-8";
    EXPECT_TRUE(capture.lines().empty()) << "only encryption logs its failures";
}

TEST(KQEnDecryptionTest, OutputIsLimitedTo512000Bytes) {
    // PKCS#7 pads 511,999 bytes to exactly 512,000; one byte more needs a further block.
    const std::string fits(511999, 'a');
    const std::string tooLong(512000, 'a');
    auto cipher = KQEnDecryption::encryptUseDES(fits, kKey);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(KQEnDecryption::decryptUseDES(*cipher, kKey), fits);
    {
        fnd::LogCapture capture;
        EXPECT_FALSE(KQEnDecryption::encryptUseDES(tooLong, kKey));
        EXPECT_TRUE(capture.contains("DES加密失败"));
    }
    // Decryption limits the plain output: 512,000 bytes open, 512,001 do not.
    EXPECT_EQ(KQEnDecryption::decryptUseDES(cipherTextOfBytes(tooLong, kKey), kKey), tooLong);
    // Both plain texts pad to 512,008 bytes, so the cipher length cannot tell them apart; the
    // limit has to look at the length after unpadding.
    EXPECT_FALSE(KQEnDecryption::decryptUseDES(cipherTextOfBytes(tooLong + "a", kKey), kKey));
}
