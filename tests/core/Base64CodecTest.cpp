/*
 * Exercises Base64Codec against fixed texts, malformed input, seeded random data and the openssl
 * command line. The encoding table runs each input through the text, byte and Data entry points in
 * both alphabets, while the decoding table goes through decodeToText, which picks the decoder and
 * turns its bytes back into text for comparison. The round-trip test joins encoder and decoder,
 * then runs openssl, so that command has to be available where the tests run. The last test calls
 * the caller-buffer core directly, passing the character set, the padding flag and the buffer
 * capacities itself.
 */
#include "core/Base64Codec.h"
#include "tests/support/TestSupport.h"

#include <random>

using fnd::Data;

namespace {

// Picks the decoder for a table row: Standard takes + and / and insists on padding, WebSafe takes
// - and _ and accepts input with or without padding.
enum class Alphabet { Standard, WebSafe };

// An empty result means the decoder refused the text, so a table row can state a refusal as its
// expected value just like a decoded text.
std::optional<std::string> decodeToText(Alphabet alphabet, const std::string& text) {
    auto bytes = alphabet == Alphabet::Standard ? Base64Codec::decodeData(fnd::dataFromString(text))
                                                : Base64Codec::webSafeDecodeData(fnd::dataFromString(text));
    if (!bytes) {
        return std::nullopt;
    }
    return fnd::stringFromData(*bytes);
}

// The seed fixes the sequence, so a failing length fails again with the same bytes. Each byte is
// the low eight bits of one draw.
Data randomData(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    Data data(length);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    return data;
}

} // namespace

TEST(Base64CodecTest, EncodesTheStandardVectorsInBothAlphabets) {
    struct Case {
        std::string input;
        const char* standard;
        const char* webSafeUnpadded;
    };
    // The last two rows reach the characters in which the alphabets differ. FB FF splits into the
    // six-bit values 62, 63 and 60, giving "+/8=" or "-_8"; FB EF BE gives 62 four times, so
    // "++++" or "----".
    const Case cases[] = {
        { "f", "Zg==", "Zg" },
        { "fo", "Zm8=", "Zm8" },
        { "foo", "Zm9v", "Zm9v" },
        { "foob", "Zm9vYg==", "Zm9vYg" },
        { "fooba", "Zm9vYmE=", "Zm9vYmE" },
        { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
        { "abc", "YWJj", "YWJj" },
        { "ab", "YWI=", "YWI" },
        { "a", "YQ==", "YQ" },
        { "\xfb\xff", "+/8=", "-_8" },
        { "\xfb\xef\xbe", "++++", "----" },
    };
    for (const auto& c : cases) {
        Data input = fnd::dataFromString(c.input);
        EXPECT_EQ(Base64Codec::stringByEncodingData(input), c.standard);
        EXPECT_EQ(Base64Codec::stringByEncodingBytes(input.data(), input.size()), c.standard);
        EXPECT_EQ(Base64Codec::encodeData(input), fnd::dataFromString(c.standard));
        EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(input, false), c.webSafeUnpadded);
        // The padded web-safe text is derived from the standard one by swapping two characters, so
        // "+/8=" becomes "-_8=" and the table needs no third column.
        std::string webSafePadded = c.standard;
        for (auto& ch : webSafePadded) {
            ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        }
        EXPECT_EQ(Base64Codec::stringByWebSafeEncodingBytes(input.data(), input.size(), true), webSafePadded);
        EXPECT_EQ(Base64Codec::webSafeEncodeData(input, true), fnd::dataFromString(webSafePadded));
    }
}

// Empty input and refused input look the same to a caller: both give an empty optional, so code
// that must tell them apart has to check the length first.
TEST(Base64CodecTest, EmptyInputGivesNothingRatherThanEmptyText) {
    EXPECT_FALSE(Base64Codec::encodeData({}));
    EXPECT_FALSE(Base64Codec::stringByEncodingData({}));
    EXPECT_FALSE(Base64Codec::stringByWebSafeEncodingData({}, false));
    EXPECT_FALSE(Base64Codec::decodeString(""));
    EXPECT_FALSE(Base64Codec::webSafeDecodeString(""));
    EXPECT_FALSE(Base64Codec::decodeBytes(nullptr, 0));
}

TEST(Base64CodecTest, DecoderToleranceRules) {
    using A = Alphabet;
    struct Case {
        A alphabet;
        std::string input;
        std::optional<std::string> expected;
    };
    // Inputs with a zero byte are built with an explicit length, as the string would otherwise end
    // at that byte: "YWJj\0garbage" is 4 + 1 + 7 = 12 bytes. For the unused bits, Y and Q are 24
    // and 16, which give the byte 'a' and four zero bits left over; R is 17, which leaves 0001 and
    // is refused.
    const Case cases[] = {
        // Blanks anywhere are skipped; a zero byte ends the input.
        { A::Standard, "YWJj\n", "abc" },
        { A::Standard, " Y W\tJ\r\nj ", "abc" },
        { A::Standard, "YW\v\fJj", "abc" },
        { A::Standard, std::string("YW\xa0Jj\xff", 6), "abc" },
        { A::Standard, std::string("YWJj\0garbage", 12), "abc" },
        { A::Standard, std::string("YQ==\0??", 7), "a" },
        { A::Standard, "\n \t", std::nullopt },
        // Whole groups are read four at a time; a blank inside or between them changes nothing.
        { A::Standard, "YWJj\nYWJjYWJj", "abcabcabc" },
        { A::Standard, "YWJjY WJjYWJj", "abcabcabc" },
        { A::Standard, "YWJjYWJjYW.j", std::nullopt },
        // Padding.
        { A::Standard, "YQ==", "a" },
        { A::Standard, "YQ= =", "a" },
        { A::Standard, "YQ==\n", "a" },
        { A::Standard, "YWI=", "ab" },
        { A::Standard, "YQ=", std::nullopt },
        { A::Standard, "YQ=x", std::nullopt },
        { A::Standard, "YWI==", std::nullopt },
        { A::Standard, "YQ===", std::nullopt },
        { A::Standard, "YQ==YQ==", std::nullopt },
        { A::Standard, "YWJj=", std::nullopt },
        { A::Standard, "Y===", std::nullopt },
        { A::Standard, "=", std::nullopt },
        // Input without padding.
        { A::Standard, "YQ", std::nullopt },
        { A::Standard, "YWI", std::nullopt },
        { A::WebSafe, "YQ", "a" },
        { A::WebSafe, "YWI", "ab" },
        { A::WebSafe, "YQ==", "a" },
        { A::Standard, "Y", std::nullopt },
        { A::WebSafe, "Y", std::nullopt },
        { A::WebSafe, "YWJjY", std::nullopt },
        // Unused bits of a short group must be zero.
        { A::Standard, "YR==", std::nullopt },
        { A::WebSafe, "YR", std::nullopt },
        { A::Standard, "YWJ=", std::nullopt },
        // Characters outside the call's alphabet, the other alphabet's included.
        { A::Standard, "YW-j", std::nullopt },
        { A::WebSafe, "YW+j", std::nullopt },
        { A::Standard, "YW_j", std::nullopt },
        { A::WebSafe, "YW/j", std::nullopt },
        { A::Standard, "YW.j", std::nullopt },
        { A::Standard, "+/8=", "\xfb\xff" },
        { A::WebSafe, "-_8", "\xfb\xff" },
    };
    for (const auto& c : cases) {
        // The input is shown in hex because some rows hold control characters, zero bytes or bytes
        // that are not valid text.
        SCOPED_TRACE((c.alphabet == A::Standard ? "standard: " : "web-safe: ") +
                     fnd::hexString(fnd::dataFromString(c.input)));
        EXPECT_EQ(decodeToText(c.alphabet, c.input), c.expected);
    }
}

TEST(Base64CodecTest, TextDecodersRefuseNonAsciiText) {
    EXPECT_EQ(Base64Codec::decodeString("YWJj"), fnd::dataFromString("abc"));
    EXPECT_EQ(Base64Codec::webSafeDecodeString("YQ"), fnd::dataFromString("a"));
    // U+00A0 is a blank as the single byte 160, but a text holding it is not ASCII.
    EXPECT_FALSE(Base64Codec::decodeString("YWJj\u00a0"));
    // The leading character takes three UTF-8 bytes, each above 127; the "YQ" after it would
    // decode on its own, as shown above.
    EXPECT_FALSE(Base64Codec::webSafeDecodeString("中YQ"));
}

TEST(Base64CodecTest, RoundTripsEveryLengthAndAgreesWithTheCommandLine) {
    // Lengths from 1 to 200 meet each remainder modulo 3 many times, so full groups and both kinds
    // of short group are covered.
    for (std::size_t length = 1; length <= 200; ++length) {
        Data data = randomData(length, static_cast<unsigned>(length));
        auto standard = Base64Codec::stringByEncodingData(data);
        ASSERT_TRUE(standard);
        // Each started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(standard->size(), (length + 2) / 3 * 4);
        EXPECT_EQ(Base64Codec::decodeString(*standard), data) << length;
        auto webSafe = Base64Codec::stringByWebSafeEncodingData(data, false);
        ASSERT_TRUE(webSafe);
        // Without padding the size is the bit count divided by six, rounded up: 4 bytes are 32
        // bits, and (32 + 5) / 6 = 6 characters.
        EXPECT_EQ(webSafe->size(), (8 * length + 5) / 6);
        EXPECT_EQ(Base64Codec::webSafeDecodeString(*webSafe), data) << length;
    }

    fwtest::TempDir dir;
    Data data = randomData(100000, 7);
    fwtest::writeFile(dir.file("data.bin"), fnd::stringFromData(data));
    // With -A openssl writes the text as one line without a final line feed, so its output can be
    // compared whole. 100000 bytes leave a remainder of 1, so the padding is compared too.
    auto result = fwtest::runCommand("openssl base64 -A -in " + dir.file("data.bin"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(Base64Codec::stringByEncodingData(data), result.output);

    // Line-wrapped output of the command line (a line feed every 64 characters) decodes.
    result = fwtest::runCommand("openssl base64 -in " + dir.file("data.bin"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(Base64Codec::decodeString(result.output), data);
}

TEST(Base64CodecTest, CallerBufferCoreRefusesATooSmallDestination) {
    // Four bytes need eight characters, so a capacity of 7 gives 0 and a capacity of 8 just
    // suffices. The buffer has no room for a closing zero, hence the explicit length when the
    // string is built.
    const std::uint8_t src[] = { 'a', 'b', 'c', 'd' };
    char encoded[8];
    EXPECT_EQ(Base64Codec::baseEncode(src, 4, encoded, 7,
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true),
              0u);
    ASSERT_EQ(Base64Codec::baseEncode(src, 4, encoded, 8,
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true),
              8u);
    EXPECT_EQ(std::string(encoded, 8), "YWJjZA==");

    std::uint8_t decoded[4];
    const char* charset = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Eight characters with two pads hold four bytes, so a capacity of 3 is refused. The encoded
    // buffer is the one filled above, which the ASSERT there guarantees.
    EXPECT_EQ(Base64Codec::baseDecode(encoded, 8, decoded, 3, charset, true), 0u);
    ASSERT_EQ(Base64Codec::baseDecode(encoded, 8, decoded, 4, charset, true), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), 4), "abcd");
}
