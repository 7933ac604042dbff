#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace ui {

class GestureRecognizer;
class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on the screen, from touch-down to lift-off. The window's touch dispatcher
// keeps it up to date; the view it began on holds for the whole sequence.
class Touch {
public:
    uint64_t identifier() const { return m_identifier; }
    TouchPhase phase() const { return m_phase; }
    // Media time of the last change.
    double timestamp() const { return m_timestamp; }
    // 1 for a single tap, 2 for the second tap of a double tap, and so on.
    int tapCount() const { return m_tapCount; }

    // The view hit at touch-down (kept for the whole sequence), and its window.
    const std::shared_ptr<View>& view() const { return m_view; }
    Window* window() const;

    // Location in a view's coordinates; null means the window's.
    Point locationIn(const View* view) const;
    Point previousLocationIn(const View* view) const;
    Point locationInWindow() const { return m_location; }

    const std::vector<std::weak_ptr<GestureRecognizer>>& gestureRecognizers() const { return m_recognizers; }

private:
    friend class TouchDispatcher;

    uint64_t m_identifier { 0 };
    TouchPhase m_phase { TouchPhase::Began };
    double m_timestamp { 0 };
    int m_tapCount { 1 };
    Point m_location;         // in the window
    Point m_previousLocation; // in the window
    Point m_startLocation;    // in the window, at touch-down
    std::shared_ptr<View> m_view;
    std::weak_ptr<View> m_window; // the window, as a view
    std::vector<std::weak_ptr<GestureRecognizer>> m_recognizers;
    bool m_deliveredToView { true }; // false once a recognizer cancelled it for the view
    bool m_viewFinished { false };   // the view got its end (ended or cancelled)
};

// The touches of one change: all touches on the screen, with their phases.
class Event {
public:
    double timestamp() const { return m_timestamp; }
    const Touches& allTouches() const { return m_touches; }
    // The touches whose view is `view`.
    Touches touchesFor(const View* view) const;

private:
    friend class TouchDispatcher;
    double m_timestamp { 0 };
    Touches m_touches;
};

} // namespace ui
