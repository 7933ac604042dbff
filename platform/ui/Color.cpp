/*
 * Converts colours between RGB components, hue/saturation/brightness and a packed 8-bit form.
 * hsb() and getHsb() undo each other up to rounding, though greys lose their hue and black its
 * saturation too. A set pattern takes precedence over the components in getHsb() and
 * description(), while rgba8() packs the components regardless.
 */
#include "platform/ui/Color.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace ui {

Color Color::hsb(double hue, double saturation, double brightness, double a) {
    hue = hue - std::floor(hue);
    saturation = std::clamp(saturation, 0.0, 1.0);
    brightness = std::clamp(brightness, 0.0, 1.0);
    if (saturation == 0) {
        return rgb(brightness, brightness, brightness, a);
    }
    double h = hue * 6.0;
    // A tiny negative hue can wrap to exactly 1.0 through rounding, which makes h 6; the modulo
    // folds that back to sector 0.
    int sector = static_cast<int>(std::floor(h)) % 6;
    double f = h - std::floor(h);
    double p = brightness * (1 - saturation);
    double q = brightness * (1 - saturation * f);
    double t = brightness * (1 - saturation * (1 - f));
    switch (sector) {
    case 0:
        return rgb(brightness, t, p, a);
    case 1:
        return rgb(q, brightness, p, a);
    case 2:
        return rgb(p, brightness, t, a);
    case 3:
        return rgb(p, q, brightness, a);
    case 4:
        return rgb(t, p, brightness, a);
    default:
        return rgb(brightness, p, q, a);
    }
}

Color Color::patternImage(std::shared_ptr<const Image> image) {
    Color c = rgb(0, 0, 0, 1);
    c.pattern = std::move(image);
    return c;
}

bool Color::getHsb(double& hue, double& saturation, double& brightness, double& a) const {
    if (pattern) {
        return false;
    }
    double mx = std::max({ red, green, blue });
    double mn = std::min({ red, green, blue });
    double delta = mx - mn;
    brightness = mx;
    saturation = mx == 0 ? 0 : delta / mx;
    if (delta == 0) {
        hue = 0;
    } else if (mx == red) {
        // fmod keeps the sign, so reds leaning towards blue come out negative and are wrapped
        // below: (1, 0, 0.5) gives -0.5 / 6, then about 0.917.
        hue = std::fmod((green - blue) / delta, 6.0) / 6.0;
    } else if (mx == green) {
        hue = ((blue - red) / delta + 2.0) / 6.0;
    } else {
        hue = ((red - green) / delta + 4.0) / 6.0;
    }
    if (hue < 0) {
        hue += 1.0;
    }
    a = alpha;
    return true;
}

uint32_t Color::rgba8() const {
    // Clamping first keeps each channel within 8 bits, so none spills into its neighbour when
    // shifted.
    auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return (c(red) << 24) | (c(green) << 16) | (c(blue) << 8) | c(alpha);
}

std::string Color::description() const {
    if (pattern) {
        return "pattern";
    }
    return fnd::stringFormat("#%08x", rgba8());
}

} // namespace ui
