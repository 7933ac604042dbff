#include "core/MobileNumber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MobileNumberTest, ClassifiesByTheCarriersPrefixes) {
    struct Case {
        const char* number;
        int type; // -1 none, 0 China Mobile, 1 China Unicom, 2 China Telecom
    } cases[] = {
        { "13800138000", 0 },
        { "13412345678", 0 }, // 134 then 0-8
        { "13491234567", 0 }, // 1349 is no carrier's, but a mainland number counts as China Mobile
        { "17051234567", 0 }, // 170 5
        { "15012345678", 0 },
        { "13012345678", 1 },
        { "17512345678", 1 },
        { "17091234567", 1 }, // 170 9
        { "18612345678", 1 },
        { "18912345678", 2 },
        { "17001234567", 2 }, // 1700 is Telecom's and tested before Unicom
        { "13312345678", 2 },
        { "17712345678", 2 },
        { "17912345678", 0 },  // mainland, but in no carrier's list
        { "17412345678", -1 }, // 174 is not a mainland mobile prefix
        { "19912345678", -1 },
        { "1380013800", -1 }, // ten digits
        { "138001380001", -1 },
        { "12812345678", -1 },
        { "23800138000", -1 },
        { " 13800138000", -1 },
        { "13800138000\n", -1 },
        { "1380013800a", -1 },
        { "", -1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mobileNumberType(c.number), c.type) << c.number;
        EXPECT_EQ(validMobileNumer(c.number), c.type >= 0) << c.number;
    }
}

TEST(MobileNumberTest, DigitsOtherThanAsciiAreNoNumber) {
    EXPECT_EQ(mobileNumberType("138００１３８０００"), -1);
}

TEST(MobileNumberTest, MatchingByPatternIsWholeTextAndSafeWithBadPatterns) {
    EXPECT_TRUE(isMatchedByRegex("abc", "[a-c]+"));
    EXPECT_FALSE(isMatchedByRegex("abcd", "[a-c]+"));
    EXPECT_FALSE(isMatchedByRegex("abc", "[a-c"));
    EXPECT_FALSE(isMatchedByRegex(std::string(100000, '1'), R"((1+)+2)")) << "ends, with no match";
}

} // namespace
