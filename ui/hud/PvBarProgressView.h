#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "ui/hud/PvProgressIndicator.h"

// A horizontal progress bar: a rounded outline filled with the remaining colour, and
// inside it a rounded bar as long as the progress. 120 x 20 points when made with make().
class PvBarProgressView : public ui::View, public PvProgressIndicator {
public:
    static std::shared_ptr<PvBarProgressView> make();
    explicit PvBarProgressView(ui::Rect frame = { 0, 0, 120, 20 });

    float progress() const override { return m_progress; }
    void setProgress(float progress) override;
    // Takes effect at the next redraw.
    const ui::Color& lineColor() const { return m_lineColor; }
    void setLineColor(const ui::Color& color) { m_lineColor = color; }
    const ui::Color& progressRemainingColor() const { return m_progressRemainingColor; }
    void setProgressRemainingColor(const ui::Color& color);
    const ui::Color& progressColor() const { return m_progressColor; }
    void setProgressColor(const ui::Color& color);

    ui::Size intrinsicContentSize() const override;
    void draw(ui::DrawingContext& context) override;
    std::string typeName() const override { return "PvBarProgressView"; }

private:
    float m_progress { 0 };
    ui::Color m_lineColor { ui::Color::whiteColor() };
    ui::Color m_progressRemainingColor { ui::Color::clear() };
    ui::Color m_progressColor { ui::Color::whiteColor() };
};
