#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

namespace ui {

class GestureRecognizer;
class TouchDispatcher;
class View;

// Optional answers a recogniser asks of its delegate.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    // Asked once per touch, at touch-down; false keeps the touch from the recogniser.
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) {
        return false;
    }
};

// Turns the touches on a view (and its subviews) into a gesture. Discrete gestures (tap,
// swipe) go from Possible to Ended (recognised) or Failed; continuous ones (long press,
// pan) go Possible, Began, Changed..., then Ended or Cancelled. The targets are called at
// every state change but Failed, and at every Changed.
//
// Design notes:
//  1. The window's touch dispatcher gives a recogniser the touches that begin on its view
//     or below, before the views get them. A recogniser that recognises cancels those
//     touches for the views (cancelsTouchesInView) and makes the other recognisers of the
//     same touches fail, unless a delegate lets both recognise together.
//  2. A recogniser that requires another to fail waits, in Possible, until that one fails
//     (then it recognises) or recognises (then it fails).
//  3. A recogniser in Ended, Failed or Cancelled is reset to Possible once the current
//     touch event has been delivered (at once when a timer ended it).
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    static constexpr State kRecognized = State::Ended;
    using Action = std::function<void(GestureRecognizer&)>;
    using StateObserver = std::function<void(State oldState, State newState)>;

    virtual ~GestureRecognizer();

    // Actions are kept for the life of the recogniser; an owner-bound action is dropped
    // once its owner is gone.
    void addTarget(Action action);
    void addTarget(std::weak_ptr<void> owner, Action action);
    void removeTargets(const void* owner);

    State state() const { return m_state; }
    View* view() const { return m_view; }
    bool isEnabled() const { return m_enabled; }
    // Disabling a recogniser in the middle of a gesture cancels it.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return m_cancelsTouchesInView; }
    void setCancelsTouchesInView(bool cancels) { m_cancelsTouchesInView = cancels; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return m_delegate.lock(); }
    void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

    // The centre of the recogniser's touches (their last locations), in a view's
    // coordinates (null: the window's).
    Point locationIn(const View* view) const;
    size_t numberOfTouches() const { return m_touches.size(); }

    // Synchronous observation of every state change (pull-to-refresh watches a pan).
    uint64_t addStateObserver(StateObserver observer);
    void removeStateObserver(uint64_t token);

    virtual std::string typeName() const { return "GestureRecognizer"; }

protected:
    GestureRecognizer() = default;

    // Touches of the recogniser that changed; subclasses move the state from here (or
    // from their timers) with setState().
    virtual void touchesBegan(const Touches& touches, const Event& event);
    virtual void touchesMoved(const Touches& touches, const Event& event);
    virtual void touchesEnded(const Touches& touches, const Event& event);
    virtual void touchesCancelled(const Touches& touches, const Event& event);
    // Back to Possible: forget the gesture.
    virtual void reset() {}
    // True while the recogniser, its touches lifted, still waits for more (the next tap
    // of a double tap); otherwise a recogniser left in Possible then fails.
    virtual bool isWaitingForMoreTouches() const { return false; }

    void setState(State state);
    const Touches& trackedTouches() const { return m_touches; }
    // Media time now (the main run loop's clock).
    static double now();

private:
    friend class TouchDispatcher;
    friend class View;
    struct Target {
        std::weak_ptr<void> owner;
        bool bound { false };
        Action action;
    };

    void attachTo(View* view) { m_view = view; }
    void transition(State state);
    bool mayRecognize();
    bool waitsForFailure() const;
    void resetNow();
    void fireTargets();

    State m_state { State::Possible };
    State m_pending { State::Possible }; // Began or Ended while waiting for others to fail
    View* m_view { nullptr };            // the owning view; cleared when removed from it
    TouchDispatcher* m_dispatcher { nullptr };
    Touches m_touches;
    std::vector<Target> m_targets;
    std::vector<std::pair<uint64_t, StateObserver>> m_observers;
    std::vector<std::weak_ptr<GestureRecognizer>> m_requiredToFail;
    std::weak_ptr<GestureRecognizerDelegate> m_delegate;
    uint64_t m_nextObserver { 1 };
    bool m_enabled { true };
    bool m_cancelsTouchesInView { true };
};

} // namespace ui
