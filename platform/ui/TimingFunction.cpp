/*
 * Turns an animation's time fraction into its progress. The end points are answered directly;
 * between them, linear returns the time itself, a spring is evaluated in closed form, and the
 * other kinds solve a cubic curve for the parameter at that time. The constructor fills in the
 * control points of the named curves.
 */
#include "platform/ui/TimingFunction.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// One coordinate of a cubic Bezier from (0,0) to (1,1) with control values p1 and p2.
double bezier(double t, double p1, double p2) {
    double u = 1 - t;
    // With p1 0.42, p2 1 and t 0.5 the terms are 0.1575 + 0.375 + 0.125 = 0.6575.
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

// Derivative of bezier() by t, which the Newton steps divide by.
double bezierSlope(double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

// The curve's y at horizontal position x: Newton steps on x(t), bisection as fallback.
double solveBezier(double x, double x1, double y1, double x2, double y2) {
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = bezier(t, x1, x2) - x;
        if (std::fabs(err) < 1e-7) {
            return bezier(t, y1, y2);
        }
        double slope = bezierSlope(t, x1, x2);
        // Dividing by a nearly flat slope would throw t far outside the curve, so bisection takes
        // over.
        if (std::fabs(slope) < 1e-6) {
            break;
        }
        t -= err / slope;
    }
    // Halving works because x(t) never decreases while x1 and x2 lie in 0...1, which cubicBezier()
    // enforces by clamping.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        double v = bezier(t, x1, x2);
        if (std::fabs(v - x) < 1e-7) {
            break;
        }
        if (v < x) {
            lo = t;
        } else {
            hi = t;
        }
        t = (lo + hi) / 2;
    }
    return bezier(t, y1, y2);
}

// Displacement from the target (starting at -1) of a unit spring, in time scaled so that
// the motion has settled to about 0.1 % at t = 1.
double springProgress(double t, double zeta, double velocity, double duration) {
    // Keeps the division by zeta below finite for zero or negative damping.
    zeta = std::max(zeta, 0.01);
    // A velocity of 1.5 per second over 0.4 s becomes 0.6 per unit of scaled time.
    double v0 = velocity * std::max(duration, 1e-6); // per unit of scaled time
    // Below 1 the decay rate zeta * w0 is 6.9 for any damping, and exp(-6.9) is about 0.001. At
    // critical damping, without initial velocity, (1 + 9.23) * exp(-9.23) gives about the same.
    double w0 = zeta < 1 ? 6.9 / zeta : 9.23;
    double x;
    if (zeta < 1) {
        double wd = w0 * std::sqrt(1 - zeta * zeta);
        // Chosen so that the slope at t = 0 equals v0.
        double b = (v0 - zeta * w0) / wd;
        x = std::exp(-zeta * w0 * t) * (-std::cos(wd * t) + b * std::sin(wd * t));
    } else if (zeta == 1) {
        x = std::exp(-w0 * t) * (-1 + (v0 - w0) * t);
    } else {
        double s = std::sqrt(zeta * zeta - 1);
        double r1 = -w0 * (zeta - s), r2 = -w0 * (zeta + s);
        // c1 and c2 solve the two starting conditions: position c1 + c2 = -1 and speed c1 * r1 +
        // c2 * r2 = v0.
        double c2 = (v0 + r1) / (r2 - r1);
        double c1 = -1 - c2;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return 1 + x;
}

} // namespace

TimingFunction::TimingFunction(Kind kind) : m_kind(kind) {
    switch (kind) {
    case Kind::EaseIn:
        m_x1 = 0.42, m_y1 = 0, m_x2 = 1, m_y2 = 1;
        break;
    case Kind::EaseOut:
        m_x1 = 0, m_y1 = 0, m_x2 = 0.58, m_y2 = 1;
        break;
    case Kind::EaseInOut:
        m_x1 = 0.42, m_y1 = 0, m_x2 = 0.58, m_y2 = 1;
        break;
    case Kind::Default:
        m_x1 = 0.25, m_y1 = 0.1, m_x2 = 0.25, m_y2 = 1;
        break;
    default:
        break;
    }
}

TimingFunction TimingFunction::cubicBezier(double x1, double y1, double x2, double y2) {
    TimingFunction f(Kind::CubicBezier);
    // Only x is limited; y may leave 0...1, letting the curve overshoot.
    f.m_x1 = std::clamp(x1, 0.0, 1.0);
    f.m_y1 = y1;
    f.m_x2 = std::clamp(x2, 0.0, 1.0);
    f.m_y2 = y2;
    return f;
}

TimingFunction TimingFunction::spring(double dampingRatio, double initialVelocity) {
    TimingFunction f(Kind::Spring);
    f.m_damping = dampingRatio;
    f.m_velocity = initialVelocity;
    return f;
}

double TimingFunction::progress(double t, double durationSeconds) const {
    // Written as a negation so that NaN also yields 0.
    if (!(t > 0)) {
        return 0;
    }
    if (t >= 1) {
        // Drops the spring's small remainder, so the animation ends exactly on its target.
        return 1;
    }
    switch (m_kind) {
    case Kind::Linear:
        return t;
    case Kind::Spring:
        return springProgress(t, m_damping, m_velocity, durationSeconds);
    default:
        return solveBezier(t, m_x1, m_y1, m_x2, m_y2);
    }
}

std::string TimingFunction::description() const {
    switch (m_kind) {
    case Kind::Linear:
        return "linear";
    case Kind::EaseIn:
        return "easeIn";
    case Kind::EaseOut:
        return "easeOut";
    case Kind::EaseInOut:
        return "easeInOut";
    case Kind::Default:
        return "default";
    case Kind::CubicBezier:
        return fnd::stringFormat("bezier(%g,%g,%g,%g)", m_x1, m_y1, m_x2, m_y2);
    case Kind::Spring:
        return fnd::stringFormat("spring(damping %g, velocity %g)", m_damping, m_velocity);
    }
    return "linear";
}

} // namespace ui
