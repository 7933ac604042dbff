#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"

namespace ui {

class Window;

// Turns finger input on one window (locations in window coordinates) into touch events:
// hit testing at touch-down, gesture recognisers first, then the views.
//
// Design notes:
//  1. A touch belongs to the view hit at touch-down for its whole life; the recognisers
//     of that view and its ancestors that accept the touch track it too.
//  2. Each change is one event: recognisers get their touches of it first (in the order
//     found, deepest view first), then each view gets its touches that no recogniser has
//     cancelled for it.
//  3. Touches on hidden views, on views without interaction or outside every view reach
//     nobody. A new touch is ignored while a touch is on an exclusive-touch view, and a
//     touch on an exclusive-touch view is ignored while other touches are down.
//  4. Taps within 0.35 s and 10 points of the previous one count up the tap count.
class TouchDispatcher {
public:
    explicit TouchDispatcher(Window& window);
    ~TouchDispatcher();
    TouchDispatcher(const TouchDispatcher&) = delete;
    TouchDispatcher& operator=(const TouchDispatcher&) = delete;

    // Returns the new touch's identifier, or 0 when the touch was ignored.
    uint64_t touchDown(Point location);
    void touchMove(uint64_t identifier, Point location);
    void touchUp(uint64_t identifier, Point location);
    void touchCancel(uint64_t identifier);

    size_t activeTouchCount() const { return m_touches.size(); }
    // The view the touch began on, or null.
    std::shared_ptr<View> viewOf(uint64_t identifier) const;

    static constexpr double kTapInterval = 0.35;
    static constexpr double kTapSlop = 10;

private:
    friend class GestureRecognizer;

    void dispatch(const Touches& changed, TouchPhase phase);
    void deliverToRecognizers(const Touches& changed, TouchPhase phase, const Event& event);
    void deliverToViews(const Touches& changed, TouchPhase phase, const Event& event);
    std::shared_ptr<Touch> find(uint64_t identifier) const;
    Event makeEvent() const;

    // Called by recognisers.
    void recognizerDidRecognize(GestureRecognizer& recognizer);
    void recognizerDidFail(GestureRecognizer& recognizer);
    void cleanUp();
    bool sharesTouches(const GestureRecognizer& a, const GestureRecognizer& b) const;
    static bool simultaneous(GestureRecognizer& a, GestureRecognizer& b);

    Window& m_window;
    Touches m_touches;
    std::vector<std::shared_ptr<GestureRecognizer>> m_active;
    uint64_t m_nextIdentifier { 1 };
    int m_dispatchDepth { 0 };
    double m_lastTapTime { -1e9 };
    Point m_lastTapLocation;
    int m_lastTapCount { 0 };
};

} // namespace ui
