/*
 * Checks the path from a charset name to a TextEncoding and from there between bytes and UTF-8
 * text, plus the lookup of MIME types by file extension. Names, conversions and extensions that
 * cannot be resolved give an empty optional. Decoding is strict by default, so one bad byte loses
 * the whole text, while InvalidBytes::Replace keeps the rest and puts U+FFFD in the gaps.
 */
#include "platform/network/MimeTypes.h"
#include "platform/network/TextEncoding.h"

#include "tests/support/TestSupport.h"

using pnet::TextEncoding;

namespace {

fnd::Data bytes(std::initializer_list<int> values) {
    fnd::Data out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

TEST(TextEncoding, CharsetNames) {
    struct Case {
        const char* name;
        std::optional<std::string> iana;
    };
    // Lookup ignores case, outer spaces and quotes, and turns aliases into one lower-case name:
    // latin1 gives iso-8859-1. A converter suffix such as //TRANSLIT is refused along with the
    // name before it.
    const Case cases[] = {
        { "utf-8", "utf-8" },
        { "UTF8", "utf-8" },
        { " \"utf-8\" ", "utf-8" },
        { "ISO-8859-1", "iso-8859-1" },
        { "latin1", "iso-8859-1" },
        { "gb2312", "gb2312" },
        { "GBK", "gbk" },
        { "no-such-charset", std::nullopt },
        { "UTF-8//TRANSLIT", std::nullopt },
        { "", std::nullopt },
        { "utf-32", "utf-32" },
        // Names the C library's converter takes but no charset list holds, or encodings
        // whose code points are not text.
        { "ucs-4", std::nullopt },
        { "ucs4", std::nullopt },
        { "iso-10646", std::nullopt },
        { "wchar_t", std::nullopt },
        { "u+tf8", std::nullopt },
    };
    for (const auto& c : cases) {
        auto encoding = TextEncoding::fromIanaCharsetName(c.name);
        // Stops the test on a mismatch, so *c.iana below is read only when it holds a name.
        ASSERT_EQ(encoding.has_value(), c.iana.has_value()) << c.name;
        if (encoding) {
            EXPECT_EQ(encoding->ianaName(), *c.iana) << c.name;
        }
    }
}

TEST(TextEncoding, DecodesAndEncodes) {
    EXPECT_EQ(TextEncoding::utf8().decode(bytes({ 0xE4, 0xB8, 0xAD })), "\xE4\xB8\xAD");
    EXPECT_FALSE(TextEncoding::utf8().decode(bytes({ 0xE4, 0xB8 })));
    EXPECT_EQ(TextEncoding::isoLatin1().decode(bytes({ 'a', 0xE9 })), "a\xC3\xA9");
    EXPECT_EQ(TextEncoding::isoLatin1().encode("a\xC3\xA9"), bytes({ 'a', 0xE9 }));
    // Latin-1 ends at U+00FF: U+00E9 fits in the byte E9, but U+4E2D has no byte and the encoding
    // fails.
    EXPECT_FALSE(TextEncoding::isoLatin1().encode("\xE4\xB8\xAD"));
    auto gbk = TextEncoding::fromIanaCharsetName("gbk");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->decode(bytes({ 0xD6, 0xD0 })), "\xE4\xB8\xAD"); // 中
    EXPECT_EQ(gbk->encode("\xE4\xB8\xAD"), bytes({ 0xD6, 0xD0 }));
}

TEST(TextEncoding, DecodedTextIsAlwaysValidUtf8) {
    // Beyond the last code point in UTF-32: nothing, or replacement characters.
    auto utf32 = TextEncoding::fromIanaCharsetName("utf-32be");
    ASSERT_TRUE(utf32);
    // Two big-endian units: 0x7FFFFFFF, above the limit 0x10FFFF, then 0x41, the letter A.
    fnd::Data beyond = bytes({ 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x41 });
    EXPECT_FALSE(utf32->decode(beyond));
    auto replaced = utf32->decode(beyond, TextEncoding::InvalidBytes::Replace);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(fnd::isValidUtf8(*replaced));
    // The A shows that decoding goes on at the next four-byte unit; the number of replacements
    // before it is left open.
    EXPECT_EQ(replaced->back(), 'A');
}

TEST(TextEncoding, ReplacesInvalidBytesWhenAsked) {
    const auto replace = TextEncoding::InvalidBytes::Replace;
    auto gbk = TextEncoding::fromIanaCharsetName("gb18030");
    ASSERT_TRUE(gbk);
    struct Case {
        const char* name;
        TextEncoding encoding;
        fnd::Data in;
        std::string out;
    };
    // Replacements are counted per broken sequence: E4 B8 cut off at the end is a valid start and
    // gives one, while ED A0 80, a surrogate, gives three because A0 cannot follow ED. Literals
    // are split before "a" and "b" since a hex escape would swallow those letters.
    const Case cases[] = {
        { "gb bad byte", *gbk, bytes({ 0xC4, 0xE3, 0xFF, 'a' }),
          "\xE4\xBD\xA0\xEF\xBF\xBD"
          "a" },
        { "gb cut off", *gbk, bytes({ 'a', 0xC4 }), "a\xEF\xBF\xBD" },
        { "utf-8 stray byte", TextEncoding::utf8(), bytes({ 'a', 0xFF, 'b' }),
          "a\xEF\xBF\xBD"
          "b" },
        { "utf-8 surrogate", TextEncoding::utf8(), bytes({ 0xED, 0xA0, 0x80, 'x' }),
          "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx" },
        { "utf-8 cut off", TextEncoding::utf8(), bytes({ 'a', 0xE4, 0xB8 }), "a\xEF\xBF\xBD" },
        { "utf-8 valid", TextEncoding::utf8(), bytes({ 0xE4, 0xB8, 0xAD }), "\xE4\xB8\xAD" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoding.decode(c.in, replace), c.out) << c.name;
    }
    // Without Replace, the trailing FF discards the valid C4 E3 before it too.
    EXPECT_FALSE(gbk->decode(bytes({ 0xC4, 0xE3, 0xFF })));
}

TEST(MimeTypes, ByExtension) {
    EXPECT_EQ(pnet::mimeTypeForExtension("PNG"), "image/png");
    EXPECT_EQ(pnet::mimeTypeForExtension("json"), "application/json");
    EXPECT_FALSE(pnet::mimeTypeForExtension("zzz"));
}

} // namespace
