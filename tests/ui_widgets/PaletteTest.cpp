/*
 * Checks the conversions between hex texts, colours, component lists and component dictionaries,
 * mostly by sending a value one way and comparing what comes back. Texts are parsed leniently, so
 * unreadable input gives opaque black rather than an error, while a list or dictionary that lacks
 * a component gives the clear colour. Pattern colours run through the tests as the case that has
 * no red, green or blue to report.
 */
#include "ui/widgets/Palette.h"

#include "platform/ui/Image.h"

#include <gtest/gtest.h>

namespace {

struct HexCase {
    const char* text;
    int red;
    int green;
    int blue;
};

TEST(PaletteTest, HexTextsReadAsOneNumberWhoseLowTwentyFourBitsAreTheChannels) {
    const HexCase cases[] = {
        { "#ff673f", 255, 103, 63 },
        { "FF673F", 255, 103, 63 },
        { "ff673f", 255, 103, 63 },
        { "##ff5100", 255, 81, 0 },        // every "#" is dropped
        { "ff#5100", 255, 81, 0 },         // wherever it stands
        { "#fff", 0, 15, 255 },            // no shorthand: the number 0xfff
        { "#ff673f80", 0x67, 0x3f, 0x80 }, // eight digits keep the low 24 bits
        { "#123456789", 255, 255, 255 },   // past 32 bits: all bits set
        { "", 0, 0, 0 },
        { "zz", 0, 0, 0 },
        { "#", 0, 0, 0 },
        { " #ff0000", 255, 0, 0 }, // leading blanks are skipped
        { "\n\tff0000", 255, 0, 0 },
        { "#ff 0000", 0, 0, 255 }, // the number ends at the blank
        { "0xff673f", 255, 103, 63 },
        { "#0Xff673f", 255, 103, 63 },
        { "0x", 0, 0, 0 },
        { "-ff0000", 0, 0, 0 }, // a sign is no digit
        { "E3E3E3", 227, 227, 227 },
    };
    for (const auto& c : cases) {
        ui::Color colour = colorFromHexString(c.text);
        // Comparing packed bytes keeps floating-point noise out of the check; alpha is compared
        // exactly, since parsing gives 1.0 even for eight digits.
        EXPECT_EQ(colour.rgba8(), ui::Color::rgb255(c.red, c.green, c.blue).rgba8()) << '"' << c.text << '"';
        EXPECT_EQ(colour.alpha, 1.0) << "always opaque: " << c.text;
    }
    // Channels are kept as fractions of 255, not rounded to some coarser step.
    EXPECT_DOUBLE_EQ(colorFromHexString("#ff673f").green, 103 / 255.0);
}

TEST(PaletteTest, HexStringWritesTruncatedLowerCaseLevels) {
    // Writing cuts instead of rounding, so a channel that came back even slightly below its whole
    // level would lose one here.
    for (const char* text : { "#ff5100", "#000000", "#ffffff", "#7f0a3c", "#010203" }) {
        EXPECT_EQ(hexString(colorFromHexString(text)), text);
    }
    EXPECT_EQ(hexString(colorFromHexString("#FF5100")), "#ff5100");
    EXPECT_EQ(hexString(ui::Color::gray()), "#7f7f7f") << "127.5 is cut to 127";
    EXPECT_EQ(hexString(ui::Color::patternImage(ui::Image::withColor(ui::Color::redColor()))), "#000000");
    EXPECT_EQ(hexString(colorWithR(300, -20, 128, 1)), "#ff0080") << "levels outside 0-255 stay two digits";
}

TEST(PaletteTest, ComponentsAsListsAndDictionariesRoundTrip) {
    ui::Color colour = colorWithR(255, 103, 63, 0.5);
    std::vector<double> rgba = rgbaArray(colour);
    ASSERT_EQ(rgba.size(), 4u);
    EXPECT_DOUBLE_EQ(rgba[1], 103 / 255.0);
    EXPECT_DOUBLE_EQ(rgba[3], 0.5);
    EXPECT_EQ(colorFromRGBAArray(rgba).rgba8(), colour.rgba8());
    EXPECT_EQ(colorFromRGBADictionary(rgbaDictionary(colour)).rgba8(), colour.rgba8());
    EXPECT_FLOAT_EQ(static_cast<float>(green(colour)), 103 / 255.0f);
    EXPECT_DOUBLE_EQ(alpha(colour), 0.5);

    EXPECT_EQ(rgbaArray(ui::Color::whiteColor()), (std::vector<double> { 1, 1, 1, 1 }));
    // Four entries are required: three do not mean an opaque red.
    EXPECT_TRUE(colorFromRGBAArray({ 1, 0, 0 }).isClear());
    auto noAlpha = rgbaDictionary(colour);
    // A missing alpha key voids the whole colour instead of defaulting to opaque.
    noAlpha.erase("RGBA-a");
    EXPECT_TRUE(colorFromRGBADictionary(noAlpha).isClear());
    EXPECT_TRUE(colorFromRGBADictionary({}).isClear());
}

TEST(PaletteTest, APatternColourHasNoComponents) {
    ui::Color pattern = ui::Color::patternImage(ui::Image::withColor(ui::Color::redColor()));
    // -1 lies outside the 0 to 1 range of components, so a write to these places would show.
    double r = -1, g = -1, b = -1, a = -1;
    EXPECT_FALSE(colours_getRed(pattern, &r, &g, &b, &a));
    EXPECT_EQ(r, -1) << "nothing written";
    EXPECT_FALSE(colours_getHue(pattern, &r, &g, &b, nullptr));
    // The list form has no way to report failure, so it answers four zeros where the getters
    // return false.
    EXPECT_EQ(rgbaArray(pattern), (std::vector<double> { 0, 0, 0, 0 }));

    double h = -1, s = -1, v = -1;
    EXPECT_TRUE(colours_getHue(ui::Color::white(0.25), &h, &s, &v, nullptr)) << "the alpha place may be absent";
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_DOUBLE_EQ(v, 0.25);
}

} // namespace
