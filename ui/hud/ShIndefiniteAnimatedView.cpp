/*
 * Builds and places the endlessly turning ring that marks work of unknown length. The ring layer
 * is made lazily from the current radius, thickness and colour, joins the view's layer when the
 * view gets a superview, and is dropped when the view leaves it. Colour and thickness changes are
 * applied to a living ring, while a new radius discards it and builds another.
 */
#include "ui/hud/ShIndefiniteAnimatedView.h"

#include "platform/ui/Image.h"
#include "platform/ui/LayerAnimation.h"

#include <numbers>

std::shared_ptr<ShIndefiniteAnimatedView> ShIndefiniteAnimatedView::make(ui::Rect frame) {
    return std::make_shared<ShIndefiniteAnimatedView>(frame);
}

ShIndefiniteAnimatedView::ShIndefiniteAnimatedView(ui::Rect frame) : ui::View(frame) {}

const std::shared_ptr<ui::ShapeLayer>& ShIndefiniteAnimatedView::indefiniteAnimatedLayer() {
    if (m_indefiniteAnimatedLayer) {
        return m_indefiniteAnimatedLayer;
    }
    constexpr double pi = std::numbers::pi;
    // Half the side of the ring's square: the radius, the outer half of the stroke and 5 points of
    // room. Radius 18 with thickness 4 gives 25, so a 50 by 50 frame. sizeThatFits() uses the same
    // sum, and the two must change together.
    const double c = m_radius + m_strokeThickness / 2 + 5;
    auto ring = ui::ShapeLayer::make();
    ring->setFrame({ 0, 0, 2 * c, 2 * c });
    ring->setFillColor(ui::Color::clear());
    ring->setStrokeColor(m_strokeColor);
    ring->setLineWidth(m_strokeThickness);
    ring->setLineCap(ui::LineCap::Round);
    ring->setLineJoin(ui::LineJoin::Bevel);
    // The angles run from 1.5 pi to 5.5 pi, two whole turns starting at the top. The progress
    // animation relies on this double length.
    ring->setPath(ui::Path::arc({ c, c }, m_radius, pi * 3 / 2, pi / 2 + pi * 5, true));

    auto mask = ui::Layer::make();
    mask->setContents(ui::Image::named("ShProgressHUD.bundle/angle-mask@2x.png"));
    mask->setFrame(ring->bounds());
    ring->setMask(mask);

    // The mask turns a full 2 pi at constant speed, so the end of one round meets the start of the
    // next without a jump.
    ui::LayerAnimation rotate = ui::LayerAnimation::basic("transform.rotation.z", std::nullopt, 2 * pi, 1);
    rotate.timing = ui::TimingFunction::linear();
    rotate.repeatCount = ui::LayerAnimation::kForever;
    rotate.removedOnCompletion = false;
    rotate.fillMode = ui::LayerAnimation::FillMode::Forwards;
    rotate.autoreverses = false;
    mask->addAnimation(rotate, "rotate");

    ui::LayerAnimation progress;
    // Both ends move by 0.5 of the path each second. Half of two turns is one turn, so the arc is
    // back where it began when the loop restarts. The visible part stays 0.47 of the path, about
    // 0.94 of a circle.
    progress.tracks = { { "strokeStart", 0.015, 0.515 }, { "strokeEnd", 0.485, 0.985 } };
    progress.durationSeconds = 1;
    progress.timing = ui::TimingFunction::linear();
    progress.repeatCount = ui::LayerAnimation::kForever;
    progress.removedOnCompletion = false;
    ring->addAnimation(progress, "progress");

    m_indefiniteAnimatedLayer = ring;
    return m_indefiniteAnimatedLayer;
}

void ShIndefiniteAnimatedView::layoutAnimatedLayer() {
    const auto& ring = indefiniteAnimatedLayer();
    // Checked because layout runs repeatedly, and the ring should be added just once.
    if (ring->superlayer() != &layer()) {
        layer().addSublayer(ring);
    }
    const ui::Rect b = bounds();
    const ui::Rect r = ring->bounds();
    // In a view of 50 by 50 with a ring of the same size this gives 25, 25, the centre.
    ring->setPosition({ b.width() - r.width() / 2, b.height() - r.height() / 2 });
}

void ShIndefiniteAnimatedView::willMoveToSuperview(ui::View* newSuperview) {
    ui::View::willMoveToSuperview(newSuperview);
    if (newSuperview) {
        layoutAnimatedLayer();
    } else if (m_indefiniteAnimatedLayer) {
        m_indefiniteAnimatedLayer->removeFromSuperlayer();
        m_indefiniteAnimatedLayer.reset();
    }
}

void ShIndefiniteAnimatedView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (superview()) {
        layoutAnimatedLayer();
    }
}

void ShIndefiniteAnimatedView::setRadius(double radius) {
    // Callers set the radius on every layout; leaving here for an equal value keeps the running
    // ring from restarting.
    if (radius == m_radius) {
        return;
    }
    m_radius = radius;
    if (m_indefiniteAnimatedLayer) {
        m_indefiniteAnimatedLayer->removeFromSuperlayer();
        m_indefiniteAnimatedLayer.reset();
    }
    if (superview()) {
        layoutAnimatedLayer();
    }
}

void ShIndefiniteAnimatedView::setStrokeColor(const ui::Color& color) {
    m_strokeColor = color;
    if (m_indefiniteAnimatedLayer) {
        m_indefiniteAnimatedLayer->setStrokeColor(color);
    }
}

void ShIndefiniteAnimatedView::setStrokeThickness(double thickness) {
    m_strokeThickness = thickness;
    if (m_indefiniteAnimatedLayer) {
        m_indefiniteAnimatedLayer->setLineWidth(thickness);
    }
}

ui::Size ShIndefiniteAnimatedView::sizeThatFits(ui::Size) const {
    const double side = 2 * (m_radius + m_strokeThickness / 2 + 5);
    return { side, side };
}
