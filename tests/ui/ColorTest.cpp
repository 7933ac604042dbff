/*
 * Checks colours against their packed RGBA bytes and their hue, saturation and brightness, read
 * back after conversion, then colours made from an image, which have no such components. Hue runs
 * from 0 to 1 for a full turn.
 */
#include "platform/ui/Color.h"

#include "platform/ui/Image.h"

#include <gtest/gtest.h>

using namespace ui;

TEST(ColorTest, HsbConversionsBothWays) {
    struct Case {
        double h, s, b;
        uint32_t rgba;
    } cases[] = {
        { 0, 1, 1, 0xff0000ff },       { 1.0 / 3, 1, 1, 0x00ff00ff }, { 2.0 / 3, 1, 1, 0x0000ffff },
        { 1.0 / 6, 1, 1, 0xffff00ff }, { 0.5, 0.5, 0.5, 0x408080ff }, { 0.9, 0.25, 0.8, 0xcc99b8ff },
        { 0, 0, 0.5, 0x808080ff },     { 1.0, 1, 1, 0xff0000ff }, // a full turn is red again
    };
    for (const auto& c : cases) {
        Color color = Color::hsb(c.h, c.s, c.b);
        // For hue, saturation and brightness of 0.5, red is 0.5 * (1 - 0.5) = 0.25, or 0x40, while
        // green and blue stay at 0.5, or 0x80.
        EXPECT_EQ(color.rgba8(), c.rgba) << c.h << " " << c.s << " " << c.b;
        double h, s, b, a;
        ASSERT_TRUE(color.getHsb(h, s, b, a));
        // A full turn reads back as hue 0, and so does a grey, which has no hue to recover.
        EXPECT_NEAR(h, c.h >= 1 ? c.h - 1 : (c.s == 0 ? 0 : c.h), 1e-9);
        EXPECT_NEAR(s, c.s, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-9);
        EXPECT_EQ(a, 1.0);
    }
    // Greys read as hue 0, saturation 0, brightness the white level.
    double h = -1, s = -1, b = -1, a = -1;
    ASSERT_TRUE(Color::white(0.25, 0.5).getHsb(h, s, b, a));
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(b, 0.25);
    EXPECT_EQ(a, 0.5);
}

TEST(ColorTest, PatternColoursHaveNoComponents) {
    auto tile = Image::withColor(Color::redColor(), { 2, 2 });
    ASSERT_TRUE(tile);
    Color pattern = Color::patternImage(tile);
    double h, s, b, a;
    EXPECT_FALSE(pattern.getHsb(h, s, b, a));
    EXPECT_FALSE(pattern.isClear());
    EXPECT_EQ(pattern.description(), "pattern");
    EXPECT_EQ(pattern, Color::patternImage(tile));
    // Equal pixels are not enough: a second image made the same way gives a different pattern.
    EXPECT_FALSE(pattern == Color::patternImage(Image::withColor(Color::redColor(), { 2, 2 })));
}
