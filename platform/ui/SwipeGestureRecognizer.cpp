/*
 * Follows the touches from the first contact and compares the travel from that point with the
 * allowed directions at each move and lift. evaluate() ends the gesture as soon as one direction
 * fits, and fails it when an event arrives too late or the last finger leaves without a match.
 * reset() clears the counts for the next attempt.
 */
#include "platform/ui/SwipeGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace ui {

std::shared_ptr<SwipeGestureRecognizer> SwipeGestureRecognizer::make(Action action) {
    auto r = std::shared_ptr<SwipeGestureRecognizer>(new SwipeGestureRecognizer());
    if (action) {
        r->addTarget(std::move(action));
    }
    return r;
}

void SwipeGestureRecognizer::touchesBegan(const Touches& touches, const Event&) {
    m_down += static_cast<int>(touches.size());
    m_mostDown = std::max(m_mostDown, m_down);
    if (m_down > m_touchesRequired) {
        setState(State::Failed);
        return;
    }
    if (!m_started) {
        m_started = true;
        m_startTime = now();
        m_start = locationIn(nullptr);
    }
}

void SwipeGestureRecognizer::touchesMoved(const Touches&, const Event&) {
    evaluate(false);
}

void SwipeGestureRecognizer::touchesEnded(const Touches& touches, const Event&) {
    m_down -= static_cast<int>(touches.size());
    // Lifting one of several fingers may still complete the swipe; only the last one makes the
    // verdict final.
    evaluate(m_down <= 0);
}

void SwipeGestureRecognizer::evaluate(bool final) {
    if (state() != State::Possible) {
        return;
    }
    if (now() - m_startTime > kMaximumDuration) {
        setState(State::Failed);
        return;
    }
    Point p = locationIn(nullptr);
    double dx = p.x - m_start.x, dy = p.y - m_start.y;
    struct Candidate {
        SwipeDirection bit;
        double along;
        double across;
    };
    const Candidate candidates[] = { { kSwipeRight, dx, std::fabs(dy) },
                                     { kSwipeLeft, -dx, std::fabs(dy) },
                                     { kSwipeDown, dy, std::fabs(dx) },
                                     { kSwipeUp, -dy, std::fabs(dx) } };
    // The peak count is compared, since fingers already lifted have lowered m_down.
    if (m_mostDown == m_touchesRequired) {
        for (const auto& c : candidates) {
            // With dx = 60 and dy = 20 a right swipe passes, as 60 >= 50 and 20 <= 30; dy = 40
            // would not.
            if ((m_direction & c.bit) && c.along >= kMinimumDistance && c.across <= c.along / 2) {
                setState(State::Ended);
                return;
            }
        }
    }
    if (final) {
        setState(State::Failed);
    }
}

void SwipeGestureRecognizer::reset() {
    m_down = 0;
    m_mostDown = 0;
    m_started = false;
}

} // namespace ui
