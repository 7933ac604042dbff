#include "screens/home/TextCut.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCutTest, CutsBetweenCharacters) {
    struct Case {
        const char* text;
        size_t count;
        const char* cut;
    };
    const Case cases[] = {
        { "2016-05-03 10:21:09", 10, "2016-05-03" },
        { "2016年05月03日", 6, "2016年0" },
        { "2016-5", 10, "2016-5" },
        { "", 10, "" },
        { "a😀b", 2, "a😀" },
        // A lead byte without its continuation bytes is one character and keeps no others.
        { "\345ab", 2, "\345a" },
        { "ab\345\271", 3, "ab\345" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kqtext::firstCharacters(c.text, c.count), c.cut) << c.text << " / " << c.count;
    }
}

} // namespace
