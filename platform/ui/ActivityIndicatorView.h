#pragma once

#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace fnd {
class Timer;
}

namespace ui {

// Indicator styles (the platform's numbering).
enum class ActivityIndicatorStyle { WhiteLarge = 0, White = 1, Gray = 2 };

// A spinning wheel of twelve spokes. While animating in a window it redraws twelve times
// a second, one spoke further each time; stopped, it hides itself unless told not to.
class ActivityIndicatorView : public View {
public:
    static std::shared_ptr<ActivityIndicatorView> make(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    ~ActivityIndicatorView() override;

    ActivityIndicatorStyle style() const { return m_style; }
    void setStyle(ActivityIndicatorStyle style);
    // The spokes' colour: white for the white styles, grey for Gray unless set.
    Color color() const;
    void setColor(std::optional<Color> color);
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    void draw(DrawingContext& context) override;
    void didMoveToWindow() override;

private:
    void updateTimer();

    ActivityIndicatorStyle m_style;
    std::optional<Color> m_color;
    bool m_hidesWhenStopped { true };
    bool m_animating { false };
    std::shared_ptr<fnd::Timer> m_timer;
};

} // namespace ui
