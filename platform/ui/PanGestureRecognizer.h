#pragma once

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognises fingers dragged more than 10 points: Began, Changed with every move, Ended
// when the last finger lifts. The translation counts from where the fingers went down.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PanGestureRecognizer> make(Action action = {});

    // Movement of the fingers' centre since touch-down (or since setTranslation), in the
    // view's coordinates (null: the window's).
    Point translationIn(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second over the last 0.1 s of movement.
    Point velocityIn(const View* view) const;

    int minimumNumberOfTouches() const { return m_minimumTouches; }
    void setMinimumNumberOfTouches(int touches) { m_minimumTouches = std::max(1, touches); }
    int maximumNumberOfTouches() const { return m_maximumTouches; }
    void setMaximumNumberOfTouches(int touches) { m_maximumTouches = std::max(1, touches); }

    static constexpr double kHysteresis = 10;

    std::string typeName() const override { return "PanGestureRecognizer"; }

protected:
    PanGestureRecognizer() = default;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    struct Sample {
        double time;
        Point location; // window
    };
    Point centre() const; // of the fingers still down, in the window
    void addSample();

    int m_minimumTouches { 1 };
    int m_maximumTouches { 1000 };
    int m_down { 0 };
    bool m_started { false };
    Point m_start; // window
    std::deque<Sample> m_samples;
};

} // namespace ui
