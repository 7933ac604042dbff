/*
 * Checks the stateless text, number and dictionary helpers as well as the facts read from the app
 * and the device. The helpers are mostly driven by tables of input and expected result. The
 * fixture gives a test fresh defaults and a settings file before it runs, and the device test then
 * rewrites that file to change what the getters report. Failed reads have their own results, such
 * as INT64_MAX for an integer or an empty string for a text, and these are pinned beside the
 * ordinary ones.
 */
#include "AnalyticsTestSupport.h"

#include "analytics/AnProtocolData.h"
#include "analytics/AnUtil.h"
#include "analytics/AnUtils.h"
#include "analytics/TallyApp.h"

namespace {

using AnUtilTest = antest::AnalyticsTest;

TEST_F(AnUtilTest, CutsTextsWithoutSplittingCharacters) {
    struct Case {
        std::string text;
        int32_t limit;
        std::string expected;
    };
    const std::string twoWide = "\xe4\xb8\xad\xe6\x96\x87"; // two 3-byte characters
    // The limit counts UTF-8 bytes, not characters. With a limit of 4 the first character ends at
    // byte 3 and the second would end at byte 6, so three bytes remain.
    const Case cases[] = {
        { twoWide, 4, "\xe4\xb8\xad" },
        { twoWide, 2, twoWide }, // not even one fits: unchanged
        { "", 4, "" },
        { std::string(300, 'a'), 256, std::string(256, 'a') },
        { "a\xF0\x9D\x84\x9E", 4, "a" }, // a four-byte character is never split
        { "abc", 3, "abc" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnUtil::getString(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
    EXPECT_EQ(AnUtils::subString(std::nullopt, AnUtils::Encoding::Utf8, 4), std::nullopt);
    // Unlike getString, which hands an empty text back, subString answers an empty text with no
    // value.
    EXPECT_EQ(AnUtils::subString(std::string(), AnUtils::Encoding::Utf8, 4), std::nullopt);
    EXPECT_EQ(AnUtils::subString(std::string("abcd"), AnUtils::Encoding::Utf8, 4), "abcd");
    // The limit counts bytes in the named encoding: at two bytes a letter in UTF-16, 4 leaves room
    // for "ab".
    EXPECT_EQ(AnUtils::subString(std::string("abcde"), AnUtils::Encoding::Utf16, 4), "ab");
}

TEST_F(AnUtilTest, TextsThatAreNotUtf8AreRepaired) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string text;
        std::string expected;
    };
    // A sequence cut short becomes one replacement character, since its bytes were a valid
    // beginning. ED A0 and C0 can begin no valid character, so there the bytes are replaced one by
    // one. The literals are split after \xff and the like because a hex escape would otherwise
    // swallow a following "b" as another digit.
    const Case cases[] = {
        { "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87" }, // whole: unchanged
        { "a\xe4\xb8", "a" + fffd },                                // cut at the end
        { "a\xff"
          "b",
          "a" + fffd + "b" }, // a stray byte
        { "\xed\xa0\x80"
          "x",
          fffd + fffd + fffd + "x" },                             // a surrogate half
        { "\xc0\xaf\xe4\xb8\xad", fffd + fffd + "\xe4\xb8\xad" }, // an overlong form
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnUtil::utf8Text(c.text), c.expected) << c.text;
    }
}

TEST_F(AnUtilTest, SmallHelpers) {
    EXPECT_TRUE(AnUtil::isEmptyString(std::string("  \n")));
    EXPECT_TRUE(AnUtil::isEmptyString(std::nullopt));
    EXPECT_FALSE(AnUtil::isEmptyString(std::string(" x ")));
    EXPECT_EQ(AnUtil::bytesToHexString(nullptr, 0), "");
    const uint8_t bytes[] = { 0x0A, 0xFF };
    EXPECT_EQ(AnUtil::bytesToHexString(bytes, 2), "0aff");
    // The letter case is part of the result: MD5 comes in capitals, SHA-1 and bytesToHexString in
    // small letters.
    EXPECT_EQ(AnUtil::md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(AnUtil::sha1WithString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Decoding moves each character back by one code: b, c, d become a, b, c.
    EXPECT_EQ(AnUtil::anStringDecode("bcd"), "abc");
    EXPECT_EQ(AnUtil::anStringDecode(""), "");
    EXPECT_EQ(AnUtils::getRand(5, 5), 5);
    EXPECT_EQ(AnUtil::sessionId().size(), 32u);
    EXPECT_NE(AnUtil::sessionId(), AnUtil::sessionId());

    struct Zone {
        int offset;
        int32_t hours;
    };
    // Offsets are in seconds and the fraction is dropped towards zero: 20700 is 5.75 hours and
    // gives 5, and -12600 is -3.5 and gives -3, where rounding down would give -4.
    for (const Zone z : { Zone { 28800, 8 }, Zone { 19800, 5 }, Zone { 20700, 5 }, Zone { -12600, -3 } }) {
        EXPECT_EQ(AnProtocolData::hoursFromOffset(z.offset), z.hours) << z.offset;
    }
}

TEST_F(AnUtilTest, DictionaryReadersAndQueryStrings) {
    AnJsonValue::Object object;
    object["bad"] = AnJsonValue("12a");
    object["spaced"] = AnJsonValue(" 12 ");
    object["five"] = AnJsonValue(int64_t { 5 });
    object["null"] = AnJsonValue();
    object["inner"] = AnJsonValue(AnJsonValue::Object { { "x", AnJsonValue("y") } });
    const AnJsonValue dictionary(object);
    // INT64_MAX stands for "no integer here". Trailing letters spoil the number, while the spaces
    // around 12 in the next check do not.
    EXPECT_EQ(AnUtils::getIntergerFromDictionary(dictionary, "bad"), INT64_MAX);
    EXPECT_EQ(AnUtils::getIntergerFromDictionary(dictionary, "spaced"), 12);
    EXPECT_EQ(AnUtils::getIntergerFromDictionary(AnJsonValue("no"), "five"), INT64_MAX);
    EXPECT_EQ(AnUtils::getStringFromDictionary(dictionary, "missing"), "");
    EXPECT_EQ(AnUtils::getStringFromDictionary(dictionary, "five"), "5");
    EXPECT_EQ(AnUtils::getStringFromDictionary(dictionary, "null"), "");
    EXPECT_EQ(AnUtils::getDictionaryFromDictionary(dictionary, "inner").size(), 1u);
    EXPECT_TRUE(AnUtils::getDictionaryFromDictionary(dictionary, "five").empty());

    EXPECT_EQ(AnUtils::urlEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
    // Pairs that do not parse are dropped without failing the rest: "bad" has no equals sign,
    // "c=1=2" has two, and %FF does not decode to UTF-8. For the repeated key "a" the later value
    // wins.
    auto pairs = AnUtils::dictionaryWithQueryString("a=1&b=x%20y&bad&c=1=2&d=%FF&a=2");
    EXPECT_EQ(pairs, (std::map<std::string, std::string> { { "a", "2" }, { "b", "x y" } }));
    EXPECT_EQ(AnUtils::queryStringWithDictionary({ { "k", "v w" }, { "n", "1" } }), "k=v%20w&n=1");
    EXPECT_TRUE(AnUtils::isPureInt(" 12 "));
    EXPECT_FALSE(AnUtils::isPureInt("12a"));
    EXPECT_TRUE(AnUtils::isPureFloat("1.5"));
    EXPECT_EQ(AnUtils::base64Encode("foo"), "Zm9v");
}

TEST_F(AnUtilTest, AppVersionPrefersTheOneSetThroughTheFacade) {
    const std::string bundleVersion = AnProtocolData::appBundleVersionString();
    EXPECT_EQ(AnUtil::appVersionString(), bundleVersion);
    // A version of nothing but blanks counts as not set, so the bundle's still shows.
    Tally::setAppVersion("  ");
    EXPECT_EQ(AnUtil::appVersionString(), bundleVersion);
    Tally::setAppVersion("2.1.0");
    EXPECT_EQ(AnUtil::appVersionString(), "2.1.0");
}

TEST_F(AnUtilTest, NetworkAccessKind) {
    EXPECT_EQ(AnProtocolData::accessStringFor("x86_64", {}), "WiFi"); // a desktop counts as Wi-Fi
    EXPECT_EQ(AnProtocolData::accessStringFor("iPhone7,2", { "pdp_ip0" }), "CellNetwork");
    // Wi-Fi wins when both interfaces are up, even though the cellular one is listed first.
    EXPECT_EQ(AnProtocolData::accessStringFor("iPhone7,2", { "pdp_ip0", "en0" }), "WiFi");
    EXPECT_EQ(AnProtocolData::accessStringFor("iPhone7,2", {}), "");
}

// The device the analytics describe is the one in the phone's settings, as for the rest
// of the program.
TEST_F(AnUtilTest, DeviceFactsComeFromThePhonesSettings) {
    // The members are given without outer braces, which deviceSettings adds.
    antest::deviceSettings(R"("model": "iPad5,3", "systemVersion": "8.4", "idiom": "pad",
        "orientation": "landscapeLeft", "interfaces": ["pdp_ip0"],
        "identifierForVendor": "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0",
        "carrier": {"carrierName": "中国移动", "mobileNetworkCode": "00"})");
    EXPECT_EQ(AnUtil::deviceModelString(), "iPad5,3");
    EXPECT_EQ(AnUtil::osVersionString(), "8.4");
    EXPECT_TRUE(AnUtil::isPad());
    EXPECT_EQ(AnProtocolData::orientationString(), "1");
    EXPECT_EQ(AnUtil::accessString(), "CellNetwork");
    EXPECT_EQ(AnUtil::idfv(), "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
    EXPECT_EQ(AnUtil::carrierString(), "中国移动");

    // This replaces the whole file, so the idiom, carrier and system version set above are gone
    // and their defaults must show. Nothing is reset in between: the getters have to notice the
    // new settings themselves.
    antest::deviceSettings(R"("orientation": "portraitUpsideDown", "identifierForVendor": null)");
    EXPECT_FALSE(AnUtil::isPad());
    EXPECT_EQ(AnProtocolData::orientationString(), "0");
    EXPECT_EQ(AnUtil::idfv(), "") << "a device that gives no vendor identifier";
    EXPECT_EQ(AnUtil::carrierString(), "") << "no SIM";
    EXPECT_EQ(AnUtil::osVersionString(), dev::kNewestSystemVersion);
}

} // namespace
