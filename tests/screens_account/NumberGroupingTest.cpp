#include "screens/account/NumberGrouping.h"

#include <gtest/gtest.h>

namespace {

using numbergrouping::regroup;

// Types "138001380001" one character at a time at the caret, as the field does, and
// checks the text and caret after each one.
TEST(NumberGroupingTest, TypingDigitByDigitGroupsThreeFourFourWithTheCaretAfterTheLastDigit) {
    struct Step {
        const char* text;
        size_t caret;
    };
    // After n = 1 .. 12 digits.
    const Step expected[] = {
        { "1", 1 },
        { "13", 2 },
        { "138 ", 3 },
        { "138 0", 5 },
        { "138 00", 6 },
        { "138 001", 7 },
        { "138 0013 ", 8 },
        { "138 0013 8", 10 },
        { "138 0013 80", 11 },
        { "138 0013 800", 12 },
        { "138 0013 8000", 13 },
        { "138 0013 8000", 13 }, // a fourteenth character is cut off first
    };
    const std::string digits = "138001380001";
    std::string text;
    size_t caret = 0;
    for (size_t n = 0; n < digits.size(); ++n) {
        std::string previous = text;
        std::string changed = text.substr(0, caret) + digits[n] + text.substr(caret);
        auto next = regroup(changed, caret + 1, previous);
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(next.text, expected[n].text);
        if (!next.text.empty()) {
            ASSERT_TRUE(next.caret);
            EXPECT_EQ(*next.caret, expected[n].caret);
        }
        text = next.text;
        caret = next.caret.value_or(0);
    }
}

TEST(NumberGroupingTest, GroupsByTheCountOfCharactersWithoutBlanks) {
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "12", "12" },
        { "123", "123 " },
        { "123456", "123 456" },
        { "1234567", "123 4567 " },
        { "1234567890", "123 4567 890" },
        { "12345678901", "123 4567 8901" },
        { "123456789012", "" },
        { "1234567890123", "" },
        { "1.3 8", "1.3 8" },                     // a full stop counts like a digit
        { "123 4567 89012345", "123 4567 8901" }, // cut to 13 characters first
        { "1234567890123456", "" },
    };
    for (auto [input, grouped] : cases) {
        EXPECT_EQ(regroup(input, 0, input).text, grouped) << input;
    }
}

TEST(NumberGroupingTest, DeletingBeforeABlankStepsTheCaretOverIt) {
    // "138 0|" minus the 0 leaves "138 " with the caret at 4, which steps back to 3.
    auto next = regroup("138 ", 4, "138 0");
    EXPECT_EQ(next.text, "138 ");
    EXPECT_EQ(next.caret, 3u);
    // A caret beyond the new text places none.
    auto emptied = regroup("123456789012", 12, "12345678901");
    EXPECT_EQ(emptied.text, "");
    EXPECT_FALSE(emptied.caret);
}

TEST(NumberGroupingTest, StoredNumbersOfElevenCharactersShowWithATrailingBlank) {
    EXPECT_EQ(numbergrouping::storedNumberText("13800138000"), "138 0013 8000 ");
    EXPECT_EQ(numbergrouping::storedNumberText("1380013800"), "");
    EXPECT_EQ(numbergrouping::storedNumberText("138 0013 8000"), "");
}

} // namespace
