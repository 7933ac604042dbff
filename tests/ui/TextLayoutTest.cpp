/*
 * Checks font lookup and metrics first, then text measurement and line layout built on them. Most
 * expectations are relations, such as wider, taller or no more lines than before, so they do not
 * depend on the exact numbers of the installed faces. The tests go through three entry points that
 * must agree with each other: sizeOfText for unwrapped text, boundingRect for text in a limited
 * box, and layoutText for the individual lines. Expected widths and heights are mostly taken from
 * sizeOfText and then compared with what the other two return.
 */
#include "platform/ui/TextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace ui;

namespace {

// Sets the font only; the other attributes keep their defaults, so differences between layouts
// come from the font.
TextAttributes withFont(const Font& font) {
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

// The flags are, in order: stack lines from a line-fragment origin, add the font's leading, and
// end the last visible line with an ellipsis.
const TextMeasureOptions kMultiLine { true, false, false };

// Mixes Chinese, full-width punctuation and spaced English, so that breaks between ideographs and
// breaks at spaces both occur in one text.
const std::string kMixed =
    "流量沐栖 wallet 是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换（M）"
    "等功能 and some longer English words like recharge, exchange and statements.";

// The zero height and the zero line limit both mean unlimited, so the count depends on the width
// alone.
size_t lineCount(const std::string& text, const Font& font, double width) {
    return layoutText(AttributedString(text, withFont(font)), { width, 0 }, 0, LineBreakMode::WordWrap,
                      TextAlignment::Left)
        .lines.size();
}

} // namespace

// A known family keeps the weight named in its suffix. An unknown one becomes the system font at
// Regular weight, even when the name ends in "-Bold", but the requested point size survives the
// fallback.
TEST(FontTest, NamesMapToFacesWithTheirWeight) {
    struct Case {
        const char* name;
        bool system;
        Font::Weight weight;
    } cases[] = {
        { "Helvetica", false, Font::Weight::Regular },
        { "Helvetica-Bold", false, Font::Weight::Bold },
        { "HelveticaNeue-Light", false, Font::Weight::Light },
        { "HelveticaNeue-Medium", false, Font::Weight::Medium },
        { "Arial-BoldMT", false, Font::Weight::Bold },
        { "NoSuchFace-Bold", true, Font::Weight::Regular },
        { "", true, Font::Weight::Regular },
    };
    for (const auto& c : cases) {
        Font font = Font::named(c.name, 15);
        EXPECT_EQ(font.isSystem(), c.system) << c.name;
        EXPECT_EQ(font.weight, c.weight) << c.name;
        EXPECT_EQ(font.pointSize, 15) << c.name;
    }
}

TEST(FontTest, MetricsAreSaneAndScaleWithSize) {
    for (const Font& font : { Font::systemFont(17), Font::boldSystemFont(14), Font::named("Helvetica", 16),
                              Font::named("HelveticaNeue-Light", 18) }) {
        EXPECT_GT(font.ascender(), font.pointSize * 0.6) << font.description();
        EXPECT_LT(font.descender(), 0) << font.description();
        EXPECT_GE(font.leading(), 0) << font.description();
        // The descender is negative, so subtracting it adds its depth: an ascender of 16, a
        // descender of -4 and no leading would give 20.
        EXPECT_NEAR(font.lineHeight(), font.ascender() - font.descender() + font.leading(), 1e-9);
        EXPECT_GT(font.capHeight(), font.pointSize * 0.5) << font.description();
        EXPECT_LT(font.capHeight(), font.ascender()) << font.description();
    }
    EXPECT_NEAR(Font::systemFont(34).lineHeight(), 2 * Font::systemFont(17).lineHeight(), 0.05);
    // Sizes that make no sense fall back instead of breaking measurement.
    EXPECT_GT(Font::systemFont(0).lineHeight(), 0);
    // NaN compares false with everything, so a plain "size <= 0" test would let it through; it
    // needs its own handling.
    EXPECT_GT(Font::systemFont(NAN).lineHeight(), 0);
}

TEST(TextLayoutTest, MeasurementIsStableAndBoldIsWider) {
    Font font = Font::systemFont(17);
    Size first = sizeOfText("Recharge 100M 充值", font);
    // The comparison is exact, so a result that drifts between calls, for instance through state
    // kept from an earlier one, fails here.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sizeOfText("Recharge 100M 充值", font), first);
    }
    EXPECT_GT(sizeOfText("Recharge", Font::boldSystemFont(17)).width, sizeOfText("Recharge", font).width);
    // The system font and Helvetica must measure alike at the same size, so switching between the
    // two does not move a layout.
    EXPECT_EQ(sizeOfText("Recharge", Font::named("Helvetica", 17)), sizeOfText("Recharge", font));
}

TEST(TextLayoutTest, LongerTextNeverMeasuresNarrowerOnOneLine) {
    Font font = Font::systemFont(15);
    double previous = 0;
    // Counting in UTF-16 units and converting to a byte offset keeps substr from cutting a
    // character: n = 2 gives byte 6, because the first two characters take three UTF-8 bytes each.
    // No character in this text needs a surrogate pair, so each n falls on a boundary.
    size_t units = utf16Length(kMixed);
    for (size_t n = 1; n <= units; ++n) {
        std::string prefix = kMixed.substr(0, byteOffsetForUtf16Offset(kMixed, n));
        double width = sizeOfText(prefix, font).width;
        // The small slack absorbs floating-point error from adding up advances.
        EXPECT_GE(width, previous - 1e-9) << "prefix of " << n << " units";
        previous = width;
    }
}

TEST(TextLayoutTest, MoreWidthNeverGivesMoreLines) {
    for (const Font& font : { Font::systemFont(14), Font::named("Helvetica-Bold", 17) }) {
        // Starting from the largest size_t lets the first width pass whatever its line count.
        size_t previous = SIZE_MAX;
        // The step of 3 is narrower than a character at these sizes, so the widths just before and
        // after many of the possible breaks are tried.
        for (double width = 20; width <= 700; width += 3) {
            size_t lines = lineCount(kMixed, font, width);
            EXPECT_LE(lines, previous) << "width " << width;
            previous = lines;
        }
        EXPECT_EQ(lineCount(kMixed, font, 5000), 1u);
    }
}

TEST(TextLayoutTest, ChineseMeasuresWithARealCjkFace) {
    for (double size : { 12.0, 17.0, 30.0 }) {
        Font font = Font::systemFont(size);
        Size one = sizeOfText("流", font);
        // An ideograph fills a square of about the point size; at 17 points the accepted width
        // runs from 15.3 to 18.7.
        EXPECT_NEAR(one.width, size, size * 0.1) << size;
        // Ideographs share one advance, so four of them must be four times as wide as one, with no
        // kerning between them.
        EXPECT_NEAR(sizeOfText("流量沐栖", font).width, 4 * one.width, 0.01) << size;
        // Missing glyphs would be drawn as boxes in the Latin face's line height; the CJK
        // face has taller lines.
        EXPECT_GT(one.height, sizeOfText("H", font).height) << size;
    }
}

TEST(TextLayoutTest, WordWrapKeepsWordsAndCharWrapFillsLines) {
    Font font = Font::systemFont(17);
    std::string text = "recharge gift exchange statement";
    // The width is measured to admit the first letter of "exchange" but not the whole word. That
    // makes the two modes differ: word wrap moves the word down, character wrap leaves its
    // beginning on the first line.
    double width = sizeOfText("recharge gift e", font).width + 1;
    auto words = layoutText(AttributedString(text, withFont(font)), { width, 0 }, 0, LineBreakMode::WordWrap,
                            TextAlignment::Left);
    ASSERT_EQ(words.lines.size(), 3u);
    // The space at a break stays at the end of its line, so joining the line texts gives back the
    // original string.
    EXPECT_EQ(words.lines[0].text, "recharge gift ");
    EXPECT_EQ(words.lines[1].text, "exchange ");
    EXPECT_EQ(words.lines[2].text, "statement");

    auto chars = layoutText(AttributedString(text, withFont(font)), { width, 0 }, 0, LineBreakMode::CharWrap,
                            TextAlignment::Left);
    ASSERT_GE(chars.lines.size(), 2u);
    // "recharge gift " is 8 + 1 + 4 + 1 = 14 bytes, so anything beyond that belongs to the next
    // word.
    EXPECT_EQ(chars.lines[0].text.substr(0, 14), "recharge gift ");
    EXPECT_GT(chars.lines[0].text.size(), 14u); // the line is filled with part of the next word

    // A word longer than the width breaks between characters instead of overflowing.
    auto longWord = layoutText(AttributedString(std::string(60, 'w'), withFont(font)), { 100, 0 }, 0,
                               LineBreakMode::WordWrap, TextAlignment::Left);
    EXPECT_GT(longWord.lines.size(), 1u);
    for (const auto& line : longWord.lines) {
        EXPECT_LE(line.rect.width(), 100.0);
    }
    // Lines sit one below the other with their baselines inside them.
    for (size_t i = 1; i < words.lines.size(); ++i) {
        // y grows downwards and lines leave no gap: a line starts exactly where the one before it
        // ends.
        EXPECT_NEAR(words.lines[i].rect.y(), words.lines[i - 1].rect.maxY(), 1e-9);
        EXPECT_GT(words.lines[i].baseline, words.lines[i].rect.y());
        EXPECT_LT(words.lines[i].baseline, words.lines[i].rect.maxY());
    }
}

TEST(TextLayoutTest, TruncationModes) {
    Font font = Font::systemFont(17);
    const std::string text = "The quick brown fox jumps over the lazy dog and keeps on running far away";
    AttributedString attributed(text, withFont(font));
    // The UTF-8 bytes of U+2026, one character but three bytes long.
    const std::string ellipsis = "\xE2\x80\xA6";
    auto endsWith = [](const std::string& s, const std::string& tail) {
        // The length test must come first, because the unsigned subtraction would wrap around for
        // a string shorter than the tail.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };

    auto tail = layoutText(attributed, { 120, 0 }, 2, LineBreakMode::TruncateTail, TextAlignment::Left);
    ASSERT_EQ(tail.lines.size(), 2u);
    // Only the last permitted line is shortened; the lines before it wrap as usual and are not
    // marked.
    EXPECT_FALSE(tail.lines[0].truncated);
    EXPECT_TRUE(tail.lines[1].truncated);
    EXPECT_TRUE(endsWith(tail.lines[1].text, ellipsis)) << tail.lines[1].text;
    EXPECT_LE(tail.size.width, 120.0);

    auto head = layoutText(attributed, { 120, 0 }, 1, LineBreakMode::TruncateHead, TextAlignment::Left);
    ASSERT_EQ(head.lines.size(), 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(head.lines[0].text.rfind(ellipsis, 0), 0u) << head.lines[0].text;
    EXPECT_TRUE(endsWith(head.lines[0].text, "away"));

    auto middle = layoutText(attributed, { 120, 0 }, 1, LineBreakMode::TruncateMiddle, TextAlignment::Left);
    ASSERT_EQ(middle.lines.size(), 1u);
    EXPECT_EQ(middle.lines[0].text.rfind("The", 0), 0u);
    EXPECT_TRUE(endsWith(middle.lines[0].text, "away"));
    EXPECT_NE(middle.lines[0].text.find(ellipsis), std::string::npos);

    auto clip = layoutText(attributed, { 120, 0 }, 1, LineBreakMode::Clip, TextAlignment::Left);
    ASSERT_EQ(clip.lines.size(), 1u);
    // Clipping keeps the full text in the line and cuts only the reported size to the box, so
    // truncated is the sign that not everything is visible.
    EXPECT_EQ(clip.lines[0].text, text);
    EXPECT_TRUE(clip.lines[0].truncated);
    EXPECT_EQ(clip.size.width, 120.0);

    // Text that fits is left alone.
    auto fits = layoutText(AttributedString("fox", withFont(font)), { 120, 0 }, 1, LineBreakMode::TruncateTail,
                           TextAlignment::Left);
    ASSERT_EQ(fits.lines.size(), 1u);
    EXPECT_EQ(fits.lines[0].text, "fox");
    EXPECT_FALSE(fits.lines[0].truncated);

    // A last kept line that ends its paragraph still shows that text follows.
    auto paragraphs = layoutText(AttributedString("one\ntwo\nthree", withFont(font)), { 200, 0 }, 2,
                                 LineBreakMode::TruncateTail, TextAlignment::Left);
    ASSERT_EQ(paragraphs.lines.size(), 2u);
    // "two" would fit in 200 points, so the ellipsis comes from the dropped "three" and not from
    // the width. The newline is not part of the line's text.
    EXPECT_EQ(paragraphs.lines[1].text, "two" + ellipsis);
}

TEST(TextLayoutTest, AlignmentPlacesLinesInTheBox) {
    Font font = Font::systemFont(17);
    AttributedString text("fox", withFont(font));
    double width = sizeOfText("fox", font).width;
    struct Case {
        TextAlignment alignment;
        double x;
    } cases[] = {
        { TextAlignment::Left, 0 },
        { TextAlignment::Natural, 0 },
        { TextAlignment::Center, (200 - width) / 2 },
        { TextAlignment::Right, 200 - width },
    };
    for (const auto& c : cases) {
        auto laid = layoutText(text, { 200, 0 }, 0, LineBreakMode::WordWrap, c.alignment);
        ASSERT_EQ(laid.lines.size(), 1u);
        EXPECT_NEAR(laid.lines[0].rect.x(), c.x, 1e-6);
    }
}

TEST(TextLayoutTest, BoundingRectOptions) {
    Font font = Font::systemFont(16);
    std::string text = "流量沐栖是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换等功能。";
    Rect multi = boundingRect(text, font, { 150, 1e9 }, kMultiLine);
    EXPECT_EQ(multi.origin, Point {});
    EXPECT_LE(multi.width(), 150.0);
    // Dividing by the height of one Chinese line recovers the line count, with rounding to absorb
    // float error. About nine 16-point characters fit in 150, so the text needs several lines.
    double lines = std::round(multi.height() / sizeOfText("流", font).height);
    EXPECT_GE(lines, 3);

    // Font leading adds the face's leading to every line.
    Rect leading = boundingRect(text, font, { 150, 1e9 }, { true, true, false });
    EXPECT_NEAR(leading.height() - multi.height(), lines * font.leading(), 0.01);

    // Without line-fragment origin the text is one line whose rectangle starts above the
    // baseline.
    Rect one = boundingRect("line one\nline two", font, { 150, 1e9 }, {});
    EXPECT_LT(one.y(), 0);
    EXPECT_NEAR(one.height(), sizeOfText("line", font).height, 1e-6);

    // A maximum height keeps the lines that fit; truncation ends the last with an
    // ellipsis within the width.
    double lineHeight = sizeOfText("流", font).height;
    // Room for two lines and one point more: with a line height of 20 the limit is 41, and the
    // result must be 40, because a line that does not fit whole is left out.
    Rect limited = boundingRect(text, font, { 150, lineHeight * 2 + 1 }, { true, false, true });
    EXPECT_NEAR(limited.height(), 2 * lineHeight, 0.01);
    EXPECT_LE(limited.width(), 150.0);
    Rect clipped = boundingRect(text, font, { 150, lineHeight * 2 + 1 }, kMultiLine);
    EXPECT_NEAR(clipped.height(), 2 * lineHeight, 0.01);

    // Unbounded sizes as callers pass them.
    EXPECT_EQ(boundingRect("abc", font, { 1e30, 1e30 }, kMultiLine).size, sizeOfText("abc", font));
    // A height of 0 counts as no limit, not as a box without room, and an infinite width must not
    // reach the result.
    EXPECT_EQ(boundingRect("abc", font, { INFINITY, 0 }, kMultiLine).size, sizeOfText("abc", font));
}

TEST(TextLayoutTest, AttributedRunsChangeTheMeasure) {
    Font small = Font::systemFont(12);
    AttributedString text("Total 128M", withFont(small));
    Size plain = layoutText(text, { 0, 0 }, 0, LineBreakMode::WordWrap, TextAlignment::Left).size;

    AttributedString big = text;
    // The range is a start and a length: "Total " takes 6 characters, so { 6, 4 } covers "128M".
    big.addAttributes(withFont(Font::boldSystemFont(24)), { 6, 4 });
    Size mixed = layoutText(big, { 0, 0 }, 0, LineBreakMode::WordWrap, TextAlignment::Left).size;
    EXPECT_GT(mixed.width, plain.width);
    EXPECT_GT(mixed.height, plain.height);

    AttributedString kerned = text;
    TextAttributes kern;
    kern.kern = 2.0;
    kerned.addAttributes(kern, { 0, 10 });
    Size spaced = layoutText(kerned, { 0, 0 }, 0, LineBreakMode::WordWrap, TextAlignment::Left).size;
    // Letter spacing goes between the ten characters.
    EXPECT_NEAR(spaced.width, plain.width + 18, 0.5);
}

TEST(TextLayoutTest, EmptyOddAndVeryLongText) {
    Font font = Font::systemFont(17);
    EXPECT_EQ(sizeOfText("", font), Size {});
    EXPECT_EQ(boundingRect("", font, { 100, 100 }, kMultiLine), Rect {});
    EXPECT_TRUE(
        layoutText(AttributedString(), { 100, 0 }, 0, LineBreakMode::WordWrap, TextAlignment::Left).lines.empty());

    // Malformed UTF-8 and NULs measure like replacement characters, never crash.
    EXPECT_GT(sizeOfText(std::string("ab\xFF\xFE", 4), font).width, 0);
    // The explicit length is needed because the plain constructor would stop at the NUL. The
    // result must be wider than "ab", so the NUL takes up space and does not end the text.
    EXPECT_GT(sizeOfText(std::string("a\0b", 3), font).width, sizeOfText("ab", font).width);

    std::string longText;
    for (int i = 0; i < 4000; ++i) {
        longText += "流量 data ";
    }
    Size wide = sizeOfText(longText, font);
    // The two ideographs alone add about 34 points a round, so 4000 rounds come to some 136000.
    EXPECT_GT(wide.width, 100000);
    EXPECT_LT(wide.height, 40);
    Rect tall = boundingRect(longText, font, { 300, 1e9 }, kMultiLine);
    EXPECT_LE(tall.width(), 300.0);
    // Text over 100000 points long needs more than 333 lines of 300, so 100 leaves a wide margin.
    EXPECT_GT(tall.height(), 100 * font.lineHeight());
    auto limited = layoutText(AttributedString(longText, withFont(font)), { 300, 0 }, 3, LineBreakMode::TruncateTail,
                              TextAlignment::Left);
    EXPECT_EQ(limited.lines.size(), 3u);
}
