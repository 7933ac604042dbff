/*
 * Runs the state machine behind every gesture: subclasses ask for a state through setState(),
 * which rejects illegal moves, checks whether a first recognition is allowed, and then informs
 * observers, the dispatcher and targets. A recognition that must wait for another recogniser is
 * parked in m_pending while the state stays Possible. A final state lasts until resetNow() drops
 * the touches, detaches from the dispatcher and returns to Possible. Callbacks run synchronously
 * and may change the recogniser, so the lists are copied before they are walked.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/LayerAnimation.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

namespace {

bool isFinal(GestureRecognizer::State s) {
    using State = GestureRecognizer::State;
    return s == State::Ended || s == State::Failed || s == State::Cancelled;
}

// Cancelled is left out although such a gesture had begun, so a cancelled recogniser no longer
// blocks others.
bool hasRecognized(GestureRecognizer::State s) {
    using State = GestureRecognizer::State;
    return s == State::Began || s == State::Changed || s == State::Ended;
}

} // namespace

GestureRecognizer::~GestureRecognizer() = default;

double GestureRecognizer::now() {
    return mediaTime();
}

void GestureRecognizer::addTarget(Action action) {
    m_targets.push_back({ {}, false, std::move(action) });
}

void GestureRecognizer::addTarget(std::weak_ptr<void> owner, Action action) {
    m_targets.push_back({ std::move(owner), true, std::move(action) });
}

void GestureRecognizer::removeTargets(const void* owner) {
    std::erase_if(m_targets, [&](const Target& t) {
        // Unbound actions have no owner to match and stay. Entries whose owner is already gone are
        // swept out whichever owner was asked for.
        if (!t.bound) {
            return false;
        }
        auto locked = t.owner.lock();
        return !locked || locked.get() == owner;
    });
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    if (enabled) {
        return;
    }
    // m_enabled is already false here, so targets called by the cancellation see a disabled
    // recogniser. One in Possible with no touches has nothing to abandon and keeps its state.
    if (m_state == State::Began || m_state == State::Changed) {
        setState(State::Cancelled);
    } else if (m_state == State::Possible && !m_touches.empty()) {
        setState(State::Failed);
    }
}

void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
    // A recogniser requiring itself would wait forever, being in Possible whenever it checks. The
    // list holds weak references, so a requirement does not keep the other alive.
    if (other && other.get() != this) {
        m_requiredToFail.push_back(other);
    }
}

Point GestureRecognizer::locationIn(const View* view) const {
    // Also avoids dividing by zero. Otherwise the result is the mean: touches at (0, 0) and (10,
    // 20) give (5, 10).
    if (m_touches.empty()) {
        return {};
    }
    Point sum;
    for (const auto& t : m_touches) {
        Point p = t->locationIn(view);
        sum.x += p.x;
        sum.y += p.y;
    }
    double n = static_cast<double>(m_touches.size());
    return { sum.x / n, sum.y / n };
}

uint64_t GestureRecognizer::addStateObserver(StateObserver observer) {
    // Tokens count up from 1, so 0 can stand for no observer.
    uint64_t token = m_nextObserver++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void GestureRecognizer::removeStateObserver(uint64_t token) {
    std::erase_if(m_observers, [&](const auto& o) { return o.first == token; });
}

void GestureRecognizer::touchesBegan(const Touches&, const Event&) {}
void GestureRecognizer::touchesMoved(const Touches&, const Event&) {}
void GestureRecognizer::touchesEnded(const Touches&, const Event&) {}

void GestureRecognizer::touchesCancelled(const Touches&, const Event&) {
    if (m_state == State::Began || m_state == State::Changed) {
        setState(State::Cancelled);
    } else if (m_state == State::Possible) {
        setState(State::Failed);
    }
}

bool GestureRecognizer::mayRecognize() {
    if (!m_enabled) {
        return false;
    }
    if (auto d = delegate(); d && !d->gestureRecognizerShouldBegin(*this)) {
        return false;
    }
    if (m_view && !m_view->gestureRecognizerShouldBegin(*this)) {
        return false;
    }
    // A touch may have landed on a subview, which gets its own say; m_view was asked above and is
    // skipped.
    for (const auto& touch : m_touches) {
        View* hit = touch->view().get();
        if (hit && hit != m_view && !hit->gestureRecognizerShouldBegin(*this)) {
            return false;
        }
    }
    // A required recogniser that has already recognised settles the matter: this one fails instead
    // of waiting.
    for (const auto& weak : m_requiredToFail) {
        if (auto other = weak.lock(); other && hasRecognized(other->m_state)) {
            return false;
        }
    }
    if (m_dispatcher) {
        for (const auto& other : m_dispatcher->m_active) {
            if (other.get() != this && hasRecognized(other->m_state) && m_dispatcher->sharesTouches(*this, *other) &&
                !TouchDispatcher::simultaneous(*this, *other)) {
                return false;
            }
        }
    }
    return true;
}

bool GestureRecognizer::waitsForFailure() const {
    for (const auto& weak : m_requiredToFail) {
        auto other = weak.lock();
        // Only a recogniser attached to a dispatcher can hold this one back; resetNow() clears
        // that pointer, so an idle one in Possible does not block.
        if (other && other->m_state == State::Possible && other->m_dispatcher) {
            return true;
        }
    }
    return false;
}

void GestureRecognizer::transition(State state) {
    State old = m_state;
    // State and pending are updated before the observers run, so they see the new values. An
    // observer removed by another during this round is still called, because the round uses the
    // copy.
    m_state = state;
    m_pending = State::Possible;
    auto observers = m_observers;
    for (auto& [token, observer] : observers) {
        observer(old, state);
    }
}

void GestureRecognizer::fireTargets() {
    std::erase_if(m_targets, [](const Target& t) { return t.bound && t.owner.expired(); });
    auto targets = m_targets;
    for (auto& t : targets) {
        // Checked again because an earlier action in this round may have released the owner.
        if (t.bound && t.owner.expired()) {
            continue;
        }
        t.action(*this);
    }
}

void GestureRecognizer::setState(State state) {
    auto self = weak_from_this().lock(); // targets may drop the last other reference
    // Changed may repeat, since each movement of a continuous gesture is reported; other repeats
    // are dropped.
    if (state == m_state && state != State::Changed) {
        return;
    }
    if (isFinal(m_state) || state == State::Possible) {
        return; // only a reset leaves a final state
    }
    // Only the step out of Possible needs permission; Began to Changed or Ended passes without
    // asking again.
    const bool recognizing = m_state == State::Possible && (state == State::Began || state == State::Ended);
    if (recognizing) {
        if (!mayRecognize()) {
            state = State::Failed;
        } else if (waitsForFailure()) {
            // The state itself stays Possible, so neither observers nor targets hear of the parked
            // recognition.
            m_pending = state;
            return;
        }
    }
    transition(state);
    // The dispatcher is told before the targets, so competing recognisers are dealt with before
    // any action runs.
    if (recognizing && state != State::Failed && m_dispatcher) {
        m_dispatcher->recognizerDidRecognize(*this);
    }
    if (state != State::Failed) {
        fireTargets();
    }
    if ((state == State::Failed || state == State::Cancelled) && m_dispatcher) {
        m_dispatcher->recognizerDidFail(*this);
    }
    // Reads m_state rather than the argument, since the callbacks above may have moved or reset
    // it. During event delivery the depth is not zero and the cleanup is left for later.
    if (isFinal(m_state)) {
        if (!m_dispatcher) {
            resetNow();
        } else if (m_dispatcher->m_dispatchDepth == 0) {
            m_dispatcher->cleanUp();
        }
    }
}

void GestureRecognizer::resetNow() {
    // Touches and dispatcher are cleared before reset() and the observers run, so both see a
    // detached recogniser. transition() is called directly because setState() refuses Possible; a
    // recogniser already there resets without notifying anyone.
    m_touches.clear();
    m_pending = State::Possible;
    m_dispatcher = nullptr;
    reset();
    if (m_state != State::Possible) {
        transition(State::Possible);
    }
}

} // namespace ui
