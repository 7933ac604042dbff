/*
 * Sorts face names into three kinds of typeface, reads a weight from their style suffix and gives
 * each kind a list of font families. Font::named() settles name and weight when a font is made;
 * fontFamilyList() looks the name up again later, because a Font stores its name but not its kind.
 * Both go through the same table, so a family not found there ends up with the sans list either
 * way.
 */
#include "platform/ui/Font.h"

#include "platform/foundation/Log.h"
#include "platform/ui/FontFaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace ui {

namespace {

enum class Kind { Sans, Serif, Mono };

constexpr const char* kSansFamilies = "Liberation Sans,Noto Sans CJK SC,DejaVu Sans";
constexpr const char* kSerifFamilies = "Liberation Serif,Noto Serif CJK SC,DejaVu Serif";
constexpr const char* kMonoFamilies = "Liberation Mono,Noto Sans Mono CJK SC,DejaVu Sans Mono";

struct KnownFamily {
    std::string_view family; // the face name up to its "-" style suffix
    Kind kind;
};

// Platform face families the screens may name, by kind. Anything else is unknown.
constexpr std::array kKnownFamilies {
    KnownFamily { "Helvetica", Kind::Sans },  KnownFamily { "HelveticaNeue", Kind::Sans },
    KnownFamily { "Arial", Kind::Sans },      KnownFamily { "ArialMT", Kind::Sans },
    KnownFamily { "PingFangSC", Kind::Sans }, KnownFamily { "PingFang SC", Kind::Sans },
    KnownFamily { "STHeitiSC", Kind::Sans },  KnownFamily { "Heiti SC", Kind::Sans },
    KnownFamily { "Verdana", Kind::Sans },    KnownFamily { "Avenir", Kind::Sans },
    KnownFamily { "AvenirNext", Kind::Sans }, KnownFamily { "GillSans", Kind::Sans },
    KnownFamily { "Futura", Kind::Sans },     KnownFamily { "TrebuchetMS", Kind::Sans },
    KnownFamily { "Times", Kind::Serif },     KnownFamily { "TimesNewRomanPSMT", Kind::Serif },
    KnownFamily { "Georgia", Kind::Serif },   KnownFamily { "Baskerville", Kind::Serif },
    KnownFamily { "Palatino", Kind::Serif },  KnownFamily { "STSongti-SC", Kind::Serif },
    KnownFamily { "Courier", Kind::Mono },    KnownFamily { "CourierNewPSMT", Kind::Mono },
    KnownFamily { "Menlo", Kind::Mono },
};

// Matches the part before the first "-" exactly, letter case included: "HelveticaNeue-Light" looks
// for "HelveticaNeue". Without a dash, find() gives npos and the whole name is compared.
const KnownFamily* findFamily(std::string_view faceName) {
    std::string_view family = faceName.substr(0, faceName.find('-'));
    for (const auto& known : kKnownFamilies) {
        if (known.family == family) {
            return &known;
        }
    }
    return nullptr;
}

// "Helvetica-Bold", "HelveticaNeue-Light", "HelveticaNeue-CondensedBold", "Arial-BoldMT".
Font::Weight weightOfFaceName(std::string_view faceName) {
    size_t dash = faceName.find('-');
    if (dash == std::string_view::npos) {
        return Font::Weight::Regular;
    }
    std::string_view style = faceName.substr(dash + 1);
    // Finds the word anywhere in the style, so "CondensedBold" and "BoldMT" both count as bold;
    // when several words match, the earlier test wins.
    auto has = [&](std::string_view word) { return style.find(word) != std::string_view::npos; };
    if (has("Bold") || has("Heavy") || has("Black")) {
        return Font::Weight::Bold;
    }
    if (has("Medium") || has("Semibold") || has("DemiBold")) {
        return Font::Weight::Medium;
    }
    if (has("Light") || has("Thin")) {
        return Font::Weight::Light;
    }
    return Font::Weight::Regular;
}

} // namespace

Font Font::named(const std::string& faceName, double size) {
    // The fallback drops the weight along with the name: an unknown "Foo-Bold" becomes the regular
    // system font.
    if (faceName.empty() || !findFamily(faceName)) {
        return systemFont(size);
    }
    return { faceName, size, weightOfFaceName(faceName) };
}

std::string Font::description() const {
    // Indexed by the enum's value, so the order here must follow Font::Weight.
    static constexpr const char* kWeightNames[] = { "", " light", " medium", " bold" };
    const char* weightName = kWeightNames[static_cast<int>(weight)];
    if (isSystem()) {
        return fnd::stringFormat("system%s %g", weightName, pointSize);
    }
    return fnd::stringFormat("%s %g", name.c_str(), pointSize);
}

const char* fontFamilyList(const Font& font) {
    // A Font can also be filled in without named(), so its name may still be unknown here; the
    // null result then selects the sans list.
    const KnownFamily* known = font.isSystem() ? nullptr : findFamily(font.name);
    switch (known ? known->kind : Kind::Sans) {
    case Kind::Serif:
        return kSerifFamilies;
    case Kind::Mono:
        return kMonoFamilies;
    case Kind::Sans:
        break;
    }
    return kSansFamilies;
}

double effectivePointSize(double pointSize) {
    constexpr double kDefaultSize = 17;
    constexpr double kLargestSize = 2048;
    // NaN needs the explicit test, as it would pass both the comparison and std::min. Infinity
    // gives 17 rather than the upper limit, while a finite 5000 is cut to 2048.
    if (!std::isfinite(pointSize) || pointSize <= 0) {
        return kDefaultSize;
    }
    return std::min(pointSize, kLargestSize);
}

} // namespace ui
