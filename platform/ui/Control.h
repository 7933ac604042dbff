#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

// Control states (the platform's bits); Normal is no bit set.
using ControlState = unsigned;
inline constexpr ControlState kControlStateNormal = 0;
inline constexpr ControlState kControlStateHighlighted = 1u << 0;
inline constexpr ControlState kControlStateDisabled = 1u << 1;
inline constexpr ControlState kControlStateSelected = 1u << 2;

// Control events (the platform's bits).
using ControlEvents = unsigned;
inline constexpr ControlEvents kControlEventTouchDown = 1u << 0;
inline constexpr ControlEvents kControlEventTouchDownRepeat = 1u << 1;
inline constexpr ControlEvents kControlEventTouchDragInside = 1u << 2;
inline constexpr ControlEvents kControlEventTouchDragOutside = 1u << 3;
inline constexpr ControlEvents kControlEventTouchDragEnter = 1u << 4;
inline constexpr ControlEvents kControlEventTouchDragExit = 1u << 5;
inline constexpr ControlEvents kControlEventTouchUpInside = 1u << 6;
inline constexpr ControlEvents kControlEventTouchUpOutside = 1u << 7;
inline constexpr ControlEvents kControlEventTouchCancel = 1u << 8;
inline constexpr ControlEvents kControlEventValueChanged = 1u << 12;
inline constexpr ControlEvents kControlEventEditingDidBegin = 1u << 16;
inline constexpr ControlEvents kControlEventEditingChanged = 1u << 17;
inline constexpr ControlEvents kControlEventEditingDidEnd = 1u << 18;
inline constexpr ControlEvents kControlEventEditingDidEndOnExit = 1u << 19;
inline constexpr ControlEvents kControlEventAllTouchEvents = 0x0FFFu;
inline constexpr ControlEvents kControlEventAllEditingEvents = 0xF0000u;
inline constexpr ControlEvents kControlEventAllEvents = 0xFFFFFFFFu;

// A view that turns touches into control events and sends them to its actions (the
// platform's target-action pairs).
//
// Touch tracking: touch-down highlights the control and sends TouchDown (and
// TouchDownRepeat for a second tap); moving sends TouchDragInside/Outside, with
// Enter/Exit when crossing; lifting sends TouchUpInside or TouchUpOutside. "Inside" is
// the bounds grown by 70 points, as on the platform. A disabled control takes touches but
// sends nothing.
class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    explicit Control(Rect frame = {});

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);
    ControlState state() const;
    bool isTracking() const { return m_trackingTouch != 0; }
    bool isTouchInside() const { return m_touchInside; }

    // Actions run in the order added. An owner-bound action is dropped once its owner is
    // gone; removeTarget(owner, events) takes an owner's actions off those events (a null
    // owner: every action of those events).
    uint64_t addTarget(ControlEvents events, Action action);
    uint64_t addTarget(std::weak_ptr<void> owner, ControlEvents events, Action action);
    void removeTarget(const void* owner, ControlEvents events);
    void removeAction(uint64_t token);
    ControlEvents allControlEvents() const;
    bool hasActions(ControlEvents events) const;
    void sendActionsForControlEvents(ControlEvents events);

    // Tracking hooks for subclasses.
    virtual bool beginTracking(const Touch& touch, const Event& event);
    virtual bool continueTracking(const Touch& touch, const Event& event);
    virtual void endTracking(const Touch& touch, const Event& event);
    virtual void cancelTracking(const Event& event);

    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    // A single tap recogniser of an enclosing view does not take a tap from an enabled
    // control.
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

protected:
    // Called after enabled, selected or highlighted changed.
    virtual void stateDidChange() {}

private:
    struct Entry {
        uint64_t token;
        ControlEvents events;
        std::weak_ptr<void> owner;
        bool bound;
        Action action;
    };
    bool insideForTracking(const Touch& touch) const;
    std::shared_ptr<Touch> trackedTouch(const Touches& touches) const;

    std::vector<Entry> m_actions;
    uint64_t m_nextToken { 1 };
    uint64_t m_trackingTouch { 0 };
    bool m_enabled { true };
    bool m_selected { false };
    bool m_highlighted { false };
    bool m_touchInside { false };
    bool m_beganTracking { false };
};

} // namespace ui
