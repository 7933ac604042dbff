/*
 * Checks colour conversions and palette helpers against worked numbers: Lab, LCH, CMYK and HSB
 * values, hue arithmetic, schemes, contrast, distances, sorting and named colours. Most helpers
 * work on channels from 0 to 1, while the scheme builders take hue in degrees and the rest in
 * percent. Incomplete input gives the clear colour instead of failing. Tolerances are loose where
 * rounded constants or a round trip add error and tight where the result should be exact.
 */
#include "ui/widgets/PaletteModels.h"

#include <gtest/gtest.h>

#include "ui/widgets/Palette.h"

namespace {

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    // A size mismatch ends this helper before the loop can index past the shorter vector; the
    // calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
    }
}

TEST(PaletteModelsTest, LabOfWhiteBlackAndBack) {
    // The matrix rows sum to 95.05 and 108.9 against the white point 95.047 and 108.883.
    expectNear(CIE_LabArray(ui::Color::whiteColor()), { 100, 0, 0, 1 }, 0.02);
    // Zero takes the linear branch, f(0) = 4/29, and 116 * 4/29 - 16 = 0, so black needs almost no
    // tolerance.
    expectNear(CIE_LabArray(ui::Color::black()), { 0, 0, 0, 1 }, 1e-9);
    ui::Color back = colorFromCIE_LabArray(CIE_LabArray(ui::Color::whiteColor()));
    expectNear(rgbaArray(back), { 1, 1, 1, 1 }, 1e-3);
    // A dark blue round trip goes through the linear branch of both directions.
    ui::Color navy = colorWithR(10, 20, 60, 0.5);
    // The alpha of 0.5 is compared too, so it has to survive both conversions.
    expectNear(rgbaArray(colorFromCIE_LabArray(CIE_LabArray(navy))), rgbaArray(navy), 2e-3);
    ui::Color orange = colorFromHexString("#ff673f");
    expectNear(rgbaArray(colorFromCIE_LCHArray(CIE_LCHArray(orange))), rgbaArray(orange), 2e-3);
}

TEST(PaletteModelsTest, LinearBranchForDarkChannels) {
    // Pure blue 1/255 gives X/Xn below (6/29)^3: f(t) = t / (3 (6/29)^2) + 4/29.
    std::vector<double> lab = CIE_LabArray(colorWithR(0, 0, 1, 1));
    // 1/255 is dark enough for the linear part of the sRGB curve, division by 12.92. It is divided
    // in float first: in double the third Lab entry would differ by about 2e-8, more than the 1e-9
    // allowed.
    double b = (1.0f / 255) / 12.92;
    // Holds only below (6/29)^3, about 0.0089; the largest ratio here, z, is about 0.00027.
    auto f = [](double t) { return t / (3 * (6.0 / 29) * (6.0 / 29)) + 4.0 / 29; };
    double x = 18.05 * b / 95.047, y = 7.22 * b / 100, z = 95.05 * b / 108.883;
    expectNear(lab, { 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z)), 1 }, 1e-9);
}

TEST(PaletteModelsTest, LchHueStaysInRange) {
    std::vector<double> lch = CIE_LCHArray(colorWithR(0, 0, 255, 1)); // b negative: atan2 below 0
    EXPECT_GE(lch[2], 0);
    EXPECT_LT(lch[2], 360);
    // Three values are too few, in an array or in a dictionary, and both give the clear colour.
    EXPECT_EQ(colorFromCIE_LCHArray({ 50, 20, 10 }), ui::Color::clear());
    EXPECT_EQ(colorFromCIE_LCHDictionary({ { "LABa-L", 1 }, { "LABa-C", 1 }, { "LABa-H", 1 } }), ui::Color::clear());
    EXPECT_EQ(CIE_LCHDictionary(ui::Color::black()).count("LABa-C"), 1u);
}

TEST(PaletteModelsTest, Cmyk) {
    // Black has k = 1, where the usual formula would divide by 1 - k = 0; the other three entries
    // must come out as plain zeros.
    expectNear(cmykArray(ui::Color::black()), { 0, 0, 0, 1 }, 0);
    expectNear(cmykArray(ui::Color::redColor()), { 0, 1, 1, 0 }, 0);
    expectNear(rgbaArray(colorFromCMYKArray({ 0, 0, 0, 0.5 })), { 0.5, 0.5, 0.5, 1 }, 1e-7);
    EXPECT_EQ(colorFromCMYKDictionary({ { "CMYK-c", 0 } }), ui::Color::clear());
    // 1 - 51/255 = 0.8.
    EXPECT_NEAR(keyBlack(colorWithR(51, 51, 51, 1)), 0.8, 1e-6);
}

TEST(PaletteModelsTest, HsbaAndGreys) {
    expectNear(hsbaArray(ui::Color::white(0.25, 0.5)), { 0, 0, 0.25, 0.5 }, 1e-12);
    EXPECT_EQ(colorFromHSBAArray({ 0.1, 0.2 }), ui::Color::clear());
    EXPECT_EQ(colorComponents(ui::Color::redColor()).size(), 12u);
    // The amount is a share of the present brightness: 0.8 * (1 - 0.25) = 0.6, and below 0.4 * (1
    // + 0.5) = 0.6.
    ui::Color darker = darken(ui::Color::hsb(0.5, 0.5, 0.8), 0.25);
    EXPECT_NEAR(brightness(darker), 0.6, 1e-9);
    EXPECT_NEAR(brightness(lighten(ui::Color::hsb(0.5, 0.5, 0.4), 0.5)), 0.6, 1e-9);
    EXPECT_NEAR(hue(complementaryColor(ui::Color::hsb(0.25, 1, 1))), 0.75, 1e-6);
}

TEST(PaletteModelsTest, AddDegrees) {
    struct Case {
        float add, to, expected;
    };
    // -30 + 10 = -20 becomes 340 and 380 becomes 20, but exactly 360 stays 360 and is not turned
    // into 0.
    for (const Case& c : { Case { -30, 10, 340 }, Case { 30, 350, 20 }, Case { 10, 350, 360 }, Case { 0, 0, 0 } }) {
        EXPECT_EQ(addDegrees(c.add, c.to), c.expected) << c.add << " + " << c.to;
    }
}

TEST(PaletteModelsTest, Schemes) {
    // 4 is not a known scheme, so the result is empty.
    EXPECT_FALSE(colorSchemeOfType(ui::Color::redColor(), 4));
    auto analogous = colorSchemeOfType(ui::Color::hsb(10.0 / 360, 0.5, 0.5), ColorSchemeAnalagous);
    ASSERT_TRUE(analogous);
    ASSERT_EQ(analogous->size(), 4u);
    // The last colour lies 30 degrees back: 10 - 30 = -20, wrapped to 340. It also loses 0.05 of
    // saturation and 0.10 of brightness.
    EXPECT_NEAR(hue(analogous->back()) * 360, 340, 1e-3);
    EXPECT_NEAR(saturation(analogous->back()), 0.45, 1e-5);
    EXPECT_NEAR(brightness(analogous->back()), 0.40, 1e-5);
    auto triad = triadColorsFromHue(0, 60, 60, 1);
    EXPECT_NEAR(hue(triad[2]) * 360, 240, 1e-3);
    EXPECT_NEAR(saturation(triad[0]), 0.7, 1e-5);
    auto mono = monochromaticColorsFromHue(200, 60, 90, 0.5);
    EXPECT_NEAR(brightness(mono[0]), 0.3, 1e-5);
    EXPECT_EQ(mono[3].alpha, 0.5);
}

TEST(PaletteModelsTest, BlackOrWhiteFollowsTheThreshold) {
    EXPECT_EQ(blackOrWhiteContrastingColor(colorFromHexString("#ff673f")), ui::Color::black());
    // d = 1 - 128/255 = 0.498, below 0.5: black, as the rule says.
    EXPECT_EQ(blackOrWhiteContrastingColor(colorFromHexString("#808080")), ui::Color::black());
    // One step darker than the grey above: 1 - 127/255 = 0.502, which is over the threshold and so
    // gives white.
    EXPECT_EQ(blackOrWhiteContrastingColor(colorFromHexString("#7f7f7f")), ui::Color::whiteColor());
    // A tie goes to white, so black needs a value strictly below 0.5.
    EXPECT_EQ(blackOrWhiteContrastingColor(ui::Color::white(0.5)), ui::Color::whiteColor()); // exactly 0.5
}

TEST(PaletteModelsTest, Distances) {
    ui::Color orange = colorFromHexString("#ff673f");
    for (int type : { 0, 1, 2 }) {
        EXPECT_NEAR(distanceFromColor(orange, orange, type), 0, 1e-9) << type;
    }
    // A string is not a colour, even when it spells one in hex. The result is the largest float,
    // so such a value cannot win a search for the nearest colour.
    EXPECT_EQ(distanceFromColor(orange, std::string("#ff673f")), 3.4028234663852886e+38);
    // CIE76 is the straight Lab distance; black to white is 100.
    EXPECT_NEAR(distanceFromColor(ui::Color::black(), ui::Color::whiteColor(), 0), 100, 1e-3);
    // A published CIEDE2000 pair (Lab 50, 2.6772, -79.7751 and 50, 0, -82.7485): 2.0425.
    ui::Color first = colorFromCIE_LabArray({ 50, 2.6772, -79.7751, 1 });
    ui::Color second = colorFromCIE_LabArray({ 50, 0, -82.7485, 1 });
    // The Lab values pass through colour objects and back, so the match is looser than the four
    // published decimals.
    EXPECT_NEAR(distanceFromColor(first, second, 2), 2.0425, 0.02);
    EXPECT_GT(distanceFromColor(first, second, 1), 0);
}

TEST(PaletteModelsTest, Sorting) {
    ui::Color grey = ui::Color::white(0.5);
    // Type 1 puts the lightest first and type 0 the darkest.
    auto sorted = sortColors({ ui::Color::black(), grey, ui::Color::whiteColor() }, 1);
    EXPECT_EQ(sorted, (std::vector<ui::Color> { ui::Color::whiteColor(), grey, ui::Color::black() }));
    EXPECT_EQ(sortColors(sorted, 0).front(), ui::Color::black());
    ui::Color green = colorWithR(0, 200, 0, 1);
    // Type 5 puts the greenest first: 200, ahead of 100 and of red's 0.
    auto byGreen = sortColors({ ui::Color::redColor(), green, colorWithR(0, 100, 0, 1) }, 5);
    EXPECT_EQ(byGreen.front(), green);
    EXPECT_EQ(sortColors({ green, ui::Color::redColor() }, 9).front(), ui::Color::redColor());
    // Something that is not a colour compares as equal, so it does not decide an order.
    EXPECT_EQ(compareColor(green, std::string("x"), 0), 0);
    // true reverses the usual order: 1 against 2 gives 1 instead of -1, which puts larger values
    // first.
    EXPECT_EQ(compareValue(1, 2, true), 1);
    EXPECT_EQ(compareValue(1, 2, false), -1);
}

TEST(PaletteModelsTest, NamedPalette) {
    EXPECT_EQ(hexString(infoBlueColor()), "#2f70e1");
    EXPECT_EQ(hexString(emeraldColor()), "#019875");
    // Two names for one value; changing either colour alone breaks this.
    EXPECT_EQ(lightCreamColor(), wheatColor());
    EXPECT_EQ(black50PercentColor(), ui::Color::white(0.5));
    EXPECT_EQ(dustColor(), colorWithR(236, 214, 197, 1));
}

} // namespace
