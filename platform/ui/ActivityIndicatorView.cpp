/*
 * Draws a wheel of fading spokes whose bright spoke is worked out from the media clock at each
 * draw. The repeating timer therefore holds no animation state and only asks for redraws.
 * Starting, stopping and moving between windows all go through updateTimer(), which keeps a timer
 * exactly while the view is animating and in a window.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/LayerAnimation.h"

#include <cmath>
#include <numbers>

namespace ui {

namespace {

constexpr int kSpokes = 12;

double sideFor(ActivityIndicatorStyle style) {
    return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
}

} // namespace

std::shared_ptr<ActivityIndicatorView> ActivityIndicatorView::make(ActivityIndicatorStyle style) {
    return std::make_shared<ActivityIndicatorView>(style);
}

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect { 0, 0, sideFor(style), sideFor(style) }), m_style(style) {
    setHidden(true);
    setUserInteractionEnabled(false);
}

ActivityIndicatorView::~ActivityIndicatorView() {
    if (m_timer) {
        m_timer->invalidate();
    }
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
    if (m_style == style) {
        return;
    }
    m_style = style;
    Rect f = frame();
    double side = sideFor(style);
    // Resizes about the centre: a 20-point wheel at 0,0 has its middle at 10, so at 37 points its
    // origin becomes -8.5,-8.5.
    setFrame({ f.midX() - side / 2, f.midY() - side / 2, side, side });
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

Color ActivityIndicatorView::color() const {
    if (m_color) {
        return *m_color;
    }
    return m_style == ActivityIndicatorStyle::Gray ? Color::gray() : Color::whiteColor();
}

void ActivityIndicatorView::setColor(std::optional<Color> color) {
    m_color = std::move(color);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    m_hidesWhenStopped = hides;
    // While animating, the new setting waits for stopAnimating() to apply it.
    if (!m_animating) {
        setHidden(hides);
    }
}

void ActivityIndicatorView::startAnimating() {
    if (m_animating) {
        return;
    }
    m_animating = true;
    setHidden(false);
    updateTimer();
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    if (!m_animating) {
        return;
    }
    m_animating = false;
    if (m_hidesWhenStopped) {
        setHidden(true);
    }
    updateTimer();
    setNeedsDisplay();
}

void ActivityIndicatorView::didMoveToWindow() {
    updateTimer();
}

void ActivityIndicatorView::updateTimer() {
    bool wanted = m_animating && window() != nullptr;
    // The timer's existence already matches what is wanted, so repeated calls neither stack up
    // timers nor invalidate a null one.
    if (wanted == (m_timer != nullptr)) {
        return;
    }
    if (!wanted) {
        m_timer->invalidate();
        m_timer.reset();
        return;
    }
    // The timer's closure holds the view weakly; a strong reference would form a cycle, as the
    // view owns the timer.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_timer = fnd::Timer::make(1.0 / kSpokes, true, [weak](fnd::Timer& timer) {
        auto self = std::static_pointer_cast<ActivityIndicatorView>(weak.lock());
        if (!self) {
            timer.invalidate();
            return;
        }
        self->setNeedsDisplay();
    });
    m_timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

Size ActivityIndicatorView::intrinsicContentSize() const {
    double side = sideFor(m_style);
    return { side, side };
}

void ActivityIndicatorView::draw(DrawingContext& context) {
    Rect b = bounds();
    double radius = std::min(b.width(), b.height()) / 2;
    double inner = radius * 0.45;
    // A radius of 10 gives spokes 2 wide; below a radius of 7.5 the 1.5 minimum takes over.
    double width = std::max(1.5, radius * 0.2);
    // At a media time of 2.5 seconds this is floor(30) % 12 = 6. A stopped wheel keeps its lead at
    // spoke 0, the top one.
    int lead = m_animating ? static_cast<int>(std::floor(mediaTime() * kSpokes)) % kSpokes : 0;
    Color c = color();
    context.setLineWidth(width);
    context.setLineCap(LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / kSpokes;
        // Steps since spoke i was the lead. Adding kSpokes keeps it from going negative: with lead
        // 2, spoke 5 gives -3, then 9.
        int age = ((lead - i) % kSpokes + kSpokes) % kSpokes;
        // Fades linearly from the full alpha at age 0 to a quarter of it at age 11.
        context.setStrokeColor(c.withAlpha(c.alpha * (1.0 - 0.75 * age / (kSpokes - 1))));
        Point from { b.midX() + inner * std::cos(angle), b.midY() + inner * std::sin(angle) };
        // Stops half a line width short, so the round cap ends at the radius instead of being cut
        // off by the bounds.
        Point to { b.midX() + (radius - width / 2) * std::cos(angle),
                   b.midY() + (radius - width / 2) * std::sin(angle) };
        context.stroke(Path::line(from, to));
    }
}

} // namespace ui
