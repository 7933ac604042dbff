/*
 * Fills a view with a colour and, for the blur style, keeps one effect view inside it. The
 * constructor picks style and colour by platform generation; later changes go through the setters,
 * which act on a real change and repaint from m_color.
 */
#include "ui/hud/PvBackgroundView.h"

#include "ui/hud/HudPlatformVersion.h"

std::shared_ptr<PvBackgroundView> PvBackgroundView::make(ui::Rect frame) {
    return std::make_shared<PvBackgroundView>(frame);
}

PvBackgroundView::PvBackgroundView(ui::Rect frame) : ui::View(frame) {
    if (pvIsOlderGeneration()) {
        m_style = PvBackgroundStyleSolidColor;
        m_color = ui::Color::white(0, double(0.8f));
    } else {
        m_style = PvBackgroundStyleBlur;
        m_color = ui::Color::white(double(0.8f), double(0.6f));
    }
    setClipsToBounds(true);
    // m_style was set directly, so the effect view has to be built here.
    updateForBackgroundStyle();
}

std::shared_ptr<ui::VisualEffectView> PvBackgroundView::effectView() const {
    return m_effectView;
}

void PvBackgroundView::setStyle(int64_t style) {
    if (style == PvBackgroundStyleBlur && pvIsOlderGeneration()) {
        style = PvBackgroundStyleSolidColor;
    }
    if (style != m_style) {
        m_style = style;
        updateForBackgroundStyle();
    }
}

void PvBackgroundView::setColor(const ui::Color& color) {
    if (!(color == m_color)) {
        m_color = color;
        updateViewsForColor(color);
    }
}

void PvBackgroundView::updateForBackgroundStyle() {
    if (m_style == PvBackgroundStyleBlur) {
        if (!m_effectView) {
            m_effectView = ui::VisualEffectView::make(ui::BlurEffectStyle::Light, bounds());
            m_effectView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
            addSubview(m_effectView);
        }
        setBackgroundColor(m_color);
        return;
    }
    if (m_effectView) {
        // The superview holds the effect view too, so resetting the pointer alone would leave the
        // blur on screen.
        m_effectView->removeFromSuperview();
        m_effectView.reset();
    }
    setBackgroundColor(m_color);
}

void PvBackgroundView::updateViewsForColor(const ui::Color&) {
    // Paints m_color, so a caller must store the new colour before the call, as setColor does.
    setBackgroundColor(m_color);
}
