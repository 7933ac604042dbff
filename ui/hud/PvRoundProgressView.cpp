#include "ui/hud/PvRoundProgressView.h"

#include "ui/hud/HudPlatformVersion.h"

#include <numbers>

std::shared_ptr<PvRoundProgressView> PvRoundProgressView::make() {
    return std::make_shared<PvRoundProgressView>();
}

PvRoundProgressView::PvRoundProgressView(ui::Rect frame) : ui::View(frame) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

void PvRoundProgressView::setProgress(float progress) {
    if (progress != m_progress) {
        m_progress = progress;
        setNeedsDisplay();
    }
}

void PvRoundProgressView::setProgressTintColor(const ui::Color& color) {
    if (!(color == m_progressTintColor)) {
        m_progressTintColor = color;
        setNeedsDisplay();
    }
}

void PvRoundProgressView::setBackgroundTintColor(const ui::Color& color) {
    if (!(color == m_backgroundTintColor)) {
        m_backgroundTintColor = color;
        setNeedsDisplay();
    }
}

void PvRoundProgressView::draw(ui::DrawingContext& context) {
    const ui::Rect all = bounds();
    const bool older = pvIsOlderGeneration();
    // Angles start at the top and are worked out in single precision.
    const float startAngle = -float(std::numbers::pi) / 2;
    const float endAngle = m_progress * 2 * float(std::numbers::pi) + startAngle;
    const ui::Point centre = all.center();
    if (m_annular) {
        const double lineWidth = older ? 5 : 2;
        const double radius = (all.width() - lineWidth) / 2;
        context.setLineWidth(lineWidth);
        context.setLineCap(ui::LineCap::Butt);
        context.setStrokeColor(m_backgroundTintColor);
        context.stroke(ui::Path::arc(centre, radius, startAngle, startAngle + 2 * std::numbers::pi, true));
        // An arc of no length would still draw its caps: nothing is done, nothing shows.
        if (endAngle != startAngle) {
            context.setLineCap(older ? ui::LineCap::Round : ui::LineCap::Square);
            context.setStrokeColor(m_progressTintColor);
            context.stroke(ui::Path::arc(centre, radius, startAngle, endAngle, true));
        }
        return;
    }
    const ui::Rect circle = all.insetBy(1, 1);
    context.setStrokeColor(m_progressTintColor);
    context.setFillColor(m_backgroundTintColor);
    context.setLineWidth(2);
    const double radius = all.width() / 2 - 2;
    if (older) {
        context.fillEllipse(circle);
        context.strokeEllipse(circle);
        context.setFillColor(m_progressTintColor);
        ui::Path pie;
        pie.moveTo(centre);
        pie.addArc(centre, radius, startAngle, endAngle, true);
        pie.close();
        context.fill(pie);
        return;
    }
    context.strokeEllipse(circle);
    // A band twice the outline's width, over the outline and as much again inside it;
    // copied so that the outline under it does not show through a translucent tint.
    context.setLineCap(ui::LineCap::Butt);
    context.setLineWidth(4);
    context.setBlendMode(ui::BlendMode::Copy);
    context.setStrokeColor(m_progressTintColor);
    context.stroke(ui::Path::arc(centre, radius, startAngle, endAngle, true));
}
