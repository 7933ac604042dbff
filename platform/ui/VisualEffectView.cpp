/*
 * Builds the view from two settings: a backdrop blur of the same radius for each style, and a
 * background colour that carries the style's tint.
 */
#include "platform/ui/VisualEffectView.h"

namespace ui {

namespace {

// Light leaves the switch for the last return, which also covers a value outside the enum.
Color tintOf(BlurEffectStyle style) {
    switch (style) {
    case BlurEffectStyle::ExtraLight:
        return Color::white(0.97, 0.6);
    case BlurEffectStyle::Dark:
        return Color::white(0.11, 0.73);
    case BlurEffectStyle::Light:
        break;
    }
    return Color::white(1, 0.3);
}

} // namespace

std::shared_ptr<VisualEffectView> VisualEffectView::make(BlurEffectStyle style, Rect frame) {
    return std::make_shared<VisualEffectView>(style, frame);
}

VisualEffectView::VisualEffectView(BlurEffectStyle style, Rect frame) : View(frame), m_style(style) {
    layer().setBackdropBlurRadius(kBlurRadius);
    setBackgroundColor(tintOf(style));
}

} // namespace ui
