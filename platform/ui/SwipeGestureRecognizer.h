/*
 * Declares a recogniser for single strokes made with one or more fingers. The direction mask and
 * finger count are set by the caller; the remaining fields describe the attempt in progress and
 * are filled by the touch handlers.
 */
#pragma once

#include <memory>

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Swipe directions (the platform's bits).
using SwipeDirection = unsigned;
// Each direction is a separate bit, so a mask may allow several: right and left together are 3.
inline constexpr SwipeDirection kSwipeRight = 1u << 0;
inline constexpr SwipeDirection kSwipeLeft = 1u << 1;
inline constexpr SwipeDirection kSwipeUp = 1u << 2;
inline constexpr SwipeDirection kSwipeDown = 1u << 3;

// Recognises a quick straight stroke: at least 50 points along an allowed direction
// within 0.5 s, drifting sideways by at most half that.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<SwipeGestureRecognizer> make(Action action = {});

    SwipeDirection direction() const { return m_direction; }
    void setDirection(SwipeDirection direction) { m_direction = direction; }
    int numberOfTouchesRequired() const { return m_touchesRequired; }
    void setNumberOfTouchesRequired(int touches) { m_touchesRequired = touches < 1 ? 1 : touches; }

    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;

    std::string typeName() const override { return "SwipeGestureRecognizer"; }

protected:
    // Protected, so callers create instances through make(), which hands out a shared_ptr.
    SwipeGestureRecognizer() = default;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    void evaluate(bool final);

    SwipeDirection m_direction { kSwipeRight };
    int m_touchesRequired { 1 };
    int m_down { 0 };
    // Highest value of m_down in this attempt; it does not drop when fingers lift.
    int m_mostDown { 0 };
    bool m_started { false };
    double m_startTime { 0 };
    Point m_start; // window
};

} // namespace ui
