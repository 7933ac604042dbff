/*
 * Tracks the touches that are down on one window and carries each change of them to gesture
 * recognisers and views. Touching down does the hit test and fixes the view and recognisers of the
 * touch. Later calls look the touch up by identifier, update it in place and pass it to
 * dispatch(), which runs recognisers before views, so that a recogniser can still take a touch
 * away from its view. Recognisers call back in when they recognise or fail, and their rivals are
 * settled then. The touch list, the list of active recognisers and the dispatch depth are shared
 * by all these steps, and handlers may re-enter them.
 */
#include "platform/ui/TouchDispatcher.h"

#include "platform/ui/LayerAnimation.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

bool isFinished(TouchPhase p) {
    return p == TouchPhase::Ended || p == TouchPhase::Cancelled;
}

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Touches are compared by identity, not by value: the same Touch object is shared by the
// dispatcher, the events and the recognisers.
bool contains(const Touches& touches, const Touch* t) {
    return std::any_of(touches.begin(), touches.end(), [&](const auto& x) { return x.get() == t; });
}

} // namespace

TouchDispatcher::TouchDispatcher(Window& window) : m_window(window) {}

// The recognisers are shared and may outlive the dispatcher, so their plain back pointer has to be
// cleared here.
TouchDispatcher::~TouchDispatcher() {
    for (auto& r : m_active) {
        r->m_dispatcher = nullptr;
        r->m_touches.clear();
    }
}

// A touch is found until its last dispatch is over. After that the result is null, and a late
// move, up or cancel for it does nothing.
std::shared_ptr<Touch> TouchDispatcher::find(uint64_t identifier) const {
    for (const auto& t : m_touches) {
        if (t->m_identifier == identifier) {
            return t;
        }
    }
    return nullptr;
}

std::shared_ptr<View> TouchDispatcher::viewOf(uint64_t identifier) const {
    auto t = find(identifier);
    return t ? t->m_view : nullptr;
}

Event TouchDispatcher::makeEvent() const {
    Event e;
    e.m_timestamp = mediaTime();
    e.m_touches = m_touches;
    return e;
}

uint64_t TouchDispatcher::touchDown(Point location) {
    // Delegates and handlers run below and may drop the last reference to the window; this one
    // holds it until the call returns.
    auto keepWindow = m_window.weak_from_this().lock();
    View* hit = m_window.hitTest(location, nullptr);

    // Exclusive touch: one exclusive view at a time, alone.
    for (const auto& other : m_touches) {
        if (other->m_view && other->m_view->isExclusiveTouch() && other->m_view.get() != hit) {
            return 0;
        }
    }
    // The loop above lets a second touch on the same exclusive view through, and this test stops
    // it. Together they allow an exclusive view one touch, with no other touch down anywhere in
    // the window, even one that hit no view.
    if (hit && hit->isExclusiveTouch() && !m_touches.empty()) {
        return 0;
    }

    const double now = mediaTime();
    auto touch = std::make_shared<Touch>();
    // Identifiers count up from 1, so 0 is free to mean an ignored touch.
    touch->m_identifier = m_nextIdentifier++;
    touch->m_phase = TouchPhase::Began;
    touch->m_timestamp = now;
    touch->m_location = touch->m_previousLocation = touch->m_startLocation = location;
    // The time runs from the last lift to this touch-down, and the distance from where that tap
    // was lifted. After a single tap lifted at 1.0 s, a touch at 1.3 s and 6 points away gets tap
    // count 2; one at 1.5 s starts again at 1.
    bool continues = now - m_lastTapTime <= kTapInterval && distance(location, m_lastTapLocation) <= kTapSlop;
    touch->m_tapCount = continues ? m_lastTapCount + 1 : 1;
    if (keepWindow) {
        touch->m_window = std::static_pointer_cast<View>(keepWindow);
    }
    if (hit) {
        touch->m_view = hit->sharedView();
        for (View* v = hit; v; v = v->superview()) {
            for (const auto& r : v->gestureRecognizers()) {
                if (!r->isEnabled()) {
                    continue;
                }
                // The delegate gets a touch whose place, view and tap count are already filled in,
                // but which is not yet in the dispatcher's list.
                if (auto d = r->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*r, *touch)) {
                    continue;
                }
                touch->m_recognizers.push_back(r);
            }
        }
    } else {
        // The touch is still tracked when it hit no view, so it counts as down and appears in
        // events, but no view hears of it.
        touch->m_deliveredToView = false;
    }
    // The touch must be in the list before dispatch(), because the event copies that list.
    m_touches.push_back(touch);
    for (const auto& weak : touch->m_recognizers) {
        auto r = weak.lock();
        if (!r) {
            continue;
        }
        r->m_touches.push_back(touch);
        r->m_dispatcher = this;
        // A recogniser already active from an earlier finger is not added twice; it would
        // otherwise get each change twice.
        if (std::find(m_active.begin(), m_active.end(), r) == m_active.end()) {
            m_active.push_back(r);
        }
    }
    dispatch({ touch }, TouchPhase::Began);
    return touch->m_identifier;
}

void TouchDispatcher::touchMove(uint64_t identifier, Point location) {
    auto t = find(identifier);
    if (!t) {
        return;
    }
    t->m_previousLocation = t->m_location;
    t->m_location = location;
    t->m_phase = TouchPhase::Moved;
    t->m_timestamp = mediaTime();
    dispatch({ t }, TouchPhase::Moved);
}

void TouchDispatcher::touchUp(uint64_t identifier, Point location) {
    auto t = find(identifier);
    if (!t) {
        return;
    }
    t->m_previousLocation = t->m_location;
    t->m_location = location;
    t->m_phase = TouchPhase::Ended;
    t->m_timestamp = mediaTime();
    // Only the distance between start and end counts, not the path between them. A touch from (0,
    // 0) lifted at (6, 8) has moved exactly 10 points and still counts as a tap.
    if (distance(t->m_startLocation, location) <= kTapSlop) {
        m_lastTapTime = t->m_timestamp;
        m_lastTapLocation = location;
        m_lastTapCount = t->m_tapCount;
    } else {
        m_lastTapCount = 0;
        // A time this far in the past fails the interval test, so the next touch starts a new
        // count after a drag.
        m_lastTapTime = -1e9;
    }
    dispatch({ t }, TouchPhase::Ended);
}

// The location and the record of the last tap stay as they were; only the phase and the time
// change.
void TouchDispatcher::touchCancel(uint64_t identifier) {
    auto t = find(identifier);
    if (!t) {
        return;
    }
    t->m_phase = TouchPhase::Cancelled;
    t->m_timestamp = mediaTime();
    dispatch({ t }, TouchPhase::Cancelled);
}

void TouchDispatcher::dispatch(const Touches& changed, TouchPhase phase) {
    auto keepWindow = m_window.weak_from_this().lock();
    // A handler may cause another dispatch while this one runs. The depth leaves the clean-up to
    // the outermost one, so no recogniser is reset in the middle of a delivery.
    ++m_dispatchDepth;
    Event event = makeEvent();
    deliverToRecognizers(changed, phase, event);
    deliverToViews(changed, phase, event);
    --m_dispatchDepth;
    if (isFinished(phase)) {
        // Finished touches leave the list only after delivery, so the event for their end still
        // contains them.
        std::erase_if(m_touches, [&](const auto& t) { return contains(changed, t.get()); });
    }
    if (m_dispatchDepth == 0) {
        cleanUp();
    }
}

void TouchDispatcher::deliverToRecognizers(const Touches& changed, TouchPhase phase, const Event& event) {
    using State = GestureRecognizer::State;
    // Callbacks may add or remove active recognisers, so the loop walks a copy, which also keeps
    // each recogniser alive.
    auto active = m_active;
    for (auto& r : active) {
        // A recogniser taken off its view, or whose view left this window, stops.
        if (!r->m_view || r->m_view->window() != &m_window) {
            if (r->m_state == State::Began || r->m_state == State::Changed) {
                r->setState(State::Cancelled);
            } else if (r->m_state == State::Possible) {
                r->setState(State::Failed);
            }
            continue;
        }
        // A pending state other than Possible means the recogniser has made up its mind but waits
        // for another one to fail. It gets no more touches until then.
        if (r->m_state == State::Failed || r->m_state == State::Cancelled || r->m_state == State::Ended ||
            r->m_pending != State::Possible) {
            continue;
        }
        Touches mine;
        for (const auto& t : changed) {
            if (contains(r->m_touches, t.get())) {
                mine.push_back(t);
            }
        }
        if (mine.empty()) {
            continue;
        }
        switch (phase) {
        case TouchPhase::Began:
            r->touchesBegan(mine, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            r->touchesMoved(mine, event);
            break;
        case TouchPhase::Ended:
            r->touchesEnded(mine, event);
            break;
        case TouchPhase::Cancelled:
            r->touchesCancelled(mine, event);
            break;
        }
    }
}

void TouchDispatcher::deliverToViews(const Touches& changed, TouchPhase phase, const Event& event) {
    // Group by view, keeping the order of the touches.
    std::vector<std::pair<std::shared_ptr<View>, Touches>> groups;
    for (const auto& t : changed) {
        // The flags are read after the recognisers have run. A touch that one of them claimed
        // during this same change is therefore dropped here.
        if (!t->m_view || !t->m_deliveredToView || t->m_viewFinished) {
            continue;
        }
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == t->m_view; });
        if (it == groups.end()) {
            groups.push_back({ t->m_view, { t } });
        } else {
            it->second.push_back(t);
        }
    }
    for (auto& [view, touches] : groups) {
        switch (phase) {
        case TouchPhase::Began:
            view->touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            view->touchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
            view->touchesEnded(touches, event);
            break;
        case TouchPhase::Cancelled:
            view->touchesCancelled(touches, event);
            break;
        }
        if (isFinished(phase)) {
            for (auto& t : touches) {
                // Once a view has heard the end of a touch, a recogniser that recognises later
                // must not send it a cancel as well.
                t->m_viewFinished = true;
            }
        }
    }
}

bool TouchDispatcher::sharesTouches(const GestureRecognizer& a, const GestureRecognizer& b) const {
    for (const auto& t : a.m_touches) {
        if (contains(b.m_touches, t.get())) {
            return true;
        }
    }
    return false;
}

// One consenting delegate is enough. Each delegate is asked with its own recogniser as the first
// argument.
bool TouchDispatcher::simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
    auto da = a.delegate();
    auto db = b.delegate();
    return (da && da->gestureRecognizerShouldRecognizeSimultaneously(a, b)) ||
           (db && db->gestureRecognizerShouldRecognizeSimultaneously(b, a));
}

void TouchDispatcher::recognizerDidRecognize(GestureRecognizer& recognizer) {
    using State = GestureRecognizer::State;
    auto keep = recognizer.weak_from_this().lock();
    if (recognizer.m_cancelsTouchesInView) {
        std::vector<std::pair<std::shared_ptr<View>, Touches>> groups;
        for (const auto& t : recognizer.m_touches) {
            if (!t->m_view || !t->m_deliveredToView || t->m_viewFinished) {
                continue;
            }
            // Both flags are set before any view is called, so a handler that leads back here
            // cannot cancel the same touch twice.
            t->m_deliveredToView = false;
            t->m_viewFinished = true;
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == t->m_view; });
            if (it == groups.end()) {
                groups.push_back({ t->m_view, { t } });
            } else {
                it->second.push_back(t);
            }
        }
        Event event = makeEvent();
        for (auto& [view, touches] : groups) {
            view->touchesCancelled(touches, event);
        }
    }
    auto active = m_active;
    for (auto& other : active) {
        if (other.get() == &recognizer) {
            continue;
        }
        // A recogniser that required this one to fail loses its chance now, even if the two share
        // no touch or a delegate would allow both. Others are affected only when they share a
        // touch and neither delegate allows both.
        bool waitsOnIt = std::any_of(other->m_requiredToFail.begin(), other->m_requiredToFail.end(),
                                     [&](const auto& w) { return w.lock().get() == &recognizer; });
        if (!waitsOnIt && (!sharesTouches(recognizer, *other) || simultaneous(recognizer, *other))) {
            continue;
        }
        if (other->m_state == State::Possible) {
            other->setState(State::Failed);
        } else if (!waitsOnIt && (other->m_state == State::Began || other->m_state == State::Changed)) {
            // A recogniser already under way is cancelled, not failed, because it has reported a
            // beginning.
            other->setState(State::Cancelled);
        }
    }
}

// Releases the recognisers that held back their result for this one. Each may require several
// failures, so it goes ahead only when waitsForFailure() no longer holds.
void TouchDispatcher::recognizerDidFail(GestureRecognizer& failed) {
    using State = GestureRecognizer::State;
    auto active = m_active;
    for (auto& other : active) {
        if (other->m_state != State::Possible || other->m_pending == State::Possible) {
            continue;
        }
        bool waitsOnIt = std::any_of(other->m_requiredToFail.begin(), other->m_requiredToFail.end(),
                                     [&](const auto& w) { return w.lock().get() == &failed; });
        if (waitsOnIt && !other->waitsForFailure()) {
            State pending = other->m_pending;
            // The pending state is cleared before it is applied, so a nested call made by the
            // state change passes over this recogniser.
            other->m_pending = State::Possible;
            other->setState(pending);
        }
    }
}

void TouchDispatcher::cleanUp() {
    using State = GestureRecognizer::State;
    ++m_dispatchDepth; // the state changes below must not start another clean-up
    auto active = m_active;
    for (auto& r : active) {
        if (r->m_state != State::Possible || r->m_pending != State::Possible || r->isWaitingForMoreTouches()) {
            continue;
        }
        bool allLifted =
            std::all_of(r->m_touches.begin(), r->m_touches.end(), [](const auto& t) { return isFinished(t->m_phase); });
        if (allLifted) {
            r->setState(State::Failed);
        }
    }
    --m_dispatchDepth;
    // The state changes above may have altered the list, so it is copied again. Recognisers still
    // in Began or Changed stay active.
    active = m_active;
    for (auto& r : active) {
        if (r->m_state == State::Ended || r->m_state == State::Failed || r->m_state == State::Cancelled) {
            // The recogniser leaves the list before its reset; the copy keeps it alive through
            // both.
            std::erase(m_active, r);
            r->resetNow();
        }
    }
}

} // namespace ui
