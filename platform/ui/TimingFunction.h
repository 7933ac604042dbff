#pragma once

#include <string>

namespace ui {

// How an animation's progress follows its time: the usual cubic curves, or a damped
// spring that settles at the end of the animation's duration.
class TimingFunction {
public:
    enum class Kind { Linear, EaseIn, EaseOut, EaseInOut, Default, CubicBezier, Spring };

    static TimingFunction linear() { return TimingFunction(Kind::Linear); }
    static TimingFunction easeIn() { return TimingFunction(Kind::EaseIn); }
    static TimingFunction easeOut() { return TimingFunction(Kind::EaseOut); }
    static TimingFunction easeInOut() { return TimingFunction(Kind::EaseInOut); }
    // The platform's default curve for layer animations.
    static TimingFunction defaultCurve() { return TimingFunction(Kind::Default); }
    static TimingFunction cubicBezier(double x1, double y1, double x2, double y2);
    // dampingRatio 1 settles without overshoot, smaller values oscillate; velocity is the
    // initial speed relative to the whole distance per second (1.5: the distance in
    // 0.67 s at first).
    static TimingFunction spring(double dampingRatio, double initialVelocity);

    TimingFunction() = default;

    // Progress (0 at the start, 1 at the end; a spring may overshoot) at time fraction
    // t in 0...1 of an animation lasting durationSeconds.
    double progress(double t, double durationSeconds) const;

    Kind kind() const { return m_kind; }
    double dampingRatio() const { return m_damping; }
    double initialVelocity() const { return m_velocity; }
    std::string description() const;

    bool operator==(const TimingFunction&) const = default;

private:
    explicit TimingFunction(Kind kind);

    Kind m_kind { Kind::Linear };
    double m_x1 { 0 }, m_y1 { 0 }, m_x2 { 1 }, m_y2 { 1 };
    double m_damping { 1 };
    double m_velocity { 0 };
};

} // namespace ui
