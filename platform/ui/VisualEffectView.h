#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace ui {

// Blur styles (the platform's numbering): how strongly the blur is tinted.
enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

// A view that shows what lies behind it blurred and tinted by its style, like frosted
// glass; its subviews draw sharp on top. Its bounds (and its superview's corner radius
// when that clips) shape the glass.
class VisualEffectView : public View {
public:
    static std::shared_ptr<VisualEffectView> make(BlurEffectStyle style, Rect frame = {});
    VisualEffectView(BlurEffectStyle style, Rect frame);

    BlurEffectStyle style() const { return m_style; }

    // The blur's deviation in points, the same for every style.
    static constexpr double kBlurRadius = 10;

private:
    BlurEffectStyle m_style;
};

} // namespace ui
