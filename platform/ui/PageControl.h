#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Control.h"

namespace ui {

// A row of dots, one per page, the current page's dot in its own colour. A tap left or
// right of the middle moves one page that way and sends ValueChanged.
class PageControl : public Control {
public:
    static std::shared_ptr<PageControl> make(Rect frame = {});
    explicit PageControl(Rect frame = {});

    int64_t numberOfPages() const { return m_pages; }
    void setNumberOfPages(int64_t pages);
    int64_t currentPage() const { return m_current; }
    // Clamped to the pages there are.
    void setCurrentPage(int64_t page);
    bool hidesForSinglePage() const { return m_hidesForSinglePage; }
    void setHidesForSinglePage(bool hides);
    // After a tap, the dots keep showing the old page until updateCurrentPageDisplay().
    bool defersCurrentPageDisplay() const { return m_defers; }
    void setDefersCurrentPageDisplay(bool defers) { m_defers = defers; }
    void updateCurrentPageDisplay();
    std::optional<Color> pageIndicatorTintColor() const { return m_dotColor; }
    void setPageIndicatorTintColor(std::optional<Color> color);
    std::optional<Color> currentPageIndicatorTintColor() const { return m_currentDotColor; }
    void setCurrentPageIndicatorTintColor(std::optional<Color> color);

    // Dots of 7 points, 16 points apart, in a row 37 points high.
    static Size sizeForNumberOfPages(int64_t pages);
    static constexpr double kDotSize = 7;
    static constexpr double kDotPitch = 16;
    static constexpr double kHeight = 37;

    Size intrinsicContentSize() const override { return sizeForNumberOfPages(m_pages); }
    Size sizeThatFits(Size) const override { return sizeForNumberOfPages(m_pages); }
    void endTracking(const Touch& touch, const Event& event) override;
    void draw(DrawingContext& context) override;
    // The page that the dots show (differs from currentPage while display is deferred).
    int64_t displayedPage() const { return m_displayed; }

private:
    int64_t m_pages { 0 };
    int64_t m_current { 0 };
    int64_t m_displayed { 0 };
    bool m_hidesForSinglePage { false };
    bool m_defers { false };
    std::optional<Color> m_dotColor;
    std::optional<Color> m_currentDotColor;
};

} // namespace ui
