/*
 * Checks how attributed text is addressed in UTF-16 units over a UTF-8 string, and how attribute
 * changes split, merge and rejoin its runs. The first test covers the free conversion functions.
 * The later ones edit a string and then read back its runs, whose ranges hold a start and a length
 * in those same units, so a wrong unit count shows up there as a wrong range.
 */
#include "platform/ui/AttributedString.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Only the font is set, so the colour stays at its default. That lets the tests tell a merge,
// which keeps the other attributes, from a replacement, which drops them.
TextAttributes withFont(double size) {
    TextAttributes attributes;
    attributes.font = Font::systemFont(size);
    return attributes;
}

TextAttributes withColor(const Color& color) {
    TextAttributes attributes;
    attributes.foregroundColor = color;
    return attributes;
}

} // namespace

TEST(AttributedStringTest, Utf16Offsets) {
    struct Case {
        std::string text;
        size_t units;
    } cases[] = {
        { "", 0 },
        { "abc", 3 },
        { "流量", 2 },              // one unit per Chinese character
        { "a\xF0\x9F\x98\x80", 3 }, // an emoji outside the basic plane is a surrogate pair
        { "a\xFF"
          "b",
          3 },             // a malformed byte counts as one unit
        { "\xE6\xB5", 2 }, // a cut-off character: two malformed bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
    }
    std::string text = "a流\xF0\x9F\x98\x80z"; // bytes: 1 + 3 + 4 + 1; units: 1 + 1 + 2 + 1
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 0), 0u);
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 1), 1u);
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 2), 4u);
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 3), 4u); // inside the pair: rounds down
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 4), 8u);
    // Offsets past the end clamp to the end, here in bytes and below in units.
    EXPECT_EQ(byteOffsetForUtf16Offset(text, 99), text.size());
    EXPECT_EQ(utf16OffsetForByteOffset(text, 4), 2u);
    // Byte 6 is two bytes into the emoji that begins at byte 4, so the answer is the unit where
    // the emoji starts.
    EXPECT_EQ(utf16OffsetForByteOffset(text, 6), 2u); // inside the emoji
    EXPECT_EQ(utf16OffsetForByteOffset(text, 8), 4u);
    EXPECT_EQ(utf16OffsetForByteOffset(text, 99), 5u);
}

TEST(AttributedStringTest, RangesReplaceMergeAndCoalesce) {
    AttributedString text("余额128M流量", withFont(14)); // 8 units
    ASSERT_EQ(text.length(), 8u);
    ASSERT_EQ(text.runs().size(), 1u);

    // The range lies inside the single run and cuts it in three: units 0-1, 2-5 and 6-7.
    text.addAttributes(withColor(Color::redColor()), { 2, 4 });
    auto runs = text.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].range, (AttributedString::Range { 2, 4 }));
    EXPECT_EQ(runs[1].attributes.font, Font::systemFont(14)); // merged, font kept
    EXPECT_EQ(runs[1].attributes.foregroundColor, Color::redColor());
    EXPECT_EQ(text.substring(runs[1].range), "128M");

    // Replacing with the surrounding attributes joins the runs again.
    text.setAttributes(withFont(14), { 2, 4 });
    // withFont carries no colour, so the red is gone and the three neighbours are equal again.
    EXPECT_EQ(text.runs().size(), 1u);

    // Ranges past the end are clipped; empty ranges change nothing.
    text.setAttributes(withFont(20), { 6, 100 });
    runs = text.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Only units 6 and 7 exist past the start, so a length of 100 shrinks to 2.
    EXPECT_EQ(runs[1].range, (AttributedString::Range { 6, 2 }));
    EXPECT_EQ(text.substring(runs[1].range), "流量");
    text.setAttributes(withFont(30), { 100, 5 });
    text.addAttributes(withFont(30), { 3, 0 });
    EXPECT_EQ(text.runs().size(), 2u);
    EXPECT_EQ(text.attributesAt(7).font, Font::systemFont(20));
    // Index 8 is one past the last unit and reads as default attributes, not as those of the last
    // run.
    EXPECT_EQ(text.attributesAt(8), TextAttributes {});
}

TEST(AttributedStringTest, AppendKeepsBothAttributeRuns) {
    AttributedString text("流量", withFont(14));
    text.append(AttributedString("\xF0\x9F\x98\x80!", withFont(20)));
    EXPECT_EQ(text.string(), "流量\xF0\x9F\x98\x80!");
    EXPECT_EQ(text.length(), 5u);
    auto runs = text.runs();
    ASSERT_EQ(runs.size(), 2u);
    // The appended run starts after the two Chinese characters and covers the emoji's two units
    // and the exclamation mark.
    EXPECT_EQ(runs[1].range, (AttributedString::Range { 2, 3 }));
    EXPECT_EQ(text.substring({ 2, 2 }), "\xF0\x9F\x98\x80");

    AttributedString empty;
    empty.append(text);
    EXPECT_EQ(empty, text);
}
