/*
 * Formats points, sizes, rectangles and insets as braced text, each rectangle built from the
 * strings of its parts, so origin (1, 2.5) with size 3 by 4 gives {{1, 2.5}, {3, 4}}.
 */
#include "platform/ui/Geometry.h"

#include "platform/foundation/Log.h"

namespace ui {

// Shortest exact-enough text: whole numbers print without decimals.
static std::string number(double v) {
    // Infinity equals its own floor, so the magnitude bound sends it to %g along with huge values;
    // NaN fails the equality.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        return fnd::stringFormat("%.0f", v);
    }
    return fnd::stringFormat("%g", v);
}

std::string toString(const Point& p) {
    return "{" + number(p.x) + ", " + number(p.y) + "}";
}

std::string toString(const Size& s) {
    return "{" + number(s.width) + ", " + number(s.height) + "}";
}

std::string toString(const Rect& r) {
    return "{" + toString(r.origin) + ", " + toString(r.size) + "}";
}

std::string toString(const EdgeInsets& e) {
    return "{" + number(e.top) + ", " + number(e.left) + ", " + number(e.bottom) + ", " + number(e.right) + "}";
}

} // namespace ui
