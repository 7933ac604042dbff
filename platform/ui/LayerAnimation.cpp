/*
 * Blends, describes and times the values that animations put on layers. interpolate() and
 * describe() dispatch on the kind held by an AnimationValue through the visitors Lerp and
 * Describe; transforms go through decompose() and compose(), so that they blend as scale, shear,
 * rotation and translation instead of raw matrix entries. LayerAnimation's methods build a
 * one-track animation, work out how long it runs and print it. The functions keep no state of
 * their own; mediaTime() reads the main run loop's clock.
 */
#include "platform/ui/LayerAnimation.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <cmath>
#include <numbers>

namespace ui {

namespace {

// t is not clamped, so a value outside 0 to 1 extrapolates: from 10 to 20 at t = 1.2 gives 22.
double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

Point lerp(Point a, Point b, double t) {
    return { lerp(a.x, b.x, t), lerp(a.y, b.y, t) };
}

// Compares structure only, not coordinates. The path lerp below relies on it: that walks both
// element lists by one index and takes each kind and arc direction from the first path.
bool sameShape(const Path& a, const Path& b) {
    const auto& ea = a.elements();
    const auto& eb = b.elements();
    if (ea.size() != eb.size()) {
        return false;
    }
    for (size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].kind != eb[i].kind || ea[i].clockwise != eb[i].clockwise) {
            return false;
        }
    }
    return true;
}

// Precondition: sameShape(a, b). With fewer elements in b, eb[i] would read past its end.
Path lerp(const Path& a, const Path& b, double t) {
    Path out;
    const auto& ea = a.elements();
    const auto& eb = b.elements();
    for (size_t i = 0; i < ea.size(); ++i) {
        const auto& x = ea[i];
        const auto& y = eb[i];
        using Kind = Path::Element::Kind;
        switch (x.kind) {
        case Kind::MoveTo:
            out.moveTo(lerp(x.point, y.point, t));
            break;
        case Kind::LineTo:
            out.lineTo(lerp(x.point, y.point, t));
            break;
        case Kind::QuadCurveTo:
            out.quadCurveTo(lerp(x.point, y.point, t), lerp(x.control1, y.control1, t));
            break;
        case Kind::CurveTo:
            out.curveTo(lerp(x.point, y.point, t), lerp(x.control1, y.control1, t), lerp(x.control2, y.control2, t));
            break;
        case Kind::Arc:
            // Arc angles blend as plain numbers, with no short-way correction like the one for
            // transforms.
            out.addArc(lerp(x.point, y.point, t), lerp(x.radius, y.radius, t), lerp(x.startAngle, y.startAngle, t),
                       lerp(x.endAngle, y.endAngle, t), x.clockwise);
            break;
        case Kind::Close:
            out.close();
            break;
        }
    }
    return out;
}

struct Lerp {
    double t;
    AnimationValue operator()(double a, double b) const { return lerp(a, b, t); }
    AnimationValue operator()(Point a, Point b) const { return lerp(a, b, t); }
    AnimationValue operator()(Size a, Size b) const {
        return Size { lerp(a.width, b.width, t), lerp(a.height, b.height, t) };
    }
    AnimationValue operator()(const Rect& a, const Rect& b) const {
        return Rect { lerp(a.origin, b.origin, t),
                      Size { lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t) } };
    }
    AnimationValue operator()(const Color& a, const Color& b) const {
        // A pattern has no components to blend, so the colour switches whole at the halfway point.
        if (a.pattern || b.pattern) {
            return t < 0.5 ? a : b;
        }
        return Color::rgb(lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t),
                          lerp(a.alpha, b.alpha, t));
    }
    AnimationValue operator()(const AffineTransform& a, const AffineTransform& b) const {
        TransformParts x = decompose(a), y = decompose(b);
        // Turn the short way round.
        double delta = y.rotation - x.rotation;
        // Both rotations come from atan2, so they differ by less than two full turns and one
        // correction is enough. From 170 to -170 degrees delta is -340; the target becomes 190 and
        // the layer turns 20 degrees instead of 340.
        if (delta > std::numbers::pi) {
            y.rotation -= 2 * std::numbers::pi;
        } else if (delta < -std::numbers::pi) {
            y.rotation += 2 * std::numbers::pi;
        }
        return compose({ lerp(x.scaleX, y.scaleX, t), lerp(x.scaleY, y.scaleY, t), lerp(x.shear, y.shear, t),
                         lerp(x.rotation, y.rotation, t), lerp(x.translateX, y.translateX, t),
                         lerp(x.translateY, y.translateY, t) });
    }
    AnimationValue operator()(const Path& a, const Path& b) const {
        if (!sameShape(a, b)) {
            return t < 0.5 ? a : b;
        }
        return lerp(a, b, t);
    }
    // Catches the pairs without an overload above, such as two different kinds, which std::visit
    // needs to be callable too. They switch from a to b at t = 0.5.
    template <class A, class B>
    AnimationValue operator()(const A& a, const B& b) const {
        if (t < 0.5) {
            return a;
        }
        return b;
    }
};

// %g keeps six significant digits and drops trailing zeros: 0.25 prints as 0.25, 1000000 as 1e+06.
std::string num(double v) {
    return fnd::stringFormat("%g", v);
}

// Has no catch-all, so a kind added to AnimationValue needs an overload here that accepts it.
struct Describe {
    std::string operator()(double v) const { return num(v); }
    std::string operator()(Point p) const { return toString(p); }
    std::string operator()(Size s) const { return toString(s); }
    std::string operator()(const Rect& r) const { return toString(r); }
    std::string operator()(const Color& c) const { return c.description(); }
    std::string operator()(const AffineTransform& m) const {
        return "[" + num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.tx) + " " + num(m.ty) +
               "]";
    }
    std::string operator()(const Path& p) const { return "path(" + p.description() + ")"; }
};

} // namespace

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double t) {
    return std::visit(Lerp { t }, from, to);
}

std::string describe(const AnimationValue& value) {
    return std::visit(Describe {}, value);
}

// An absent from or to stays absent in the track; nothing is filled in here.
LayerAnimation LayerAnimation::basic(std::string keyPath, std::optional<AnimationValue> from,
                                     std::optional<AnimationValue> to, double durationSeconds) {
    LayerAnimation a;
    a.tracks.push_back({ std::move(keyPath), std::move(from), std::move(to) });
    a.durationSeconds = durationSeconds;
    return a;
}

// A repeat count below 1 still plays one cycle, and autoreversing doubles each cycle: 0.5 s
// repeated 3 times with autoreverse gives 3 s. An infinite count wins even over a zero duration.
double LayerAnimation::activeDuration() const {
    if (std::isinf(repeatCount)) {
        return kForever;
    }
    double cycles = std::max(repeatCount, 1.0);
    return std::max(durationSeconds, 0.0) * cycles * (autoreverses ? 2 : 1);
}

std::string LayerAnimation::description() const {
    std::string keys;
    for (const auto& track : tracks) {
        keys += (keys.empty() ? "" : ",") + track.keyPath;
    }
    std::string out = keys + " " + num(durationSeconds) + "s " + timing.description();
    if (std::isinf(repeatCount)) {
        // Counts of 1 or less print nothing, in line with the single cycle that activeDuration()
        // gives them.
        out += " forever";
    } else if (repeatCount > 1) {
        out += " x" + num(repeatCount);
    }
    return out;
}

// Splits the matrix into the parts that compose() puts together again. scaleX is a length and
// never negative, so a reflection shows up in scaleY through the determinant: a horizontal flip (a
// = -1, d = 1) becomes scaleX 1, scaleY -1 and a rotation of pi.
TransformParts decompose(const AffineTransform& m) {
    TransformParts d;
    d.translateX = m.tx;
    d.translateY = m.ty;
    d.scaleX = std::hypot(m.a, m.b);
    d.rotation = std::atan2(m.b, m.a);
    double det = m.a * m.d - m.b * m.c;
    // A zero scaleX would divide by zero, so the length of the second axis stands in for scaleY,
    // and the shear is then 0.
    d.scaleY = d.scaleX == 0 ? std::hypot(m.c, m.d) : det / d.scaleX;
    d.shear = d.scaleX == 0 || d.scaleY == 0 ? 0 : (m.a * m.c + m.b * m.d) / (d.scaleX * d.scaleY);
    return d;
}

// The order scale, shear, rotation must match the formulas in decompose(). The translation is
// assigned last, straight into the matrix, so the other parts do not scale or turn it.
AffineTransform compose(const TransformParts& d) {
    AffineTransform t = AffineTransform::scale(d.scaleX, d.scaleY);
    t = t.concat(AffineTransform { 1, 0, d.shear, 1, 0, 0 });
    t = t.concat(AffineTransform::rotation(d.rotation));
    t.tx = d.translateX;
    t.ty = d.translateY;
    return t;
}

double mediaTime() {
    return fnd::RunLoop::main().now();
}

} // namespace ui
