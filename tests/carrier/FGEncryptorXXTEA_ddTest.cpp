#include "carrier/codec/FGAPIUtil_dd.h"
#include "carrier/codec/FGEncryptorXXTEA_dd.h"

#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

namespace {

using X = FGEncryptorXXTEA_dd;

X::Bytes bytes(std::string_view text) {
    return pcrypto::bytesOf(text);
}

TEST(FGEncryptorXXTEA_dd, KnownCipherTextsAndRoundTrip) {
    struct Case {
        const char* text;
        const char* key;
        const char* hex;
    };
    const Case cases[] = {
        { "qwert", "vexqorn", "11cb9bd5edd44fa56d11e9e6" }, // two data words and the length word
        { "a", "k", "2191c93c339a202e" },                   // one data word and the length word
    };
    for (const auto& c : cases) {
        auto hex = X::fg_XXTEAEncryptStr(c.text, c.key);
        ASSERT_TRUE(hex) << c.text;
        EXPECT_EQ(*hex, c.hex);
        EXPECT_EQ(X::fg_XXTEADEncryptStr(*hex, c.key), c.text);
        // Upper-case hex decrypts alike.
        std::string upper = *hex;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(X::fg_XXTEADEncryptStr(upper, c.key), c.text);
    }
    // A longer, non-ASCII text: length 8 x (ceil(L/4) + 1), and back again.
    std::string text = "定向流量 clientId=K&mobile=13800000000";
    auto hex = X::fg_XXTEAEncryptStr(text, "a key longer than sixteen bytes");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 8 * ((text.size() + 3) / 4 + 1));
    EXPECT_EQ(X::fg_XXTEADEncryptStr(*hex, "a key longer than sixteen bytes"), text);
    EXPECT_NE(X::fg_XXTEADEncryptStr(*hex, "another key"), text);
}

TEST(FGEncryptorXXTEA_dd, EmptyInputsAndBadCipherTextsGiveNothing) {
    EXPECT_FALSE(X::fg_XXTEAEncryptStr("", "key"));
    EXPECT_FALSE(X::fg_XXTEAEncryptStr("text", ""));
    EXPECT_FALSE(X::fg_XXTEAEncryptStr(std::string_view("\0abc", 4), "key")); // empty up to the NUL
    EXPECT_FALSE(X::fg_XXTEADEncryptStr("", "key"));
    EXPECT_FALSE(X::fg_XXTEADEncryptStr("11cb9bd5edd44fa56d11e9e6", ""));

    // An embedded length above 4 x the word count: nothing, whatever the key.
    X::Words words = { 0x61626364u, 9u };
    X::Words key = { 1, 2, 3, 4 };
    X::xxtea_encrypt_words(words, key);
    auto cipher = X::xxtea_to_bytes(words, false);
    ASSERT_TRUE(cipher);
    EXPECT_FALSE(X::xxtea_decrypt_bytes(*cipher, bytes(std::string("\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0", 16))));
    // A negative length too.
    EXPECT_FALSE(X::xxtea_to_bytes({ 1u, 0xFFFFFFFFu }, true));
    // Plain bytes that are not UTF-8 are no text.
    auto binary = X::xxtea_encrypt_bytes(bytes("\xff\xfe"), bytes("k"));
    ASSERT_TRUE(binary);
    EXPECT_FALSE(X::fg_XXTEADEncryptData(*binary, "k"));
}

TEST(FGEncryptorXXTEA_dd, FramingAndKeyPadding) {
    // Little-endian packing with the length word last.
    EXPECT_EQ(X::xxtea_to_words(bytes("abcde"), true), (X::Words { 0x64636261u, 0x65u, 5u }));
    EXPECT_TRUE(X::xxtea_to_words({}, true).empty());
    // A single word is left alone and read as the length.
    auto single = X::xxtea_decrypt_bytes(bytes(std::string("\3\0\0\0", 4)), bytes("k"));
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (fnd::Data { 3, 0, 0 }));
    // Keys: a short key is zero-padded to 16 bytes, a long one cut at 16.
    std::string padded("k\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(X::xxtea_encrypt_bytes(bytes("text"), bytes("k")), X::xxtea_encrypt_bytes(bytes("text"), bytes(padded)));
    EXPECT_EQ(X::xxtea_encrypt_bytes(bytes("text"), bytes("0123456789abcdefWXYZ")),
              X::xxtea_encrypt_bytes(bytes("text"), bytes("0123456789abcdef")));
    EXPECT_NE(X::xxtea_encrypt_bytes(bytes("text"), bytes("0123456789abcdeX")),
              X::xxtea_encrypt_bytes(bytes("text"), bytes("0123456789abcdef")));
}

TEST(FGEncryptorXXTEA_dd, HexBothWays) {
    EXPECT_EQ(X::fg_dataForHexString("ABC"), (fnd::Data { 0xAB, 0xC0 }));
    EXPECT_EQ(X::fg_dataForHexString("zz"), (fnd::Data { 0x00 }));
    EXPECT_EQ(X::fg_dataForHexString("0aFf"), (fnd::Data { 0x0A, 0xFF }));
    EXPECT_TRUE(X::fg_dataForHexString("").empty());
    EXPECT_EQ(X::fg_hexStringForData({ 0x00, 0xAB, 0x7F }), "00ab7f");
    EXPECT_EQ(fg_toHexString({}), "");
}

TEST(FGEncryptorXXTEA_dd, SelfTestPrintsItsLine) {
    testing::internal::CaptureStdout();
    X::fg_TestXXTEA();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc:11cb9bd5edd44fa56d11e9e6\n");
}

TEST(FGAPIUtil_dd, HmacSha1IsLowerCaseHex) {
    // RFC 2202, case 2.
    EXPECT_EQ(FGAPIUtil_dd::fg_hmac_sha1("what do ya want for nothing?", "Jefe"),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(FGAPIUtil_dd, TripleDes) {
    // Cross-checked: openssl enc -des-ede3 -K 616263 followed by 21 zero bytes, of "hello".
    auto cipher = fg_tripleDESEncrypt(fnd::dataFromString("hello"), "abc");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(fg_toHexString(*cipher), "1d0af43a28f691ba");
    EXPECT_EQ(fg_tripleDESDecrypt(*cipher, "abc"), fnd::dataFromString("hello"));
    // A 24-byte key is used whole; a longer one gives nothing rather than being cut.
    std::string key24 = "0123456789abcdefghijklmn";
    auto whole = fg_tripleDESEncrypt(fnd::dataFromString("hello"), key24);
    ASSERT_TRUE(whole);
    EXPECT_EQ(fg_tripleDESDecrypt(*whole, key24), fnd::dataFromString("hello"));
    EXPECT_FALSE(fg_tripleDESEncrypt(fnd::dataFromString("hello"), key24 + "o"));
    EXPECT_FALSE(fg_tripleDESDecrypt(*whole, key24 + "o"));
    // Bad padding or a partial block: nothing.
    EXPECT_FALSE(fg_tripleDESDecrypt(*cipher, "abd"));
    EXPECT_FALSE(fg_tripleDESDecrypt(fnd::Data(5, 1), "abc"));
}

} // namespace
