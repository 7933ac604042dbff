/*
 * Counts taps until enough have followed one another, then sets the state to Ended. Touch-downs
 * record start points and the number of fingers, movement beyond the allowance fails the gesture,
 * and the lift of the last finger closes one tap. Between taps a timer runs, which the next
 * touch-down stops and which fails the gesture if it fires first.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include "platform/foundation/RunLoop.h"

#include <cmath>

namespace ui {

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::make(Action action) {
    auto r = std::shared_ptr<TapGestureRecognizer>(new TapGestureRecognizer());
    if (action) {
        r->addTarget(std::move(action));
    }
    return r;
}

TapGestureRecognizer::~TapGestureRecognizer() {
    stopTimer();
}

void TapGestureRecognizer::stopTimer() {
    if (m_gapTimer) {
        m_gapTimer->invalidate();
        m_gapTimer.reset();
    }
}

void TapGestureRecognizer::touchesBegan(const Touches& touches, const Event&) {
    stopTimer();
    for (const auto& t : touches) {
        m_starts[t->identifier()] = t->locationInWindow();
    }
    m_down += static_cast<int>(touches.size());
    // The peak is kept because fingers may lift one at a time: in a two-finger tap m_down can go
    // 1, 2, 1, 0, and touchesEnded compares the peak 2 with the required number.
    m_mostDown = std::max(m_mostDown, m_down);
    if (m_down > m_touchesRequired) {
        setState(State::Failed);
    }
}

void TapGestureRecognizer::touchesMoved(const Touches& touches, const Event&) {
    for (const auto& t : touches) {
        Point start = m_starts[t->identifier()];
        Point p = t->locationInWindow();
        if (std::hypot(p.x - start.x, p.y - start.y) > kAllowableMovement) {
            setState(State::Failed);
            return;
        }
    }
}

void TapGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    // The lift position counts as movement too, so a finger that ends too far away fails here and
    // the state check below keeps the tap from counting.
    touchesMoved(touches, event);
    if (state() != State::Possible) {
        return;
    }
    m_down -= static_cast<int>(touches.size());
    if (m_down > 0) {
        return;
    }
    if (m_mostDown != m_touchesRequired) {
        setState(State::Failed);
        return;
    }
    m_mostDown = 0;
    ++m_taps;
    if (m_taps >= m_tapsRequired) {
        setState(State::Ended);
        return;
    }
    // The timer's block holds a weak pointer, so a pending gap does not keep the recognizer alive.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    m_gapTimer = fnd::Timer::make(kMaximumGap, false, [weak](fnd::Timer&) {
        auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
        if (self && self->state() == State::Possible) {
            self->m_gapTimer.reset();
            self->setState(State::Failed);
        }
    });
    m_gapTimer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

bool TapGestureRecognizer::isWaitingForMoreTouches() const {
    return m_gapTimer != nullptr;
}

void TapGestureRecognizer::reset() {
    stopTimer();
    m_taps = 0;
    m_down = 0;
    m_mostDown = 0;
    m_starts.clear();
}

} // namespace ui
