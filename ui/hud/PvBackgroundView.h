#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/VisualEffectView.h"

enum PvBackgroundStyle : int64_t { PvBackgroundStyleSolidColor = 0, PvBackgroundStyleBlur = 1 };

// A background of one colour, or a light blur tinted by that colour (the newer
// generation's default). It has no size of its own: in a constraint layout it shrinks
// onto whatever its constraints require.
class PvBackgroundView : public ui::View {
public:
    static std::shared_ptr<PvBackgroundView> make(ui::Rect frame = {});
    explicit PvBackgroundView(ui::Rect frame = {});

    int64_t style() const { return m_style; }
    // Blur is not available on the older generation: it becomes solid colour there.
    void setStyle(int64_t style);
    const ui::Color& color() const { return m_color; }
    void setColor(const ui::Color& color);
    // Present exactly while the style is blur.
    std::shared_ptr<ui::VisualEffectView> effectView() const;

    void updateForBackgroundStyle();
    void updateViewsForColor(const ui::Color& color);

    ui::Size intrinsicContentSize() const override { return { 0, 0 }; }
    std::string typeName() const override { return "PvBackgroundView"; }

private:
    int64_t m_style;
    ui::Color m_color;
    std::shared_ptr<ui::VisualEffectView> m_effectView;
};
