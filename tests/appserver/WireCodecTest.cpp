/*
 * Pins down the wire format in both directions: percent escaping, Base64, DES with padding, and
 * the envelope that chains them. Sealing escapes the text, encrypts it and encodes the cipher;
 * opening undoes these steps in reverse. Known answers fix the exact bytes, and broken input must
 * give no value rather than a partial one.
 */
#include "tools/appserver/WireCodec.h"

#include <gtest/gtest.h>

using namespace appsrv::wire;

TEST(WireCodecTest, EscapeKeepsTheUrlCharacterSetAndEscapesEverythingElse) {
    EXPECT_EQ(percentEscape("azAZ09-_.!~*'();/?:@&=+$,"), "azAZ09-_.!~*'();/?:@&=+$,");
    const std::pair<const char*, const char*> escaped[] = {
        { " ", "%20" },     { "\n", "%0A" }, { "\"", "%22" },        { "%", "%25" },
        { "<>", "%3C%3E" }, { "\\", "%5C" }, { "^", "%5E" },         { "`", "%60" },
        { "{}", "%7B%7D" }, { "|", "%7C" },  { "#[]", "%23%5B%5D" }, { "中", "%E4%B8%AD" },
    };
    for (const auto& [text, expected] : escaped) {
        EXPECT_EQ(percentEscape(text), expected) << text;
    }
}

TEST(WireCodecTest, UnescapeIsStrictAndLeavesPlusAlone) {
    EXPECT_EQ(percentUnescape("%E4%b8%AD+%0A"), "中+\n");
    // Covers a missing or cut escape, digits that are not hex, and a byte that can never occur in
    // UTF-8.
    for (const char* broken : { "%", "%4", "%zz", "a%G0", "%FF" /* not UTF-8 */ }) {
        EXPECT_FALSE(percentUnescape(broken).has_value()) << broken;
    }
}

TEST(WireCodecTest, Base64StandardAlphabetWithRequiredPadding) {
    EXPECT_EQ(base64Encode(fnd::dataFromString("abc")), "YWJj");
    EXPECT_EQ(base64Encode(fnd::dataFromString("ab")), "YWI=");
    EXPECT_EQ(base64Encode(fnd::dataFromString("a")), "YQ==");
    EXPECT_EQ(base64Decode("YWJj\n"), fnd::dataFromString("abc"));
    EXPECT_EQ(base64Decode("Y Q = ="), fnd::dataFromString("a"));
    // Besides missing or misplaced padding, this refuses the URL-safe characters and "YR==", whose
    // last letter sets bits beyond the one decoded byte; "YQ==" leaves them zero.
    for (const char* bad : { "", "YQ", "Y", "YR==", "YW-j", "YW_j", "YQ==YQ==", "Y===", "YWJ=j" }) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

TEST(WireCodecTest, DesMatchesKnownAnswers) {
    // Classic DES test: key 0123456789ABCDEF, "Now is t" -> 3FA40E8A984D4815.
    auto cipher =
        desEncrypt(fnd::dataFromString("Now is t"), base64Encode({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF }));
    ASSERT_TRUE(cipher.has_value());
    ASSERT_EQ(cipher->size(), 16u); // a whole block of padding follows
    // The second block is nothing but encrypted padding, so the published answer is compared with
    // the first 8 bytes alone.
    EXPECT_EQ(fnd::hexString(fnd::Data(cipher->begin(), cipher->begin() + 8)), "3fa40e8a984d4815");
    // A key answer under the application's bootstrap key, as the openssl tool makes it.
    EXPECT_EQ(seal("y0/9q293g1Y=", "Rk4dPq7WmZs="), "pS2hwPcz0j1fPc65r2JvGw==");
    EXPECT_EQ(open("pS2hwPcz0j1fPc65r2JvGw==", "Rk4dPq7WmZs="), "y0/9q293g1Y=");
}

TEST(WireCodecTest, DesRefusesWhatItCannotUse) {
    fnd::Data block(8, 0x41);
    EXPECT_FALSE(desEncrypt(block, "").has_value());
    EXPECT_FALSE(desEncrypt(block, "YWJj").has_value()); // 3 key bytes
    EXPECT_FALSE(desDecrypt(fnd::Data(7, 0), "Rk4dPq7WmZs=").has_value());
    EXPECT_FALSE(open("pS2hwPcz0j1fPc65r2JvGw==", "AAAAAAAAAAA=").has_value()); // wrong key
    // The client's codec stops at 512,000 cipher bytes; PKCS#7 always adds at least one byte.
    EXPECT_TRUE(desEncrypt(fnd::Data(kMaxCipherBytes - 1, 0x20), "Rk4dPq7WmZs=").has_value());
    // One byte more fills whole blocks, so padding adds 8 bytes and the cipher would exceed the
    // limit; above, a single padding byte reaches it exactly.
    EXPECT_FALSE(desEncrypt(fnd::Data(kMaxCipherBytes, 0x20), "Rk4dPq7WmZs=").has_value());
}

TEST(WireCodecTest, EnvelopeEscapesBeforeEncrypting) {
    std::string key = randomKeyText();
    std::string text = "{\n    \"uname\": \"小岚 100%\"\n}";
    auto sealed = seal(text, key);
    ASSERT_TRUE(sealed.has_value());
    auto inside = desDecrypt(*base64Decode(*sealed), key);
    ASSERT_TRUE(inside.has_value());
    // The percent sign of the text itself becomes %25, so one unescape gives back "100%". The key
    // is random, so the decrypted text is compared and not the cipher.
    EXPECT_EQ(fnd::stringFromData(*inside), "%7B%0A%20%20%20%20%22uname%22:%20%22%E5%B0%8F%E5%B2%9A%20100%25%22%0A%7D");
    EXPECT_EQ(open(*sealed, key), text);
}

TEST(WireCodecTest, FormBodyDecoding) {
    // In a form "+" means a space and %2B a plus, unlike in percentUnescape. The first of two
    // equal names wins, and a name without "=" has an empty value.
    auto fields = parseFormBody("param=a%2Bb+c%3D&empty=&param=second&flag");
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->at("param"), "a+b c=");
    EXPECT_EQ(fields->at("empty"), "");
    EXPECT_EQ(fields->at("flag"), "");
    EXPECT_FALSE(parseFormBody("param=%2").has_value());
    // An empty body is valid and has no fields, while a cut escape above fails the whole body.
    EXPECT_TRUE(parseFormBody("")->empty());
}

TEST(WireCodecTest, RandomSecretsHaveTheirForms) {
    std::string key = randomKeyText();
    EXPECT_EQ(base64Decode(key)->size(), 8u);
    EXPECT_NE(key, randomKeyText());
    std::string digits = randomDigits(6);
    EXPECT_EQ(digits.size(), 6u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}
