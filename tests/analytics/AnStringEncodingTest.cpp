/*
 * Checks the text coders and the zlib deflater against known answers and by round trips. A coder
 * comes from a factory function, and the same object is then asked to encode bytes and to decode
 * text, so a table row proves both directions at once. Refusals show as an empty result from the
 * factory or from decode, while a wrong set of characters to ignore throws. The deflater's output
 * is unpacked with zlib's own uncompress, so the stream is judged by the library and not by the
 * code that made it.
 */
#include "analytics/AnDeflated.h"
#include "analytics/AnStringEncoding.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// Copies the bytes without a terminating zero. A C string passed here ends at its first zero byte,
// so inputs with embedded zeros would need an explicit length.
fnd::Data bytesOf(std::string_view text) {
    return fnd::Data(text.begin(), text.end());
}

TEST(AnStringEncodingTest, EncodesTheRfc4648VectorsInEveryAlphabet) {
    struct Case {
        std::shared_ptr<AnStringEncoding> coder;
        const char* input;
        const char* encoded;
    };
    // The websafe row reaches the two symbols that differ from plain Base64: FB FF splits into
    // 111110, 111111 and 1111 filled up to 111100, that is 62, 63 and 60, giving "-", "_" and "8".
    const Case cases[] = {
        { AnStringEncoding::rfc4648Base64StringEncoding(), "", "" },
        { AnStringEncoding::rfc4648Base64StringEncoding(), "f", "Zg==" },
        { AnStringEncoding::rfc4648Base64StringEncoding(), "fo", "Zm8=" },
        { AnStringEncoding::rfc4648Base64StringEncoding(), "foobar", "Zm9vYmFy" },
        { AnStringEncoding::rfc4648Base32StringEncoding(), "f", "MY======" },
        { AnStringEncoding::rfc4648Base32StringEncoding(), "foobar", "MZXW6YTBOI======" },
        { AnStringEncoding::rfc4648Base32HexStringEncoding(), "foobar", "CPNMUOJ1E8======" },
        { AnStringEncoding::hexStringEncoding(), "foo", "666F6F" },
        { AnStringEncoding::binaryStringEncoding(), "A", "01000001" },
        { AnStringEncoding::rfc4648Base64WebsafeStringEncoding(), "\xfb\xff", "-_8=" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.coder->encode(bytesOf(c.input)), c.encoded) << c.coder->description();
        EXPECT_EQ(c.coder->decode(c.encoded), bytesOf(c.input)) << c.coder->description();
    }
}

TEST(AnStringEncodingTest, DecodingRules) {
    auto base64 = AnStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_EQ(base64->decode("Zg"), bytesOf("f"));           // padding may be missing
    EXPECT_EQ(base64->decode("Zg===="), bytesOf("f"));       // or too long
    EXPECT_EQ(base64->decode("Zg==Zg"), std::nullopt);       // nothing after padding
    // Z is 25 and h is 33, so the bits are 011001 100001: eight make "f" and the remaining 0001
    // should have been zero.
    EXPECT_EQ(base64->decode("Zh=="), std::nullopt);         // leftover bits not zero
    EXPECT_EQ(base64->decode("Z g="), std::nullopt);         // not part of the code
    EXPECT_EQ(base64->decode("Zm9v\xc3\xa9"), std::nullopt); // not ASCII

    auto hex = AnStringEncoding::hexStringEncoding();
    EXPECT_EQ(hex->decode("6f6F"), bytesOf("oo"));
    auto crockford = AnStringEncoding::crockfordBase32StringEncoding();
    EXPECT_EQ(crockford->decode("O"), crockford->decode("0"));
    EXPECT_EQ(crockford->decode("L"), crockford->decode("1"));
    EXPECT_EQ(crockford->decode("U"), std::nullopt);

    auto spaced = AnStringEncoding::stringEncodingWithString("0123456789ABCDEF");
    spaced->ignoreCharacters(" ");
    EXPECT_EQ(spaced->decode("66 6F"), bytesOf("fo"));
    // "A" is already a digit of this alphabet, so it cannot be ignored as well.
    EXPECT_THROW(spaced->ignoreCharacters("A"), std::logic_error);
}

TEST(AnStringEncodingTest, RefusesAlphabetsThatAreNoPowerOfTwoOrRepeat) {
    EXPECT_FALSE(AnStringEncoding::stringEncodingWithString("abc"));
    EXPECT_FALSE(AnStringEncoding::stringEncodingWithString("a"));
    // The length is a power of two here, so the count alone would not rule this alphabet out.
    EXPECT_FALSE(AnStringEncoding::stringEncodingWithString(std::string(256, 'a')));
    EXPECT_FALSE(AnStringEncoding::stringEncodingWithString("aa"));
    EXPECT_FALSE(AnStringEncoding::stringEncodingWithString("a\xc3"));
    EXPECT_EQ(AnStringEncoding::rfc4648Base32StringEncoding()->description().rfind("<Base32 StringEncoder: ", 0), 0u);
}

// The size must be at least that of the unpacked data, or uncompress reports an error. It
// overwrites length with the count really written, and the buffer is cut to that.
fnd::Data inflate(const fnd::Data& stream, size_t size) {
    fnd::Data out(size);
    uLongf length = static_cast<uLongf>(size);
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(length);
    return out;
}

TEST(AnDeflatedTest, MakesZlibStreamsWithAnOptionalPrefix) {
    auto empty = AnDeflated::deflatedData({});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0], 0x78); // a zlib header, not raw deflate or gzip
    EXPECT_TRUE(inflate(*empty, 1).empty());

    fnd::Data source(5000);
    for (size_t i = 0; i < source.size(); ++i) {
        // The cast wraps at 256, so the pattern repeats after 256 bytes: index 37 gives 259,
        // stored as 3.
        source[i] = static_cast<uint8_t>(i * 7);
    }
    const fnd::Data prefix { 1, 2, 3, 4 };
    auto prefixed = AnDeflated::deflatedDataPrefixedWith(&prefix, 9, source);
    ASSERT_TRUE(prefixed);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), prefixed->begin()));
    // The stream starts right after the four prefix bytes and must unpack without them.
    EXPECT_EQ(inflate(fnd::Data(prefixed->begin() + 4, prefixed->end()), source.size()), source);
    EXPECT_FALSE(AnDeflated::deflatedDataPrefixedWith(nullptr, 42, source)); // no such level
}

} // namespace
