#pragma once

#include <algorithm>
#include <map>
#include <memory>

#include "platform/ui/GestureRecognizer.h"

namespace fnd {
class Timer;
}

namespace ui {

// Recognises a number of taps (each all fingers down and up without moving more than 10
// points), the taps at most 0.35 s apart.
class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> make(Action action = {});
    ~TapGestureRecognizer() override;

    int numberOfTapsRequired() const { return m_tapsRequired; }
    void setNumberOfTapsRequired(int taps) { m_tapsRequired = std::max(1, taps); }
    int numberOfTouchesRequired() const { return m_touchesRequired; }
    void setNumberOfTouchesRequired(int touches) { m_touchesRequired = std::max(1, touches); }

    static constexpr double kMaximumGap = 0.35;
    static constexpr double kAllowableMovement = 10;

    std::string typeName() const override { return "TapGestureRecognizer"; }

protected:
    TapGestureRecognizer() = default;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void reset() override;
    bool isWaitingForMoreTouches() const override;

private:
    void stopTimer();

    int m_tapsRequired { 1 };
    int m_touchesRequired { 1 };
    int m_taps { 0 };                   // taps completed
    int m_down { 0 };                   // fingers down now
    int m_mostDown { 0 };               // most fingers down together in this tap
    std::map<uint64_t, Point> m_starts; // touch-down location per touch (window)
    std::shared_ptr<fnd::Timer> m_gapTimer;
};

} // namespace ui
