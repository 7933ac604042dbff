/*
 * Recognises a drag from the centre of the fingers that are down, in window coordinates. Touch
 * callbacks add timed samples of that centre; translation is the latest sample less m_start, and
 * velocity is taken over at most the last 0.1 seconds.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include "platform/ui/View.h"

#include <cmath>

namespace ui {

namespace {

// A window-coordinates delta expressed in a view's coordinates.
Point deltaIn(const View* view, Point from, Point to) {
    if (!view) {
        return { to.x - from.x, to.y - from.y };
    }
    // Converting both ends and subtracting cancels the view's own offset, leaving only the
    // movement.
    Point a = view->convertPointFrom(from, nullptr);
    Point b = view->convertPointFrom(to, nullptr);
    return { b.x - a.x, b.y - a.y };
}

} // namespace

std::shared_ptr<PanGestureRecognizer> PanGestureRecognizer::make(Action action) {
    auto r = std::shared_ptr<PanGestureRecognizer>(new PanGestureRecognizer());
    if (action) {
        r->addTarget(std::move(action));
    }
    return r;
}

Point PanGestureRecognizer::centre() const {
    Point sum;
    int n = 0;
    for (const auto& t : trackedTouches()) {
        if (t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled) {
            continue;
        }
        sum.x += t->locationInWindow().x;
        sum.y += t->locationInWindow().y;
        ++n;
    }
    // With no finger left, the last known place stands in, which avoids a division by zero.
    if (n == 0) {
        return m_samples.empty() ? m_start : m_samples.back().location;
    }
    return { sum.x / n, sum.y / n };
}

void PanGestureRecognizer::addSample() {
    double t = now();
    m_samples.push_back({ t, centre() });
    // Two samples are kept however old, so the list may still hold one from before a pause.
    while (m_samples.size() > 2 && t - m_samples.front().time > 0.1) {
        m_samples.pop_front();
    }
}

void PanGestureRecognizer::touchesBegan(const Touches& touches, const Event&) {
    m_down += static_cast<int>(touches.size());
    // An extra finger fails the gesture only before it has begun.
    if (m_down > m_maximumTouches && state() == State::Possible) {
        setState(State::Failed);
        return;
    }
    if (!m_started) {
        m_started = true;
        m_start = centre();
    }
    // A new finger shifts the centre at once, which would otherwise read as speed.
    m_samples.clear();
    addSample();
}

void PanGestureRecognizer::touchesMoved(const Touches&, const Event&) {
    // Read before addSample, which makes the new centre the last sample.
    Point previous = m_samples.empty() ? m_start : m_samples.back().location;
    addSample();
    Point c = centre();
    if (state() == State::Possible) {
        // The distance is a straight line: 6 across and 8 down count as 10.
        if (m_down >= m_minimumTouches && std::hypot(c.x - m_start.x, c.y - m_start.y) > kHysteresis) {
            setState(State::Began);
        }
        return;
    }
    if ((state() == State::Began || state() == State::Changed) && (c.x != previous.x || c.y != previous.y)) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const Touches& touches, const Event&) {
    // The lifted fingers' last positions count for the final sample.
    Point last = centre();
    m_down -= static_cast<int>(touches.size());
    if (m_down > 0) {
        addSample();
        if (state() == State::Began || state() == State::Changed) {
            setState(State::Changed);
        }
        return;
    }
    Point sum;
    for (const auto& t : touches) {
        sum.x += t->locationInWindow().x;
        sum.y += t->locationInWindow().y;
    }
    double n = static_cast<double>(touches.size());
    // centre() skips ended touches, so the lifted ones are averaged here: x 100 and 140 give 120.
    last = n > 0 ? Point { sum.x / n, sum.y / n } : last;
    m_samples.push_back({ now(), last });
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

void PanGestureRecognizer::reset() {
    m_down = 0;
    m_started = false;
    m_samples.clear();
}

Point PanGestureRecognizer::translationIn(const View* view) const {
    Point current = m_samples.empty() ? m_start : m_samples.back().location;
    return deltaIn(view, m_start, current);
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point current = m_samples.empty() ? m_start : m_samples.back().location;
    Point inWindow = translation;
    if (view) {
        Point a = view->convertPoint({ 0, 0 }, nullptr);
        Point b = view->convertPoint(translation, nullptr);
        inWindow = { b.x - a.x, b.y - a.y };
    }
    // Moves the start, not the samples, so velocity is unaffected. With the centre at x 150, a
    // translation of 20 puts the start at 130.
    m_start = { current.x - inWindow.x, current.y - inWindow.y };
}

Point PanGestureRecognizer::velocityIn(const View* view) const {
    if (m_samples.size() < 2) {
        return {};
    }
    const Sample& last = m_samples.back();
    const Sample* first = &m_samples.front();
    for (const auto& s : m_samples) {
        // After a pause, with samples at 0 and 0.5 seconds, only the last one qualifies; dt is
        // then 0 and so is the velocity.
        if (last.time - s.time <= 0.1) {
            first = &s;
            break;
        }
    }
    double dt = last.time - first->time;
    if (dt <= 0) {
        return {};
    }
    Point d = deltaIn(view, first->location, last.location);
    return { d.x / dt, d.y / dt };
}

} // namespace ui
