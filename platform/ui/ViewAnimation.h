#pragma once

#include <any>
#include <functional>
#include <string>

#include "platform/ui/LayerAnimation.h"

namespace ui {

class Layer;

// Curves of view animations, numbered as the platform numbers them.
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

// Option bits of view animations (the platform's values, so option numbers read the same).
using AnimationOptions = unsigned;
inline constexpr AnimationOptions kAnimationAllowUserInteraction = 1u << 1;
inline constexpr AnimationOptions kAnimationBeginFromCurrentState = 1u << 2;
inline constexpr AnimationOptions kAnimationCurveEaseInOut = 0u << 16;
inline constexpr AnimationOptions kAnimationCurveEaseIn = 1u << 16;
inline constexpr AnimationOptions kAnimationCurveEaseOut = 2u << 16;
inline constexpr AnimationOptions kAnimationCurveLinear = 3u << 16;

TimingFunction timingForCurve(AnimationCurve curve);

// View animations: changes to a view's frame, bounds, centre, transform, alpha or
// background colour (and the same properties of its layer) made inside an animation
// block are not shown at once but animated from their old value to the new one, over the
// duration, on the main run loop's clock. The properties themselves take the new values
// at once; only the presentation moves.
//
// Design notes:
//  1. Blocks nest; a change belongs to the innermost open block. When a block closes,
//     one layer animation is added per changed layer property, under the property's key,
//     which replaces (and so interrupts) an animation of the same property.
//  2. The completion runs once, when every animation of the block has ended: finished is
//     false when any of them was interrupted, removed, or its view left the tree. A block
//     that changed nothing completes (finished) from a task posted to the main loop.
//  3. Without beginFromCurrentState an animation starts from the property's old model
//     value; with it, from what is on screen at that moment.
class ViewAnimation {
public:
    using Completion = std::function<void(bool finished)>;

    static void animate(double durationSeconds, std::function<void()> animations, Completion completion = {});
    static void animate(double durationSeconds, double delaySeconds, AnimationOptions options,
                        std::function<void()> animations, Completion completion = {});
    static void animateWithSpring(double durationSeconds, double delaySeconds, double dampingRatio,
                                  double initialVelocity, AnimationOptions options, std::function<void()> animations,
                                  Completion completion = {});
    // Runs the changes at once, even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);

    // The older begin/commit form: settings apply to the changes made before commit.
    static void beginAnimations(std::string name, std::any context = {});
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool fromCurrentState);
    // Called when the committed animations end, with the name given to beginAnimations,
    // its context, and whether they all finished.
    static void
        setAnimationDidStop(std::function<void(const std::string& name, const std::any& context, bool finished)>);
    static void commitAnimations();

    // Switching animations off makes every block apply its changes at once.
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    // True while an animation block or begin/commit pair is open.
    static bool isDeclaring();

    // Called by a view's layer just before one of its animatable properties changes.
    static void recordLayerChange(Layer& layer, const std::string& keyPath);
};

// Groups layer changes. Inside a transaction with actions disabled, changes are never
// animated, not even inside a view animation block.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
};

} // namespace ui
