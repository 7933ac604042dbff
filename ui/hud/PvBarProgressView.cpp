/*
 * Draws a rounded progress bar from the current bounds, taking its radii from the height. The
 * setters defined here store a changed value and ask for a redraw, and draw then paints the
 * outline first and the bar over it.
 */
#include "ui/hud/PvBarProgressView.h"

#include "ui/hud/HudPlatformVersion.h"

#include <cmath>
#include <numbers>

std::shared_ptr<PvBarProgressView> PvBarProgressView::make() {
    return std::make_shared<PvBarProgressView>();
}

PvBarProgressView::PvBarProgressView(ui::Rect frame) : ui::View(frame) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

void PvBarProgressView::setProgress(float progress) {
    if (progress != m_progress) {
        m_progress = progress;
        setNeedsDisplay();
    }
}

void PvBarProgressView::setProgressRemainingColor(const ui::Color& color) {
    if (!(color == m_progressRemainingColor)) {
        m_progressRemainingColor = color;
        setNeedsDisplay();
    }
}

void PvBarProgressView::setProgressColor(const ui::Color& color) {
    if (!(color == m_progressColor)) {
        m_progressColor = color;
        setNeedsDisplay();
    }
}

ui::Size PvBarProgressView::intrinsicContentSize() const {
    return { 120, pvIsOlderGeneration() ? 20.0 : 10.0 };
}

void PvBarProgressView::draw(ui::DrawingContext& context) {
    const double W = bounds().width(), H = bounds().height();
    context.setLineWidth(2);
    context.setStrokeColor(m_lineColor);
    context.setFillColor(m_progressRemainingColor);

    // The outline: a rounded bar 2 points inside the bounds.
    const double R = H / 2 - 2;
    ui::Path outline;
    outline.moveTo({ 2, H / 2 });
    outline.addArcToPoint({ 2, 2 }, { R + 2, 2 }, R);
    outline.lineTo({ W - R - 2, 2 });
    outline.addArcToPoint({ W - 2, 2 }, { W - 2, H / 2 }, R);
    outline.addArcToPoint({ W - 2, H - 2 }, { W - R - 2, H - 2 }, R);
    outline.lineTo({ R + 2, H - 2 });
    outline.addArcToPoint({ 2, H - 2 }, { 2, H / 2 }, R);
    context.fill(outline);
    context.stroke(outline);

    // The progress: a bar 4 points inside the bounds, drawn as its upper and lower halves.
    context.setFillColor(m_progressColor);
    const double r = R - 2;
    // An x position measured over the whole width, not a length from the bar's left end: at width
    // 120, progress 0.5 gives x = 60. For height 20, r is 6, capEnd 10 and rightCap 110.
    const double amount = double(m_progress) * W;
    const double capEnd = r + 4, rightCap = W - r - 4;
    ui::Path bar;
    // From the middle of the left end round its upper (y = 4) or lower (y = H - 4) corner.
    auto leftCapHalf = [&](double y) {
        bar.moveTo({ 4, H / 2 });
        bar.addArcToPoint({ 4, y }, { capEnd, y }, r);
    };
    // The front is a straight vertical edge. capEnd equals H / 2, so it also serves as the y of
    // the middle, where the two halves meet.
    if (amount >= capEnd && amount <= rightCap) {
        leftCapHalf(4);
        bar.lineTo({ amount, 4 });
        bar.lineTo({ amount, capEnd });
        leftCapHalf(H - 4);
        bar.lineTo({ amount, H - 4 });
        bar.lineTo({ amount, capEnd });
    } else if (amount > capEnd && amount > rightCap) {
        // The front lies within the right cap, and the angle says where it cuts the arc: at 120 x
        // 20, x = 113 gives acos(3 / 6), or 60 degrees. Past x = 116 the ratio exceeds 1 and acos
        // gives NaN; angle 0 then fills the cap to its tip.
        double angle = std::acos((amount - rightCap) / r);
        if (std::isnan(angle)) {
            angle = 0;
        }
        leftCapHalf(4);
        bar.lineTo({ rightCap, 4 });
        bar.addArc({ rightCap, H / 2 }, r, std::numbers::pi, -angle, true);
        bar.lineTo({ amount, H / 2 });
        leftCapHalf(H - 4);
        bar.lineTo({ rightCap, H - 4 });
        bar.addArc({ rightCap, H / 2 }, r, -std::numbers::pi, angle, false);
        bar.lineTo({ amount, H / 2 });
    } else if (amount > 0 && amount < capEnd) {
        // Progress that does not reach past the left cap gets the whole half-circle whatever its
        // value, so a very small one is already visible.
        leftCapHalf(4);
        bar.lineTo({ capEnd, H / 2 });
        leftCapHalf(H - 4);
        bar.lineTo({ capEnd, H / 2 });
    }
    if (!bar.isEmpty()) {
        context.fill(bar);
    }
}
