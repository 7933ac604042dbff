/*
 * Turns the bar lengths reported by a view controller into a rectangle, and that rectangle into
 * single numbers for constraints. Each query goes down the same chain, from valueOf() through
 * frame() to length() and owningView(), and caches nothing, so an answer reflects the bars and
 * bounds at the moment of the call.
 */
#include "platform/ui/LayoutGuide.h"

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ui {

double LayoutGuide::length() const {
    auto owner = m_owner.lock();
    if (!owner) {
        return 0;
    }
    return m_edge == Edge::Top ? owner->topBarsLength() : owner->bottomBarsLength();
}

View* LayoutGuide::owningView() const {
    auto owner = m_owner.lock();
    // Asks isViewLoaded() first, so that reading a guide never requests a view that is not loaded
    // yet. The returned pointer does not own the view.
    return owner && owner->isViewLoaded() ? owner->view().get() : nullptr;
}

Rect LayoutGuide::frame() const {
    View* view = owningView();
    if (!view) {
        return {};
    }
    Rect b = view->bounds();
    double l = length();
    // For bounds starting at y 0 with height 568 and a bottom length of 49, the band starts at
    // 519.
    double y = m_edge == Edge::Top ? b.y() : b.maxY() - l;
    return { b.x(), y, b.width(), l };
}

double LayoutGuide::valueOf(LayoutAttribute attribute) const {
    Rect f = frame();
    switch (attribute) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
    case LayoutAttribute::LeftMargin:
    case LayoutAttribute::LeadingMargin:
        return f.minX();
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::RightMargin:
    case LayoutAttribute::TrailingMargin:
        return f.maxX();
    case LayoutAttribute::Top:
    case LayoutAttribute::TopMargin:
        return f.minY();
    case LayoutAttribute::Bottom:
    case LayoutAttribute::BottomMargin:
        return f.maxY();
    case LayoutAttribute::Width:
        return f.width();
    case LayoutAttribute::Height:
        return f.height();
    case LayoutAttribute::CenterX:
    case LayoutAttribute::CenterXWithinMargins:
        return f.midX();
    case LayoutAttribute::CenterY:
    case LayoutAttribute::CenterYWithinMargins:
        return f.midY();
    default:
        return 0;
    }
}

} // namespace ui
