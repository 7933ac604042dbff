/*
 * Checks that Base64Util turns UTF-8 text into Base64 and back, and gives nothing for input it
 * cannot convert.
 */
#include "core/Base64Util.h"
#include "tests/support/TestSupport.h"

TEST(Base64UtilTest, EncodesAndDecodesUtf8Text) {
    EXPECT_EQ(Base64Util::encodeBase64("abc"), "YWJj");
    EXPECT_EQ(Base64Util::encodeBase64("中文"), "5Lit5paH");
    EXPECT_EQ(Base64Util::decodeBase64("5Lit5paH"), "中文");
    EXPECT_EQ(Base64Util::decodeBase64("YW\nJj"), "abc");
}

TEST(Base64UtilTest, GivesNothingForEmptyTextBadBase64OrBytesThatAreNotUtf8) {
    EXPECT_FALSE(Base64Util::encodeBase64(""));
    EXPECT_FALSE(Base64Util::decodeBase64(""));
    // Padding is required here, as with the codec's standard alphabet.
    EXPECT_FALSE(Base64Util::decodeBase64("YQ"));
    EXPECT_FALSE(Base64Util::decodeBase64("/w==")) << "0xFF alone is no UTF-8";
}
