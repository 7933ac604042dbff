/*
 * Turns the touch callbacks of a view into control events and runs the actions registered for
 * them. The touch handlers follow one touch at a time by its identifier, update the highlight and
 * inside flags, call the tracking hooks and then pass event bits to sendActionsForControlEvents.
 * That call works on a copy of the action list, so actions may change the list while it runs. The
 * state setters share one pattern: return if nothing changes, otherwise store, notify through
 * stateDidChange and ask for a redraw.
 */
#include "platform/ui/Control.h"

#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"

#include <algorithm>

namespace ui {

Control::Control(Rect frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    // Clears the flag directly, not through setHighlighted, so stateDidChange runs once for both
    // changes. Enabling again does not bring the highlight back.
    if (!enabled) {
        m_highlighted = false;
    }
    stateDidChange();
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    stateDidChange();
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted) {
        return;
    }
    m_highlighted = highlighted;
    stateDidChange();
    setNeedsDisplay();
}

// Builds the mask from the flags on each call; a control both disabled and selected gives 2 | 4 =
// 6.
ControlState Control::state() const {
    ControlState s = kControlStateNormal;
    if (m_highlighted) {
        s |= kControlStateHighlighted;
    }
    if (!m_enabled) {
        s |= kControlStateDisabled;
    }
    if (m_selected) {
        s |= kControlStateSelected;
    }
    return s;
}

uint64_t Control::addTarget(ControlEvents events, Action action) {
    uint64_t token = m_nextToken++;
    // The false marks the entry as unbound. Its empty owner pointer reads as expired, so without
    // the flag the sweeps below would drop it as dead.
    m_actions.push_back({ token, events, {}, false, std::move(action) });
    return token;
}

uint64_t Control::addTarget(std::weak_ptr<void> owner, ControlEvents events, Action action) {
    uint64_t token = m_nextToken++;
    m_actions.push_back({ token, events, std::move(owner), true, std::move(action) });
    return token;
}

void Control::removeTarget(const void* owner, ControlEvents events) {
    for (auto& e : m_actions) {
        // With an owner given, unbound entries and those of other owners are skipped; with null,
        // no entry is skipped.
        if (owner && !(e.bound && e.owner.lock().get() == owner)) {
            continue;
        }
        // Clears only the given bits: an entry for 0x41 keeps 0x01 after 0x40 is removed, and is
        // erased below only when no bit is left.
        e.events &= ~events;
    }
    std::erase_if(m_actions, [](const Entry& e) { return e.events == 0 || (e.bound && e.owner.expired()); });
}

void Control::removeAction(uint64_t token) {
    std::erase_if(m_actions, [&](const Entry& e) { return e.token == token; });
}

ControlEvents Control::allControlEvents() const {
    ControlEvents all = 0;
    for (const auto& e : m_actions) {
        if (!e.bound || !e.owner.expired()) {
            all |= e.events;
        }
    }
    return all;
}

bool Control::hasActions(ControlEvents events) const {
    return (allControlEvents() & events) != 0;
}

void Control::sendActionsForControlEvents(ControlEvents events) {
    auto keep = weak_from_this().lock(); // an action may remove this control
    std::erase_if(m_actions, [](const Entry& e) { return e.bound && e.owner.expired(); });
    // An action may call addTarget or removeTarget, which would invalidate iterators into
    // m_actions. Entries added during this send wait for a later one.
    auto actions = m_actions;
    for (auto& e : actions) {
        if ((e.events & events) == 0) {
            continue;
        }
        // Tested again because an earlier action in this loop may have released the owner after
        // the sweep above.
        if (e.bound && e.owner.expired()) {
            continue;
        }
        // An earlier action may have removed this one.
        bool present = std::any_of(m_actions.begin(), m_actions.end(),
                                   [&](const Entry& x) { return x.token == e.token && (x.events & events); });
        if (present) {
            e.action(*this);
        }
    }
}

bool Control::beginTracking(const Touch&, const Event&) {
    return true;
}

bool Control::continueTracking(const Touch&, const Event&) {
    return true;
}

void Control::endTracking(const Touch&, const Event&) {}
void Control::cancelTracking(const Event&) {}

// Negative insets grow the rectangle: with bounds starting at x = 0, a touch at x = -60 counts as
// inside and one at x = -80 does not.
bool Control::insideForTracking(const Touch& touch) const {
    return bounds().insetBy(-70, -70).contains(touch.locationIn(this));
}

std::shared_ptr<Touch> Control::trackedTouch(const Touches& touches) const {
    for (const auto& t : touches) {
        if (t->identifier() == m_trackingTouch) {
            return t;
        }
    }
    return nullptr;
}

void Control::touchesBegan(const Touches& touches, const Event& event) {
    // Further fingers are ignored while one is followed. The value 0 means no touch, so touch
    // identifiers must be non-zero.
    if (!m_enabled || m_trackingTouch != 0 || touches.empty()) {
        return;
    }
    auto keep = weak_from_this().lock();
    const auto& touch = touches.front();
    m_trackingTouch = touch->identifier();
    m_touchInside = true;
    // A false result turns off the later tracking hooks for this touch, but the control events
    // still go out.
    m_beganTracking = beginTracking(*touch, event);
    setHighlighted(true);
    ControlEvents events = kControlEventTouchDown;
    if (touch->tapCount() > 1) {
        events |= kControlEventTouchDownRepeat;
    }
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const Touches& touches, const Event& event) {
    auto touch = trackedTouch(touches);
    if (!touch) {
        return;
    }
    auto keep = weak_from_this().lock();
    bool inside = insideForTracking(*touch);
    bool was = m_touchInside;
    m_touchInside = inside;
    if (m_enabled) {
        setHighlighted(inside);
    }
    if (m_beganTracking) {
        m_beganTracking = continueTracking(*touch, event);
    }
    if (!m_enabled) {
        return;
    }
    // Crossing the edge sends both bits in one call: leaving gives 8 | 32 = 40, so an action
    // registered for both runs once.
    ControlEvents events = inside ? kControlEventTouchDragInside : kControlEventTouchDragOutside;
    if (inside != was) {
        events |= inside ? kControlEventTouchDragEnter : kControlEventTouchDragExit;
    }
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const Touches& touches, const Event& event) {
    auto touch = trackedTouch(touches);
    if (!touch) {
        return;
    }
    auto keep = weak_from_this().lock();
    // Cleared before the hook and the actions run, so isTracking() already reads false inside
    // them.
    m_trackingTouch = 0;
    bool inside = insideForTracking(*touch);
    m_touchInside = inside;
    setHighlighted(false);
    if (m_beganTracking) {
        endTracking(*touch, event);
    }
    m_beganTracking = false;
    if (m_enabled) {
        sendActionsForControlEvents(inside ? kControlEventTouchUpInside : kControlEventTouchUpOutside);
    }
}

void Control::touchesCancelled(const Touches& touches, const Event& event) {
    if (!trackedTouch(touches)) {
        return;
    }
    auto keep = weak_from_this().lock();
    m_trackingTouch = 0;
    m_touchInside = false;
    setHighlighted(false);
    if (m_beganTracking) {
        cancelTracking(event);
    }
    m_beganTracking = false;
    if (m_enabled) {
        sendActionsForControlEvents(kControlEventTouchCancel);
    }
}

bool Control::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (m_enabled && recognizer.view() != this) {
        if (auto* tap = dynamic_cast<TapGestureRecognizer*>(&recognizer)) {
            // Double taps, multi-finger taps and recognisers attached to this control itself fall
            // through to the answer of View.
            if (tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1) {
                return false;
            }
        }
    }
    return View::gestureRecognizerShouldBegin(recognizer);
}

} // namespace ui
