#pragma once

#include <memory>

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"

// The status HUD's spinning ring: an arc whose ends chase each other round a circle
// under a mask that fades it into a tail, the mask turning once a second.
class ShIndefiniteAnimatedView : public ui::View {
public:
    static std::shared_ptr<ShIndefiniteAnimatedView> make(ui::Rect frame = {});
    explicit ShIndefiniteAnimatedView(ui::Rect frame = {});

    double strokeThickness() const { return m_strokeThickness; }
    void setStrokeThickness(double thickness);
    // A new radius makes a new ring.
    double radius() const { return m_radius; }
    void setRadius(double radius);
    const ui::Color& strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const ui::Color& color);

    // The ring's layer, made on first use.
    const std::shared_ptr<ui::ShapeLayer>& indefiniteAnimatedLayer();
    // Puts the ring's layer into this view's layer, in its bottom-right corner (all of
    // the view when it is sized to fit).
    void layoutAnimatedLayer();

    ui::Size sizeThatFits(ui::Size size) const override;
    void willMoveToSuperview(ui::View* newSuperview) override;
    void layoutSubviews() override;
    std::string typeName() const override { return "ShIndefiniteAnimatedView"; }

private:
    double m_strokeThickness { 0 };
    double m_radius { 0 };
    ui::Color m_strokeColor { ui::Color::black() };
    std::shared_ptr<ui::ShapeLayer> m_indefiniteAnimatedLayer;
};
