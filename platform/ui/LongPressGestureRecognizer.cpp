/*
 * Drives a long press from a one-shot timer started when the required number of fingers is down.
 * Until it fires, too much movement or a lifted finger fails the gesture; afterwards the touches
 * only produce Changed and finally Ended. reset() clears the finger count and start points for the
 * next attempt.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include "platform/foundation/RunLoop.h"

#include <cmath>

namespace ui {

std::shared_ptr<LongPressGestureRecognizer> LongPressGestureRecognizer::make(Action action) {
    auto r = std::shared_ptr<LongPressGestureRecognizer>(new LongPressGestureRecognizer());
    if (action) {
        r->addTarget(std::move(action));
    }
    return r;
}

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
    stopTimer();
}

void LongPressGestureRecognizer::stopTimer() {
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

void LongPressGestureRecognizer::touchesBegan(const Touches& touches, const Event&) {
    for (const auto& t : touches) {
        m_starts[t->identifier()] = t->locationInWindow();
    }
    // Counted before the state check, so fingers that land after recognition are still balanced by
    // the subtraction in touchesEnded().
    m_down += static_cast<int>(touches.size());
    if (state() != State::Possible) {
        return;
    }
    if (m_down > m_touchesRequired) {
        setState(State::Failed);
        return;
    }
    if (m_down < m_touchesRequired) {
        return;
    }
    stopTimer();
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    // The duration may be set to 0, and the lower bound keeps the interval positive. The block
    // holds only a weak reference, so a pending timer does not keep the recognizer alive.
    m_timer = fnd::Timer::make(std::max(m_minimumDuration, 0.0001), false, [weak](fnd::Timer&) {
        auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        if (self && self->state() == State::Possible) {
            self->m_timer.reset();
            self->setState(State::Began);
        }
    });
    m_timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

void LongPressGestureRecognizer::touchesMoved(const Touches& touches, const Event&) {
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
        return;
    }
    for (const auto& t : touches) {
        Point start = m_starts[t->identifier()];
        Point p = t->locationInWindow();
        // Distance is measured in a straight line from where the finger landed: 6 points across
        // and 8 down make exactly 10, which the default limit still allows.
        if (std::hypot(p.x - start.x, p.y - start.y) > m_allowableMovement) {
            stopTimer();
            setState(State::Failed);
            return;
        }
    }
}

void LongPressGestureRecognizer::touchesEnded(const Touches& touches, const Event&) {
    m_down -= static_cast<int>(touches.size());
    if (state() == State::Began || state() == State::Changed) {
        // With two fingers down, lifting one reports Changed; lifting the last reports Ended.
        setState(m_down > 0 ? State::Changed : State::Ended);
        return;
    }
    stopTimer();
    setState(State::Failed);
}

void LongPressGestureRecognizer::reset() {
    stopTimer();
    m_down = 0;
    m_starts.clear();
}

} // namespace ui
