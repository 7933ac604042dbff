/*
 * Draws a centred row of page dots and turns a tap into a step of one page. m_current is the
 * selected page and m_displayed the highlighted one; they part only when a tap moves the page
 * while display is deferred.
 */
#include "platform/ui/PageControl.h"

#include "platform/ui/Touch.h"

#include <algorithm>

namespace ui {

std::shared_ptr<PageControl> PageControl::make(Rect frame) {
    return std::make_shared<PageControl>(frame);
}

PageControl::PageControl(Rect frame) : Control(frame) {}

Size PageControl::sizeForNumberOfPages(int64_t pages) {
    if (pages <= 0) {
        return { 0, kHeight };
    }
    // The last dot has no gap after it: 3 pages give 16 * 2 + 7 = 39 points.
    return { kDotPitch * static_cast<double>(pages - 1) + kDotSize, kHeight };
}

void PageControl::setNumberOfPages(int64_t pages) {
    pages = std::max<int64_t>(0, pages);
    if (pages == m_pages) {
        return;
    }
    m_pages = pages;
    // Clamps the selection to the new count: page 4 of 5 becomes page 2 when 3 pages remain.
    setCurrentPage(m_current);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void PageControl::setCurrentPage(int64_t page) {
    // Without pages the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    m_current = m_pages == 0 ? 0 : std::clamp<int64_t>(page, 0, m_pages - 1);
    m_displayed = m_current;
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
    m_hidesForSinglePage = hides;
    setNeedsDisplay();
}

void PageControl::updateCurrentPageDisplay() {
    m_displayed = m_current;
    setNeedsDisplay();
}

void PageControl::setPageIndicatorTintColor(std::optional<Color> color) {
    m_dotColor = std::move(color);
    setNeedsDisplay();
}

void PageControl::setCurrentPageIndicatorTintColor(std::optional<Color> color) {
    m_currentDotColor = std::move(color);
    setNeedsDisplay();
}

void PageControl::endTracking(const Touch& touch, const Event&) {
    if (!bounds().contains(touch.locationIn(this)) || m_pages == 0) {
        return;
    }
    int64_t target = touch.locationIn(this).x < bounds().midX() ? m_current - 1 : m_current + 1;
    // A tap on the left half of the first page clamps back to it, so no event is sent.
    target = std::clamp<int64_t>(target, 0, m_pages - 1);
    if (target == m_current) {
        return;
    }
    // Set directly, as setCurrentPage would move m_displayed too and defeat deferral.
    m_current = target;
    if (!m_defers) {
        m_displayed = m_current;
        setNeedsDisplay();
    }
    sendActionsForControlEvents(kControlEventValueChanged);
}

void PageControl::draw(DrawingContext& context) {
    if (m_pages == 0 || (m_pages == 1 && m_hidesForSinglePage)) {
        return;
    }
    Rect b = bounds();
    Size row = sizeForNumberOfPages(m_pages);
    // In a width of 100, 3 pages start at (100 - 39) / 2 = 30.5, then 46.5 and 62.5.
    double x = b.x() + (b.width() - row.width) / 2;
    double y = b.y() + (b.height() - kDotSize) / 2;
    Color dot = m_dotColor.value_or(Color::white(1, 0.2));
    Color current = m_currentDotColor.value_or(Color::whiteColor());
    for (int64_t i = 0; i < m_pages; ++i) {
        context.setFillColor(i == m_displayed ? current : dot);
        context.fillEllipse({ x + kDotPitch * static_cast<double>(i), y, kDotSize, kDotSize });
    }
}

} // namespace ui
