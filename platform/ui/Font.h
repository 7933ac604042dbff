#pragma once

#include <string>

namespace ui {

// A font as a value: a family (or a full face name such as "HelveticaNeue-Light"), a size
// in points and a weight. Metrics come from the text engine (TextLayout.cpp) and are
// cached per face and size.
struct Font {
    enum class Weight { Regular, Light, Medium, Bold };

    std::string name; // "" means the system font
    double pointSize { 17 };
    Weight weight { Weight::Regular };

    static Font systemFont(double size) { return { "", size, Weight::Regular }; }
    static Font boldSystemFont(double size) { return { "", size, Weight::Bold }; }
    // A named face; unknown names fall back to the system font of that size, as the
    // platform does. "Helvetica-Bold" style names carry their weight.
    static Font named(const std::string& faceName, double size);

    Font withSize(double size) const {
        Font f = *this;
        f.pointSize = size;
        return f;
    }
    bool isSystem() const { return name.empty(); }

    // Metrics in points: ascender above the baseline (positive), descender below it
    // (negative), the recommended line height, and the extra leading between lines.
    double ascender() const;
    double descender() const;
    double lineHeight() const;
    double leading() const;
    double capHeight() const;

    std::string description() const;
    bool operator==(const Font&) const = default;
};

} // namespace ui
