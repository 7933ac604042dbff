#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"
#include "platform/ui/TimingFunction.h"

namespace ui {

// A value of an animatable layer property.
using AnimationValue = std::variant<double, Point, Size, Rect, Color, AffineTransform, Path>;

// The value a fraction t of the way from `from` to `to` (t may leave 0...1 for springs).
// Values of different kinds, and paths of different shapes, jump at the half-way point.
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double t);
std::string describe(const AnimationValue& value);

// An explicit animation of one or more layer properties (key paths such as "opacity",
// "position", "bounds", "transform", "transform.rotation.z", "path", "strokeEnd"). It is
// a value: a layer keeps its own copy from addAnimation().
//
// Times are on the media clock (the main run loop's clock: virtual in tests).
struct LayerAnimation {
    enum class FillMode { Removed, Forwards, Backwards, Both };
    struct Track {
        std::string keyPath;
        std::optional<AnimationValue> from; // none: the presentation value when added
        std::optional<AnimationValue> to;   // none: the layer's model value
    };
    static constexpr double kForever = std::numeric_limits<double>::infinity();

    std::vector<Track> tracks; // several tracks make a group
    double durationSeconds { 0.25 };
    double beginTime { 0 }; // media time of the start; 0: when added
    TimingFunction timing { TimingFunction::linear() };
    double repeatCount { 1 }; // kForever repeats until removed
    bool autoreverses { false };
    FillMode fillMode { FillMode::Removed };
    bool removedOnCompletion { true };
    // Called once when the animation ends: finished is true when it ran to its end,
    // false when it was removed, replaced or its layer left the tree first.
    std::function<void(bool finished)> onStop;

    static LayerAnimation basic(std::string keyPath, std::optional<AnimationValue> from,
                                std::optional<AnimationValue> to, double durationSeconds);

    // Seconds from the start to the end of the last repetition (infinite when forever).
    double activeDuration() const;
    std::string description() const;
};

// The current media time: the main run loop's clock.
double mediaTime();

// An affine transform as scale, shear, rotation (radians) and translation, applied in
// that order; compose() is the inverse of decompose().
struct TransformParts {
    double scaleX { 1 };
    double scaleY { 1 };
    double shear { 0 };
    double rotation { 0 };
    double translateX { 0 };
    double translateY { 0 };
};
TransformParts decompose(const AffineTransform& transform);
AffineTransform compose(const TransformParts& parts);

} // namespace ui
