#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "ui/hud/PvProgressIndicator.h"

// A round progress indicator: a circle outline with a thick progress arc along its
// inside (a filling pie on the older generation), or, annular, a thin ring over a faint
// track. 37 x 37 points.
class PvRoundProgressView : public ui::View, public PvProgressIndicator {
public:
    static std::shared_ptr<PvRoundProgressView> make();
    explicit PvRoundProgressView(ui::Rect frame = { 0, 0, 37, 37 });

    float progress() const override { return m_progress; }
    void setProgress(float progress) override;
    const ui::Color& progressTintColor() const { return m_progressTintColor; }
    void setProgressTintColor(const ui::Color& color);
    const ui::Color& backgroundTintColor() const { return m_backgroundTintColor; }
    void setBackgroundTintColor(const ui::Color& color);
    // Takes effect at the next redraw.
    bool isAnnular() const { return m_annular; }
    void setAnnular(bool annular) { m_annular = annular; }

    ui::Size intrinsicContentSize() const override { return { 37, 37 }; }
    void draw(ui::DrawingContext& context) override;
    std::string typeName() const override { return "PvRoundProgressView"; }

private:
    float m_progress { 0 };
    ui::Color m_progressTintColor { ui::Color::white(1, 1) };
    ui::Color m_backgroundTintColor { ui::Color::white(1, double(0.1f)) };
    bool m_annular { false };
};
