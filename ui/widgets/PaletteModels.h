#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"

// The colour models beyond RGBA (HSB, CIE L*a*b*, CIE LCh, CMYK) as lists and
// dictionaries, brightness changes, colour schemes, a black-or-white contrast choice,
// colour differences, sorting, and a named palette. Built on the RGBA layer of
// Palette.h; grey colours answer through its component-reading rule. Every function is
// pure and may be called on any thread.
//
// Lists hold four numbers in a fixed order, dictionaries the same under fixed keys:
//   HSBA  hue, saturation, brightness, alpha   "HSBA-h" "HSBA-s" "HSBA-b" "HSBA-a" (all 0-1)
//   Lab   L, a, b, alpha                       "LABa-L" "LABa-A" "LABa-B" "LABa-a"
//   LCh   L, C, H (degrees), alpha             "LABa-L" "LABa-C" "LABa-H" "LABa-a"
//   CMYK  cyan, magenta, yellow, key           "CMYK-c" "CMYK-m" "CMYK-y" "CMYK-k" (no alpha)
// A list with fewer than four entries or a dictionary without one of its keys gives the
// clear colour.

using ColorDictionary = std::map<std::string, double>;

std::vector<double> hsbaArray(const ui::Color& color);
ColorDictionary hsbaDictionary(const ui::Color& color);
ui::Color colorFromHSBAArray(const std::vector<double>& hsba);
ui::Color colorFromHSBADictionary(const ColorDictionary& hsba);

// D65 white point; the alpha entry is the colour's alpha.
std::vector<double> CIE_LabArray(const ui::Color& color);
ColorDictionary CIE_LabDictionary(const ui::Color& color);
std::vector<double> CIE_LCHArray(const ui::Color& color);
ColorDictionary CIE_LCHDictionary(const ui::Color& color);
ui::Color colorFromCIE_LabArray(const std::vector<double>& lab);
ui::Color colorFromCIE_LabDictionary(const ColorDictionary& lab);
ui::Color colorFromCIE_LCHArray(const std::vector<double>& lch);
ui::Color colorFromCIE_LCHDictionary(const ColorDictionary& lch);

std::vector<double> cmykArray(const ui::Color& color);
ColorDictionary cmykDictionary(const ui::Color& color);
// Opaque.
ui::Color colorFromCMYKArray(const std::vector<double>& cmyk);
ui::Color colorFromCMYKDictionary(const ColorDictionary& cmyk);

// The RGBA, HSBA and Lab entries together.
ColorDictionary colorComponents(const ui::Color& color);

double hue(const ui::Color& color);
double saturation(const ui::Color& color);
double brightness(const ui::Color& color);
double CIE_Lightness(const ui::Color& color);
double CIE_a(const ui::Color& color);
double CIE_b(const ui::Color& color);
double cyan(const ui::Color& color);
double magenta(const ui::Color& color);
double yellow(const ui::Color& color);
double keyBlack(const ui::Color& color);

// Brightness times the factor (1 - p, 1 + p for darken and lighten); nothing is clamped.
ui::Color modifyBrightnessByPercentage(const ui::Color& color, double factor);
ui::Color darken(const ui::Color& color, double percentage);
ui::Color lighten(const ui::Color& color, double percentage);

// Scheme types.
enum : int {
    ColorSchemeAnalagous = 0,
    ColorSchemeMonochromatic = 1,
    ColorSchemeTriad = 2,
    ColorSchemeComplementary = 3
};
// Four colours of the scheme around the colour; none for a type above 3.
std::optional<std::vector<ui::Color>> colorSchemeOfType(const ui::Color& color, int type);
// Hue in degrees, saturation and brightness 0-100, alpha 0-1; results outside 0-1 are
// passed on as they are.
std::vector<ui::Color> analagousColorsFromHue(float hue, float saturation, float brightness, float alpha);
std::vector<ui::Color> monochromaticColorsFromHue(float hue, float saturation, float brightness, float alpha);
std::vector<ui::Color> triadColorsFromHue(float hue, float saturation, float brightness, float alpha);
std::vector<ui::Color> complementaryColorsFromHue(float hue, float saturation, float brightness, float alpha);

// Black when 1 - (0.299 r + 0.587 g + 0.114 b) is below 0.5, else white.
ui::Color blackOrWhiteContrastingColor(const ui::Color& color);
// Hue turned by 180 degrees.
ui::Color complementaryColor(const ui::Color& color);

// Distance types.
enum : int { ColorDistanceCIE76 = 0, ColorDistanceCIE94 = 1, ColorDistanceCIE2000 = 2 };
// The colour difference to another colour (CIE94 unless a type is given; any type other
// than 0 and 1 is CIEDE2000); the largest finite float when `other` holds no ui::Color.
double distanceFromColor(const ui::Color& color, const std::any& other, int type = ColorDistanceCIE94);

// Comparison types: 0 brightness smallest first, 1 largest first, 2 saturation smallest
// first, 3 largest first, 4 (and above 6) red largest first, 5 green, 6 blue.
std::vector<ui::Color> sortColors(const std::vector<ui::Color>& colors, unsigned comparison);
// -1 when the first orders before the second, 1 after, 0 the same (also when either
// holds no ui::Color).
int compareColor(const std::any& first, const std::any& second, unsigned comparison);
// The dictionary, key and order that a comparison type reads.
ColorDictionary colorsForComparison(const ui::Color& color, unsigned comparison, std::string* key, bool* greater);
int compareValue(float first, float second, bool greaterThan);
// The sum in degrees brought back into range: above 360 less 360, below 0 plus 360.
float addDegrees(float addDeg, float staticDeg);

// The named palette: 99 opaque colours (three of them grey levels).
ui::Color infoBlueColor();
ui::Color successColor();
ui::Color warningColor();
ui::Color dangerColor();
ui::Color antiqueWhiteColor();
ui::Color oldLaceColor();
ui::Color ivoryColor();
ui::Color seashellColor();
ui::Color ghostWhiteColor();
ui::Color snowColor();
ui::Color linenColor();
ui::Color black25PercentColor();
ui::Color black50PercentColor();
ui::Color black75PercentColor();
ui::Color warmGrayColor();
ui::Color coolGrayColor();
ui::Color charcoalColor();
ui::Color tealColor();
ui::Color steelBlueColor();
ui::Color robinEggColor();
ui::Color pastelBlueColor();
ui::Color turquoiseColor();
ui::Color skyBlueColor();
ui::Color indigoColor();
ui::Color denimColor();
ui::Color blueberryColor();
ui::Color cornflowerColor();
ui::Color babyBlueColor();
ui::Color midnightBlueColor();
ui::Color fadedBlueColor();
ui::Color icebergColor();
ui::Color waveColor();
ui::Color emeraldColor();
ui::Color grassColor();
ui::Color pastelGreenColor();
ui::Color seafoamColor();
ui::Color paleGreenColor();
ui::Color cactusGreenColor();
ui::Color chartreuseColor();
ui::Color hollyGreenColor();
ui::Color oliveColor();
ui::Color oliveDrabColor();
ui::Color moneyGreenColor();
ui::Color honeydewColor();
ui::Color limeColor();
ui::Color cardTableColor();
ui::Color salmonColor();
ui::Color brickRedColor();
ui::Color easterPinkColor();
ui::Color grapefruitColor();
ui::Color pinkColor();
ui::Color indianRedColor();
ui::Color strawberryColor();
ui::Color coralColor();
ui::Color maroonColor();
ui::Color watermelonColor();
ui::Color tomatoColor();
ui::Color pinkLipstickColor();
ui::Color paleRoseColor();
ui::Color crimsonColor();
ui::Color eggplantColor();
ui::Color pastelPurpleColor();
ui::Color palePurpleColor();
ui::Color coolPurpleColor();
ui::Color violetColor();
ui::Color plumColor();
ui::Color lavenderColor();
ui::Color raspberryColor();
ui::Color fuschiaColor();
ui::Color grapeColor();
ui::Color periwinkleColor();
ui::Color orchidColor();
ui::Color goldenrodColor();
ui::Color yellowGreenColor();
ui::Color bananaColor();
ui::Color mustardColor();
ui::Color buttermilkColor();
ui::Color goldColor();
ui::Color creamColor();
ui::Color lightCreamColor();
ui::Color wheatColor();
ui::Color beigeColor();
ui::Color peachColor();
ui::Color burntOrangeColor();
ui::Color pastelOrangeColor();
ui::Color cantaloupeColor();
ui::Color carrotColor();
ui::Color mandarinColor();
ui::Color chiliPowderColor();
ui::Color burntSiennaColor();
ui::Color chocolateColor();
ui::Color coffeeColor();
ui::Color cinnamonColor();
ui::Color almondColor();
ui::Color eggshellColor();
ui::Color sandColor();
ui::Color mudColor();
ui::Color siennaColor();
ui::Color dustColor();
