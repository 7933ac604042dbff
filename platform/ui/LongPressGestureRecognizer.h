#pragma once

#include <algorithm>
#include <map>
#include <memory>

#include "platform/ui/GestureRecognizer.h"

namespace fnd {
class Timer;
}

namespace ui {

// Recognises fingers held down for a minimum duration without moving more than the
// allowable movement: Began when the time is reached, Changed while the fingers move,
// Ended when they lift.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<LongPressGestureRecognizer> make(Action action = {});
    ~LongPressGestureRecognizer() override;

    double minimumPressDuration() const { return m_minimumDuration; }
    void setMinimumPressDuration(double seconds) { m_minimumDuration = std::max(0.0, seconds); }
    double allowableMovement() const { return m_allowableMovement; }
    void setAllowableMovement(double points) { m_allowableMovement = points; }
    int numberOfTouchesRequired() const { return m_touchesRequired; }
    void setNumberOfTouchesRequired(int touches) { m_touchesRequired = std::max(1, touches); }

    std::string typeName() const override { return "LongPressGestureRecognizer"; }

protected:
    LongPressGestureRecognizer() = default;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    void stopTimer();

    double m_minimumDuration { 0.5 };
    double m_allowableMovement { 10 };
    int m_touchesRequired { 1 };
    int m_down { 0 };
    std::map<uint64_t, Point> m_starts;
    std::shared_ptr<fnd::Timer> m_timer;
};

} // namespace ui
