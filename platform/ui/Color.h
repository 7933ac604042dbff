#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ui {

class Image;

// An RGBA colour with components in 0...1 (not premultiplied), or a pattern colour that
// tiles an image.
struct Color {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    double alpha { 0 };
    std::shared_ptr<const Image> pattern; // set for pattern colours

    static Color rgb(double r, double g, double b, double a = 1.0) { return { r, g, b, a, nullptr }; }
    static Color rgb255(int r, int g, int b, double a = 1.0) { return { r / 255.0, g / 255.0, b / 255.0, a, nullptr }; }
    static Color white(double w, double a = 1.0) { return { w, w, w, a, nullptr }; }
    static Color hsb(double hue, double saturation, double brightness, double a = 1.0);
    static Color patternImage(std::shared_ptr<const Image> image);

    static Color clear() { return { 0, 0, 0, 0, nullptr }; }
    static Color black() { return white(0); }
    static Color whiteColor() { return white(1); }
    static Color redColor() { return rgb(1, 0, 0); }
    static Color gray() { return white(0.5); }
    static Color lightGray() { return white(2.0 / 3.0); }
    static Color darkGray() { return white(1.0 / 3.0); }

    Color withAlpha(double a) const {
        Color c = *this;
        c.alpha = a;
        return c;
    }
    // Hue, saturation and brightness in 0...1; false for pattern colours.
    bool getHsb(double& hue, double& saturation, double& brightness, double& a) const;
    // 0xRRGGBBAA with rounding, for comparisons and dumps.
    uint32_t rgba8() const;
    bool isClear() const { return alpha <= 0 && !pattern; }
    std::string description() const;

    bool operator==(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha && pattern == o.pattern;
    }
};

} // namespace ui
