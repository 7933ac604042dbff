#include "platform/foundation/Regex.h"

#include "tests/support/TestSupport.h"

#include <string>

namespace {

TEST(RegexTest, WholeMatchNeedsTheEntireTextWhileSearchFindsAnyPart) {
    auto regex = fnd::Regex::compile(R"(1[38]\d{2})");
    ASSERT_TRUE(regex);
    struct Case {
        const char* text;
        bool whole;
        bool found;
    } cases[] = {
        { "1380", true, true },   { "13800", false, true },  // one digit too many for a whole match
        { "x1380", false, true }, { "1380\n", false, true }, // a trailing line end is not the end of the text
        { "1280", false, false }, { "", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(regex->matchesWhole(c.text), c.whole) << c.text;
        EXPECT_EQ(regex->search(c.text), c.found) << c.text;
    }
}

TEST(RegexTest, ABadPatternIsAnErrorNotAThrow) {
    auto regex = fnd::Regex::compile("^1(3[0-9]");
    EXPECT_ERROR(regex.error(), fnd::kRegexErrorDomain, int(fnd::RegexError::BadPattern));
}

TEST(RegexTest, RunawayBacktrackingOnLongOutsideTextEndsAsNoMatch) {
    auto regex = fnd::Regex::compile(R"((a+)+$)");
    ASSERT_TRUE(regex);
    // Without a bound this takes longer than the age of the universe.
    std::string hostile(5000, 'a');
    hostile += '!';
    EXPECT_FALSE(regex->matchesWhole(hostile));
    EXPECT_FALSE(regex->search(hostile));
    EXPECT_TRUE(regex->matchesWhole(std::string(5000, 'a')));
}

TEST(RegexTest, TextThatIsNotUtf8MatchesNothing) {
    auto regex = fnd::Regex::compile(".*");
    ASSERT_TRUE(regex);
    EXPECT_TRUE(regex->matchesWhole("流量"));
    EXPECT_FALSE(regex->matchesWhole("\xff\xfe"));
}

} // namespace
