/*
 * Converts colours to and from HSB, Lab, LCh and CMYK, and uses those models for schemes,
 * contrast, distances and sorting; a set of fixed named colours closes it. Each model has a
 * four-value list as its main form, and the dictionary functions only wrap that list with keys.
 * Lab and CMYK start from rgbaArray() and return through colorFromRGBAArray(), while LCh is a
 * polar view of Lab. No state is kept between calls. Input that is too short or lacks a key gives
 * the clear colour.
 */
#include "ui/widgets/PaletteModels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ui/widgets/Palette.h"

namespace {

constexpr const char* kHsbaKeys[4] = { "HSBA-h", "HSBA-s", "HSBA-b", "HSBA-a" };
// The keys differ by case: "LABa-A" is the a axis, "LABa-a" is alpha.
constexpr const char* kLabKeys[4] = { "LABa-L", "LABa-A", "LABa-B", "LABa-a" };
// Shares the lightness and alpha keys with kLabKeys, so Lab and LCh dictionaries cannot be merged
// without losing entries.
constexpr const char* kLchKeys[4] = { "LABa-L", "LABa-C", "LABa-H", "LABa-a" };
// The fourth value is black, not alpha; this model carries no transparency.
constexpr const char* kCmykKeys[4] = { "CMYK-c", "CMYK-m", "CMYK-y", "CMYK-k" };

// Degrees in one radian: multiply to get degrees, divide to get radians.
constexpr double kDegrees = 180.0 / std::numbers::pi;

// Expects at least four values; the size is not checked here. The reference to an array of four
// makes the compiler reject a key table of another length.
ColorDictionary toDictionary(const std::vector<double>& values, const char* const (&keys)[4]) {
    ColorDictionary out;
    for (size_t i = 0; i < 4; ++i) {
        out[keys[i]] = values[i];
    }
    return out;
}

// The four values under the keys, in order; none when a key is missing.
std::optional<std::vector<double>> fromDictionary(const ColorDictionary& values, const char* const (&keys)[4]) {
    std::vector<double> out;
    for (const char* key : keys) {
        auto it = values.find(key);
        if (it == values.end()) {
            return std::nullopt;
        }
        out.push_back(it->second);
    }
    return out;
}

// The RGB channels as the models read them: single precision.
struct Rgb {
    float r, g, b;
    double alpha;
};

// A pattern colour arrives here as zeros, so the models treat it as black with alpha 0.
Rgb rgbOf(const ui::Color& color) {
    std::vector<double> rgba = rgbaArray(color);
    return { static_cast<float>(rgba[0]), static_cast<float>(rgba[1]), static_cast<float>(rgba[2]), rgba[3] };
}

// Undoes the sRGB transfer curve, giving light intensity: 0.5 becomes about 0.214. Dark values up
// to 0.04045 use the straight part of the curve.
double linearise(double c) {
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

// Cube root with a straight line near zero, where the root would be infinitely steep. At 0 it
// gives 4/29, which makes the lightness of black 116 * 4/29 - 16 = 0; at 1 it gives 1.
double labF(double t) {
    constexpr double kEpsilon = 0.008856451679035631; // (6/29)^3
    constexpr double kFourTwentyNinths = 0.13793103448275862;
    return t > kEpsilon ? std::cbrt(t) : t / (3 * (6.0 / 29) * (6.0 / 29)) + kFourTwentyNinths;
}

// Reverses labF(): 0.5 gives 0.125, and 4/29 gives 0 through the straight part. The branch is
// chosen by the cube, which is the candidate result, with rounded forms of labF()'s constants, so
// a round trip is close but not exact.
double labFInverse(double t) {
    double cube = t * t * t;
    return cube > 0.008856 ? cube : (t - 0.13793103448275862) / 7.787;
}

// Reverse of linearise(): about 0.214 returns to 0.5. Negative input takes the straight branch, so
// pow() never gets a negative base.
double gamma(double c) {
    return c > 0.0031308 ? 1.055 * std::pow(c, 1 / 2.4) - 0.055 : 12.92 * c;
}

// Goes from Lab to XYZ, then to linear RGB, then through gamma(). L 100 with a and b 0 makes all
// three f values 1 and each channel about 1, which is white. Strong a or b values can give
// channels outside 0-1; nothing is clamped here.
ui::Color fromLab(double L, double a, double b, double alpha) {
    double fy = (L + 16) / 116;
    double fx = fy + a / 500;
    double fz = fy - b / 200;
    double x = labFInverse(fx) * 0.95047;
    double y = labFInverse(fy);
    double z = labFInverse(fz) * 1.08883;
    double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    return colorFromRGBAArray({ gamma(r), gamma(g), gamma(bl), alpha });
}

// Turns chroma and hue angle back into a and b: chroma 50 at 90 degrees gives a 0 and b 50.
// Expects four entries, which its caller has checked.
ui::Color fromLch(const std::vector<double>& lch) {
    double radians = lch[2] / kDegrees;
    return fromLab(lch[0], lch[1] * std::cos(radians), lch[1] * std::sin(radians), lch[3]);
}

// Takes degrees and percentages, as the scheme functions use them. Values are not clamped here: a
// saturation of 120 is passed on as 1.2.
ui::Color hsbColor(float hueDegrees, float saturation, float brightness, float alpha) {
    return ui::Color::hsb(hueDegrees / 360.0f, saturation / 100.0f, brightness / 100.0f, alpha);
}

struct Lab {
    float L, a, b;
};

// Drops alpha, so two colours that differ only in transparency have distance 0.
Lab labOf(const ui::Color& color) {
    std::vector<double> lab = CIE_LabArray(color);
    return { static_cast<float>(lab[0]), static_cast<float>(lab[1]), static_cast<float>(lab[2]) };
}

// The weights come from the first colour's chroma alone, so swapping the arguments can change the
// result. With a first chroma of 100, a chroma difference of 10 is divided by 5.5 and counts as
// about 1.8.
double cie94(const Lab& one, const Lab& two) {
    double dL = one.L - two.L;
    double c1 = std::sqrt(double(one.a) * one.a + double(one.b) * one.b);
    double c2 = std::sqrt(double(two.a) * two.a + double(two.b) * two.b);
    double dC = c1 - c2;
    // The squared a and b differences contain both chroma and hue change; taking out the chroma
    // part leaves the hue part.
    double da = one.a - two.a;
    double db = one.b - two.b;
    // Rounding can make the square just below zero for equal hues.
    double dH = std::sqrt(std::max(0.0, da * da + db * db - dC * dC));
    double sC = dC / (1 + 0.045 * c1);
    double sH = dH / (1 + 0.015 * c1);
    return std::sqrt(dL * dL + sC * sC + sH * sH);
}

// The CIEDE2000 difference: adjusts the a axis, takes lightness, chroma and hue differences,
// weights each by the pair's mean position, and adds a term linking chroma and hue. The means make
// it independent of argument order, unlike cie94().
double cie2000(const Lab& one, const Lab& two) {
    // 25 to the seventh power, used in both chroma terms below.
    constexpr double k25to7 = 6103515625.0;
    auto hueAngle = [](double b, double aPrime) {
        // A grey has no hue and gets 0. Without this test a negative zero in aPrime could make
        // atan2 answer 180 degrees.
        if (b == 0 && aPrime == 0) {
            return 0.0;
        }
        double h = std::atan2(b, aPrime) * kDegrees;
        // Brings the angle from atan2's range into 0-360: -90 becomes 270.
        return h < 0 ? h + 360 : h;
    };
    double c1 = std::hypot(double(one.a), double(one.b));
    double c2 = std::hypot(double(two.a), double(two.b));
    double cBar = (c1 + c2) / 2;
    double cBar7 = std::pow(cBar, 7);
    // Near 0.5 for weak colours and near 0 for strong ones; at a mean chroma of 25 it is about
    // 0.146. It stretches the a axis only, so chroma and hue have to be computed again from a1 and
    // a2.
    double G = 0.5 * (1 - std::sqrt(cBar7 / (cBar7 + k25to7)));
    double a1 = one.a * (1 + G);
    double a2 = two.a * (1 + G);
    double c1p = std::hypot(a1, double(one.b));
    double c2p = std::hypot(a2, double(two.b));
    double h1p = hueAngle(one.b, a1);
    double h2p = hueAngle(two.b, a2);

    double dLp = double(two.L) - one.L;
    double dCp = c2p - c1p;
    double dhp = 0;
    // With a grey on either side there is no hue difference to measure, so dhp stays 0.
    if (c1p * c2p != 0) {
        dhp = h2p - h1p;
        // Takes the short way round the circle: hues 350 and 10 give -340, which becomes 20.
        if (dhp > 180) {
            dhp -= 360;
        } else if (dhp < -180) {
            dhp += 360;
        }
    }
    // Turns the angle into a length comparable with the chroma difference, so the same angle
    // counts for more between stronger colours.
    double dHp = 2 * std::sqrt(c1p * c2p) * std::sin(dhp / 2 / kDegrees);

    double lBar = (double(one.L) + two.L) / 2;
    double cBarP = (c1p + c2p) / 2;
    // When one colour is grey its angle is 0, so the plain sum is already the other colour's hue
    // and must not be halved.
    double hBarP = h1p + h2p;
    if (c1p * c2p != 0) {
        // The mean must lie on the shorter arc. Hues 10 and 200 are 190 apart and sum to 210, so
        // the mean is 285, not 105. Hues 350 and 30 sum to 380, so the mean is 10.
        if (std::fabs(h1p - h2p) <= 180) {
            hBarP /= 2;
        } else if (h1p + h2p < 360) {
            hBarP = (h1p + h2p + 360) / 2;
        } else {
            hBarP = (h1p + h2p - 360) / 2;
        }
    }
    auto cosd = [](double degrees) { return std::cos(degrees / kDegrees); };
    double T =
        1 - 0.17 * cosd(hBarP - 30) + 0.24 * cosd(2 * hBarP) + 0.32 * cosd(3 * hBarP + 6) - 0.20 * cosd(4 * hBarP - 63);
    // Lightness differences count fully around a mean of 50 and less towards black or white: at a
    // mean of 100 the divisor is about 1.75.
    double lBar50 = (lBar - 50) * (lBar - 50);
    double sL = 1 + 0.015 * lBar50 / std::sqrt(20 + lBar50);
    double sC = 1 + 0.045 * cBarP;
    double sH = 1 + 0.015 * cBarP * T;
    // A bell curve around hue 275, in the blues: 30 degrees at the centre and about 11 at 25
    // degrees away.
    double dTheta = 30 * std::exp(-std::pow((hBarP - 275) / 25, 2));
    double cBarP7 = std::pow(cBarP, 7);
    double rC = 2 * std::sqrt(cBarP7 / (cBarP7 + k25to7));
    // Close to zero away from the blues or at low chroma, so the linking term matters only for
    // strong blues.
    double rT = -std::sin(2 * dTheta / kDegrees) * rC;
    double l = dLp / sL;
    double c = dCp / sC;
    double h = dHp / sH;
    // The last term can be negative, but rT stays within about 1.74 of zero. Below 2 it cannot
    // outweigh c * c + h * h, so the root is defined.
    return std::sqrt(l * l + c * c + h * h + rT * c * h);
}

} // namespace

// ---------------------------------------------------------------------------------------
// HSBA

std::vector<double> hsbaArray(const ui::Color& color) {
    std::vector<double> hsba(4, 0.0);
    // The result is not checked: for a pattern colour nothing is written and the zeros stand. All
    // four values are on 0-1, hue included.
    colours_getHue(color, &hsba[0], &hsba[1], &hsba[2], &hsba[3]);
    return hsba;
}

ColorDictionary hsbaDictionary(const ui::Color& color) {
    return toDictionary(hsbaArray(color), kHsbaKeys);
}

ui::Color colorFromHSBAArray(const std::vector<double>& hsba) {
    if (hsba.size() < 4) {
        return ui::Color::clear();
    }
    return ui::Color::hsb(hsba[0], hsba[1], hsba[2], hsba[3]);
}

ui::Color colorFromHSBADictionary(const ColorDictionary& hsba) {
    auto values = fromDictionary(hsba, kHsbaKeys);
    return values ? colorFromHSBAArray(*values) : ui::Color::clear();
}

// ---------------------------------------------------------------------------------------
// Lab and LCh

std::vector<double> CIE_LabArray(const ui::Color& color) {
    Rgb rgb = rgbOf(color);
    double r = linearise(rgb.r);
    double g = linearise(rgb.g);
    double b = linearise(rgb.b);
    // XYZ divided by the white point, so that white comes out near 1 on each axis. The middle row
    // adds up to exactly 100, which gives white a lightness of 100.
    double x = (41.24 * r + 35.76 * g + 18.05 * b) / 95.047;
    double y = (21.26 * r + 71.52 * g + 7.22 * b) / 100.0;
    double z = (1.93 * r + 11.92 * g + 95.05 * b) / 108.883;
    double fx = labF(x);
    double fy = labF(y);
    double fz = labF(z);
    // a and b are differences between neighbouring f values, so they are close to 0 for greys,
    // where the three nearly agree. Alpha passes through unchanged.
    return { 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz), rgb.alpha };
}

ColorDictionary CIE_LabDictionary(const ui::Color& color) {
    return toDictionary(CIE_LabArray(color), kLabKeys);
}

std::vector<double> CIE_LCHArray(const ui::Color& color) {
    std::vector<double> lab = CIE_LabArray(color);
    double C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    // atan2 answers from -180 to 180, and negative angles are moved up a turn: -90 becomes 270.
    // For a grey the angle comes from tiny remainders in a and b and carries no meaning.
    double H = std::atan2(lab[2], lab[1]) * kDegrees;
    if (H < 0) {
        H += 360;
    } else if (H >= 360) {
        H -= 360;
    }
    return { lab[0], C, H, lab[3] };
}

ColorDictionary CIE_LCHDictionary(const ui::Color& color) {
    return toDictionary(CIE_LCHArray(color), kLchKeys);
}

ui::Color colorFromCIE_LabArray(const std::vector<double>& lab) {
    if (lab.size() < 4) {
        return ui::Color::clear();
    }
    // Inputs are narrowed to single precision before the conversion, which itself runs in double.
    return fromLab(static_cast<float>(lab[0]), static_cast<float>(lab[1]), static_cast<float>(lab[2]),
                   static_cast<float>(lab[3]));
}

ui::Color colorFromCIE_LabDictionary(const ColorDictionary& lab) {
    auto values = fromDictionary(lab, kLabKeys);
    return values ? colorFromCIE_LabArray(*values) : ui::Color::clear();
}

ui::Color colorFromCIE_LCHArray(const std::vector<double>& lch) {
    if (lch.size() < 4) {
        return ui::Color::clear();
    }
    return fromLch({ static_cast<float>(lch[0]), static_cast<float>(lch[1]), static_cast<float>(lch[2]),
                     static_cast<float>(lch[3]) });
}

ui::Color colorFromCIE_LCHDictionary(const ColorDictionary& lch) {
    // A Lab dictionary has no "LABa-C" or "LABa-H" entry, so passing one here gives the clear
    // colour.
    auto values = fromDictionary(lch, kLchKeys);
    return values ? colorFromCIE_LCHArray(*values) : ui::Color::clear();
}

// ---------------------------------------------------------------------------------------
// CMYK

std::vector<double> cmykArray(const ui::Color& color) {
    Rgb rgb = rgbOf(color);
    float c = 1 - rgb.r;
    float m = 1 - rgb.g;
    float y = 1 - rgb.b;
    // Black is the amount common to all three inks, at most 1. RGB (0.5, 0.25, 0) gives inks 0.5,
    // 0.75 and 1, so k is 0.5 and the result is (0, 0.5, 1, 0.5).
    float k = std::min({ c, m, y, 1.0f });
    // Pure black would divide by 1 - k = 0 below, so it is answered directly with no coloured ink.
    if (k == 1) {
        return { 0, 0, 0, 1 };
    }
    return { (c - k) / (1 - k), (m - k) / (1 - k), (y - k) / (1 - k), k };
}

ColorDictionary cmykDictionary(const ui::Color& color) {
    return toDictionary(cmykArray(color), kCmykKeys);
}

ui::Color colorFromCMYKArray(const std::vector<double>& cmyk) {
    if (cmyk.size() < 4) {
        return ui::Color::clear();
    }
    float k = static_cast<float>(cmyk[3]);
    // Adds the common black back to each ink: (0, 0.5, 1, 0.5) gives 0.5, 0.75 and 1, so RGB (0.5,
    // 0.25, 0).
    float c = k + static_cast<float>(cmyk[0]) * (1 - k);
    float m = k + static_cast<float>(cmyk[1]) * (1 - k);
    float y = k + static_cast<float>(cmyk[2]) * (1 - k);
    // The result is opaque, so a round trip through CMYK loses the alpha of the original colour.
    return colorFromRGBAArray({ 1 - c, 1 - m, 1 - y, 1 });
}

ui::Color colorFromCMYKDictionary(const ColorDictionary& cmyk) {
    auto values = fromDictionary(cmyk, kCmykKeys);
    return values ? colorFromCMYKArray(*values) : ui::Color::clear();
}

ColorDictionary colorComponents(const ui::Color& color) {
    ColorDictionary all = rgbaDictionary(color);
    // merge() keeps entries already present, but the three key sets do not overlap, so all twelve
    // values arrive. LCh and CMYK are not included.
    all.merge(hsbaDictionary(color));
    all.merge(CIE_LabDictionary(color));
    return all;
}

// ---------------------------------------------------------------------------------------
// Single components

double hue(const ui::Color& color) {
    // A share of the full turn on 0-1, not degrees. This accessor and those after it convert the
    // whole colour on each call, so code that needs several components should take the list once.
    return hsbaArray(color)[0];
}
double saturation(const ui::Color& color) {
    return hsbaArray(color)[1];
}
double brightness(const ui::Color& color) {
    return hsbaArray(color)[2];
}
double CIE_Lightness(const ui::Color& color) {
    // On the Lab scale, where black is 0 and white about 100, unlike brightness() on 0-1.
    return CIE_LabArray(color)[0];
}
double CIE_a(const ui::Color& color) {
    return CIE_LabArray(color)[1];
}
double CIE_b(const ui::Color& color) {
    return CIE_LabArray(color)[2];
}
double cyan(const ui::Color& color) {
    return cmykArray(color)[0];
}
double magenta(const ui::Color& color) {
    return cmykArray(color)[1];
}
double yellow(const ui::Color& color) {
    return cmykArray(color)[2];
}
double keyBlack(const ui::Color& color) {
    return cmykArray(color)[3];
}

// ---------------------------------------------------------------------------------------
// Brightness, schemes, contrast

ui::Color modifyBrightnessByPercentage(const ui::Color& color, double factor) {
    // Scales brightness by a factor and keeps hue, saturation and alpha. Black stays black
    // whatever the factor, and a product above 1 is passed on unclamped.
    std::vector<double> hsba = hsbaArray(color);
    return ui::Color::hsb(hsba[0], hsba[1], hsba[2] * factor, hsba[3]);
}

ui::Color darken(const ui::Color& color, double percentage) {
    // The percentage is a fraction: 0.25 leaves three quarters of the brightness. Lightening by
    // the same amount does not restore it, since 0.75 * 1.25 is 0.9375.
    return modifyBrightnessByPercentage(color, 1 - percentage);
}

ui::Color lighten(const ui::Color& color, double percentage) {
    return modifyBrightnessByPercentage(color, 1 + percentage);
}

// Adds two angles and corrects by one turn at most, so the sum must lie between -360 and 720 to
// land in 0-360. 240 + 200 gives 80, and -30 + 10 gives 340. Exactly 360 stays 360.
float addDegrees(float addDeg, float staticDeg) {
    float sum = addDeg + staticDeg;
    if (sum > 360) {
        return sum - 360;
    }
    if (sum < 0) {
        return sum + 360;
    }
    return sum;
}

// Neighbouring hues at +30, +15, -15 and -30 degrees; the base colour itself is not in the list.
// Saturation and brightness drop by fixed points on 0-100, the outer pair being darker.
std::vector<ui::Color> analagousColorsFromHue(float h, float s, float b, float a) {
    return { hsbColor(addDegrees(30, h), s - 5, b - 10, a), hsbColor(addDegrees(15, h), s - 5, b - 5, a),
             hsbColor(addDegrees(-15, h), s - 5, b - 5, a), hsbColor(addDegrees(-30, h), s - 5, b - 10, a) };
}

// Keeps the hue and varies the rest: saturation 60 and brightness 90 give the pairs (30, 30), (60,
// 45), (20, 60) and (60, 72).
std::vector<ui::Color> monochromaticColorsFromHue(float h, float s, float b, float a) {
    return { hsbColor(h, s / 2, b / 3, a), hsbColor(h, s, b / 2, a), hsbColor(h, s / 3, 2 * b / 3, a),
             hsbColor(h, s, 4 * b / 5, a) };
}

// Two hues a third of a turn either side of the base. Each comes once unchanged and once slightly
// darker with saturation raised by a sixth, so 60 becomes 70.
std::vector<ui::Color> triadColorsFromHue(float h, float s, float b, float a) {
    return { hsbColor(addDegrees(120, h), 7 * s / 6, b - 5, a), hsbColor(addDegrees(120, h), s, b, a),
             hsbColor(addDegrees(240, h), s, b, a), hsbColor(addDegrees(240, h), 7 * s / 6, b - 5, a) };
}

// The first two keep the base hue and the last two take the opposite one. Saturation is cut to
// five sevenths in the second and fourth, so 70 becomes 50.
std::vector<ui::Color> complementaryColorsFromHue(float h, float s, float b, float a) {
    return { hsbColor(h, s, 4 * b / 5, a), hsbColor(h, 5 * s / 7, b, a), hsbColor(addDegrees(180, h), s, b, a),
             hsbColor(addDegrees(180, h), 5 * s / 7, b, a) };
}

std::optional<std::vector<ui::Color>> colorSchemeOfType(const ui::Color& color, int type) {
    std::vector<double> hsba = hsbaArray(color);
    // Scaled up to degrees and percentages because the scheme functions add and subtract in those
    // units; hsbColor() scales back.
    float h = static_cast<float>(hsba[0] * 360);
    float s = static_cast<float>(hsba[1] * 100);
    float b = static_cast<float>(hsba[2] * 100);
    float a = static_cast<float>(hsba[3]);
    switch (type) {
    case ColorSchemeAnalagous:
        return analagousColorsFromHue(h, s, b, a);
    case ColorSchemeMonochromatic:
        return monochromaticColorsFromHue(h, s, b, a);
    case ColorSchemeTriad:
        return triadColorsFromHue(h, s, b, a);
    case ColorSchemeComplementary:
        return complementaryColorsFromHue(h, s, b, a);
    default:
        // An unknown type gives no list at all, which callers must tell apart from a list of
        // colours.
        return std::nullopt;
    }
}

ui::Color blackOrWhiteContrastingColor(const ui::Color& color) {
    std::vector<double> rgba = rgbaArray(color);
    // Weighted darkness, with green counting most and alpha ignored. Pure green gives 0.413 and so
    // black; pure red gives 0.701 and so white. A pattern colour reads as zeros and gets white.
    double d = 1 - (0.299 * rgba[0] + 0.587 * rgba[1] + 0.114 * rgba[2]);
    return d < 0.5 ? ui::Color::black() : ui::Color::whiteColor();
}

ui::Color complementaryColor(const ui::Color& color) {
    std::vector<double> hsba = hsbaArray(color);
    // Half a turn round the hue circle: 0.75 is 270 degrees, plus 180 is 450, wrapped to 90, so
    // 0.25.
    float turned = addDegrees(180, static_cast<float>(hsba[0] * 360)) / 360;
    return ui::Color::hsb(turned, hsba[1], hsba[2], hsba[3]);
}

// ---------------------------------------------------------------------------------------
// Distance and sorting

double distanceFromColor(const ui::Color& color, const std::any& other, int type) {
    // The pointer form of any_cast answers null instead of throwing when the value is empty or of
    // another type. The largest float then ranks such a value as farthest away.
    const ui::Color* second = std::any_cast<ui::Color>(&other);
    if (!second) {
        return std::numeric_limits<float>::max();
    }
    Lab one = labOf(color);
    Lab two = labOf(*second);
    // Straight-line distance in Lab: differences of 3, 4 and 0 give 5.
    if (type == ColorDistanceCIE76) {
        float dL = one.L - two.L;
        float da = one.a - two.a;
        float db = one.b - two.b;
        return std::sqrt(dL * dL + da * da + db * db);
    }
    if (type == ColorDistanceCIE94) {
        // The first colour acts as the reference here, so the order of the arguments matters.
        return cie94(one, two);
    }
    // Also the answer for any type value other than the two tested above.
    return cie2000(one, two);
}

ColorDictionary colorsForComparison(const ui::Color& color, unsigned comparison, std::string* key, bool* greater) {
    const char* name = "RGBA-r";
    bool largestFirst = true;
    bool hsb = false;
    // 0 and 1 sort by brightness, 2 and 3 by saturation, the odd number of each pair putting the
    // largest first. 5 and 6 are green and blue; 4 and unknown numbers keep the defaults set
    // above, red with the largest first.
    switch (comparison) {
    case 0:
    case 1:
        name = "HSBA-b";
        largestFirst = comparison == 1;
        hsb = true;
        break;
    case 2:
    case 3:
        name = "HSBA-s";
        largestFirst = comparison == 3;
        hsb = true;
        break;
    case 5:
        name = "RGBA-g";
        break;
    case 6:
        name = "RGBA-b";
        break;
    default:
        break;
    }
    // Both out places may be null, for callers that only want the values.
    if (key) {
        *key = name;
    }
    if (greater) {
        *greater = largestFirst;
    }
    // Must be the dictionary that holds the chosen key, which is why the hsb flag is set along
    // with the name.
    return hsb ? hsbaDictionary(color) : rgbaDictionary(color);
}

// Negative means the first value goes first. For 5 and 3 this gives -1 when the largest leads and
// 1 otherwise.
int compareValue(float first, float second, bool greaterThan) {
    if (first == second) {
        return 0;
    }
    bool firstIsLarger = first > second;
    return firstIsLarger == greaterThan ? -1 : 1;
}

int compareColor(const std::any& first, const std::any& second, unsigned comparison) {
    const ui::Color* one = std::any_cast<ui::Color>(&first);
    const ui::Color* two = std::any_cast<ui::Color>(&second);
    // A value that is not a colour ties with everything, so no order is imposed on it.
    if (!one || !two) {
        return 0;
    }
    std::string key;
    bool greater = false;
    ColorDictionary a = colorsForComparison(*one, comparison, &key, &greater);
    // Key and direction depend only on the comparison number, so those from the first call serve
    // for both colours.
    ColorDictionary b = colorsForComparison(*two, comparison, nullptr, nullptr);
    return compareValue(static_cast<float>(a[key]), static_cast<float>(b[key]), greater);
}

std::vector<ui::Color> sortColors(const std::vector<ui::Color>& colors, unsigned comparison) {
    // Sorts a copy, leaving the caller's list as it was. The stable sort keeps colours with equal
    // keys in their given order.
    std::vector<ui::Color> sorted = colors;
    std::stable_sort(sorted.begin(), sorted.end(), [comparison](const ui::Color& a, const ui::Color& b) {
        // Each colour is wrapped in a std::any and converted to a dictionary for every comparison,
        // so the cost grows quickly with long lists.
        return compareColor(a, b, comparison) < 0;
    });
    return sorted;
}

// ---------------------------------------------------------------------------------------
// The named palette

ui::Color infoBlueColor() {
    // The named colours give channels on 0-255, which colorWithR() divides by 255, and an alpha of
    // 1. A new colour is built on each call.
    return colorWithR(47, 112, 225, 1);
}
ui::Color successColor() {
    return colorWithR(83, 215, 106, 1);
}
ui::Color warningColor() {
    return colorWithR(221, 170, 59, 1);
}
ui::Color dangerColor() {
    return colorWithR(229, 0, 15, 1);
}
ui::Color antiqueWhiteColor() {
    return colorWithR(250, 235, 215, 1);
}
ui::Color oldLaceColor() {
    return colorWithR(253, 245, 230, 1);
}
ui::Color ivoryColor() {
    return colorWithR(255, 255, 240, 1);
}
ui::Color seashellColor() {
    return colorWithR(255, 245, 238, 1);
}
ui::Color ghostWhiteColor() {
    return colorWithR(248, 248, 255, 1);
}
ui::Color snowColor() {
    return colorWithR(255, 250, 250, 1);
}
ui::Color linenColor() {
    return colorWithR(250, 240, 230, 1);
}
ui::Color black25PercentColor() {
    // The percentage in the name is passed on directly as the white level: 25 is 0.25 and 75 is
    // 0.75.
    return ui::Color::white(0.25, 1);
}
ui::Color black50PercentColor() {
    return ui::Color::white(0.5, 1);
}
ui::Color black75PercentColor() {
    return ui::Color::white(0.75, 1);
}
ui::Color warmGrayColor() {
    return colorWithR(133, 117, 112, 1);
}
ui::Color coolGrayColor() {
    return colorWithR(118, 122, 133, 1);
}
ui::Color charcoalColor() {
    // Equal channels make a neutral grey, each about 0.13 after the division.
    return colorWithR(34, 34, 34, 1);
}
ui::Color tealColor() {
    return colorWithR(28, 160, 170, 1);
}
ui::Color steelBlueColor() {
    return colorWithR(103, 153, 170, 1);
}
ui::Color robinEggColor() {
    return colorWithR(141, 218, 247, 1);
}
ui::Color pastelBlueColor() {
    return colorWithR(99, 161, 247, 1);
}
ui::Color turquoiseColor() {
    return colorWithR(112, 219, 219, 1);
}
ui::Color skyBlueColor() {
    return colorWithR(0, 178, 238, 1);
}
ui::Color indigoColor() {
    return colorWithR(13, 79, 139, 1);
}
ui::Color denimColor() {
    return colorWithR(67, 114, 170, 1);
}
ui::Color blueberryColor() {
    return colorWithR(89, 113, 173, 1);
}
ui::Color cornflowerColor() {
    return colorWithR(100, 149, 237, 1);
}
ui::Color babyBlueColor() {
    return colorWithR(190, 220, 230, 1);
}
ui::Color midnightBlueColor() {
    return colorWithR(13, 26, 35, 1);
}
ui::Color fadedBlueColor() {
    return colorWithR(23, 137, 155, 1);
}
ui::Color icebergColor() {
    return colorWithR(200, 213, 219, 1);
}
ui::Color waveColor() {
    return colorWithR(102, 169, 251, 1);
}
ui::Color emeraldColor() {
    return colorWithR(1, 152, 117, 1);
}
ui::Color grassColor() {
    return colorWithR(99, 214, 74, 1);
}
ui::Color pastelGreenColor() {
    return colorWithR(126, 242, 124, 1);
}
ui::Color seafoamColor() {
    return colorWithR(77, 226, 140, 1);
}
ui::Color paleGreenColor() {
    return colorWithR(176, 226, 172, 1);
}
ui::Color cactusGreenColor() {
    return colorWithR(99, 111, 87, 1);
}
ui::Color chartreuseColor() {
    return colorWithR(69, 139, 0, 1);
}
ui::Color hollyGreenColor() {
    return colorWithR(32, 87, 66, 1);
}
ui::Color oliveColor() {
    return colorWithR(91, 114, 34, 1);
}
ui::Color oliveDrabColor() {
    return colorWithR(107, 142, 35, 1);
}
ui::Color moneyGreenColor() {
    return colorWithR(134, 198, 124, 1);
}
ui::Color honeydewColor() {
    return colorWithR(216, 255, 231, 1);
}
ui::Color limeColor() {
    return colorWithR(56, 237, 56, 1);
}
ui::Color cardTableColor() {
    return colorWithR(87, 121, 107, 1);
}
ui::Color salmonColor() {
    return colorWithR(233, 87, 95, 1);
}
ui::Color brickRedColor() {
    return colorWithR(151, 27, 16, 1);
}
ui::Color easterPinkColor() {
    return colorWithR(241, 167, 162, 1);
}
ui::Color grapefruitColor() {
    return colorWithR(228, 31, 54, 1);
}
ui::Color pinkColor() {
    return colorWithR(255, 95, 154, 1);
}
ui::Color indianRedColor() {
    return colorWithR(205, 92, 92, 1);
}
ui::Color strawberryColor() {
    return colorWithR(190, 38, 37, 1);
}
ui::Color coralColor() {
    return colorWithR(240, 128, 128, 1);
}
ui::Color maroonColor() {
    return colorWithR(80, 20, 15, 1);
}
ui::Color watermelonColor() {
    return colorWithR(242, 71, 63, 1);
}
ui::Color tomatoColor() {
    return colorWithR(255, 99, 71, 1);
}
ui::Color pinkLipstickColor() {
    return colorWithR(255, 105, 180, 1);
}
ui::Color paleRoseColor() {
    return colorWithR(255, 228, 225, 1);
}
ui::Color crimsonColor() {
    return colorWithR(187, 18, 36, 1);
}
ui::Color eggplantColor() {
    return colorWithR(105, 5, 98, 1);
}
ui::Color pastelPurpleColor() {
    return colorWithR(207, 100, 235, 1);
}
ui::Color palePurpleColor() {
    return colorWithR(229, 180, 235, 1);
}
ui::Color coolPurpleColor() {
    return colorWithR(140, 93, 228, 1);
}
ui::Color violetColor() {
    return colorWithR(191, 95, 255, 1);
}
ui::Color plumColor() {
    return colorWithR(139, 102, 139, 1);
}
ui::Color lavenderColor() {
    return colorWithR(204, 153, 204, 1);
}
ui::Color raspberryColor() {
    return colorWithR(135, 38, 87, 1);
}
ui::Color fuschiaColor() {
    return colorWithR(255, 20, 147, 1);
}
ui::Color grapeColor() {
    return colorWithR(54, 11, 88, 1);
}
ui::Color periwinkleColor() {
    return colorWithR(135, 159, 237, 1);
}
ui::Color orchidColor() {
    return colorWithR(218, 112, 214, 1);
}
ui::Color goldenrodColor() {
    return colorWithR(215, 170, 51, 1);
}
ui::Color yellowGreenColor() {
    return colorWithR(192, 242, 39, 1);
}
ui::Color bananaColor() {
    return colorWithR(229, 227, 58, 1);
}
ui::Color mustardColor() {
    return colorWithR(205, 171, 45, 1);
}
ui::Color buttermilkColor() {
    return colorWithR(254, 241, 181, 1);
}
ui::Color goldColor() {
    return colorWithR(139, 117, 18, 1);
}
ui::Color creamColor() {
    return colorWithR(240, 226, 187, 1);
}
ui::Color lightCreamColor() {
    return colorWithR(240, 238, 215, 1);
}
ui::Color wheatColor() {
    return colorWithR(240, 238, 215, 1);
}
ui::Color beigeColor() {
    return colorWithR(245, 245, 220, 1);
}
ui::Color peachColor() {
    return colorWithR(242, 187, 97, 1);
}
ui::Color burntOrangeColor() {
    return colorWithR(184, 102, 37, 1);
}
ui::Color pastelOrangeColor() {
    return colorWithR(248, 197, 143, 1);
}
ui::Color cantaloupeColor() {
    return colorWithR(250, 154, 79, 1);
}
ui::Color carrotColor() {
    return colorWithR(237, 145, 33, 1);
}
ui::Color mandarinColor() {
    return colorWithR(247, 145, 55, 1);
}
ui::Color chiliPowderColor() {
    return colorWithR(199, 63, 23, 1);
}
ui::Color burntSiennaColor() {
    return colorWithR(138, 54, 15, 1);
}
ui::Color chocolateColor() {
    return colorWithR(94, 38, 5, 1);
}
ui::Color coffeeColor() {
    return colorWithR(141, 60, 15, 1);
}
ui::Color cinnamonColor() {
    return colorWithR(123, 63, 9, 1);
}
ui::Color almondColor() {
    return colorWithR(196, 142, 72, 1);
}
ui::Color eggshellColor() {
    return colorWithR(252, 230, 201, 1);
}
ui::Color sandColor() {
    return colorWithR(222, 182, 151, 1);
}
ui::Color mudColor() {
    return colorWithR(70, 45, 29, 1);
}
ui::Color siennaColor() {
    return colorWithR(160, 82, 45, 1);
}
ui::Color dustColor() {
    return colorWithR(236, 214, 197, 1);
}
