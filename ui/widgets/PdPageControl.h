#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

class PdPageControl;

// The shape of a dot: 0 and 1 a circle, 2 a square, 3 a triangle with its point up, or a
// path of the caller's, drawn unscaled around the dot's centre (held while it is set).
struct PdDotShape {
    int64_t value { 0 };
    std::shared_ptr<const ui::Path> path;

    static PdDotShape circle() { return { 0, nullptr }; }
    static PdDotShape square() { return { 2, nullptr }; }
    static PdDotShape triangle() { return { 3, nullptr }; }
    static PdDotShape custom(std::shared_ptr<const ui::Path> path) { return { 4, std::move(path) }; }

    // Shape 0 (with no path) stands for "not set" where a fallback exists.
    bool isUnset() const { return value == 0 && !path; }
    bool operator==(const PdDotShape& other) const { return value == other.value && path == other.path; }
};

// Per-dot answers. Every question has a default answer (no image, shape 0, no colour), so
// the control asks them all without checking.
class PdPageControlDelegate {
public:
    virtual ~PdPageControlDelegate() = default;
    virtual std::shared_ptr<ui::Image> imageForDotAtIndex(PdPageControl&, int64_t) { return nullptr; }
    virtual PdDotShape shapeForDotAtIndex(PdPageControl&, int64_t) { return {}; }
    virtual std::optional<ui::Color> colorForDotAtIndex(PdPageControl&, int64_t) { return std::nullopt; }
    virtual std::shared_ptr<ui::Image> selectedImageForDotAtIndex(PdPageControl&, int64_t) { return nullptr; }
    virtual PdDotShape selectedShapeForDotAtIndex(PdPageControl&, int64_t) { return {}; }
    virtual std::optional<ui::Color> selectedColorForDotAtIndex(PdPageControl&, int64_t) { return std::nullopt; }
};

// A row of page dots, the current page's dot drawn differently. A tap moves the current
// page one step toward the tapped side and sends the value-changed actions.
//
// Design notes:
//  1. The control keeps only its properties; every redraw reads them afresh.
//  2. Dot centres are always dotSize + dotSpacing apart, whatever the selected dot's size.
//  3. Appearance setters redraw only on a real change (sizes beyond 0.001); the flag
//     setters only store.
class PdPageControl : public ui::Control {
public:
    static std::shared_ptr<PdPageControl> make(ui::Rect frame = {});
    explicit PdPageControl(ui::Rect frame = {});

    int64_t numberOfPages() const { return m_numberOfPages; }
    void setNumberOfPages(int64_t count);
    int64_t currentPage() const { return m_currentPage; }
    void setCurrentPage(int64_t page);
    void updateCurrentPageDisplay() { setNeedsDisplay(); }

    // Length dotSize + (dotSize + dotSpacing) x (count - 1), across dotSize.
    ui::Size sizeForNumberOfPages(int64_t count) const;
    ui::Size sizeThatFits(ui::Size size) const override;
    ui::Size intrinsicContentSize() const override;

    bool hidesForSinglePage() const { return m_hidesForSinglePage; }
    void setHidesForSinglePage(bool hides) { m_hidesForSinglePage = hides; }
    bool defersCurrentPageDisplay() const { return m_defersCurrentPageDisplay; }
    void setDefersCurrentPageDisplay(bool defers) { m_defersCurrentPageDisplay = defers; }
    bool isWrapEnabled() const { return m_wrapEnabled; }
    void setWrapEnabled(bool wrap) { m_wrapEnabled = wrap; }
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical) { m_vertical = vertical; }

    // The look of every unselected dot, then of the selected one.
    const std::shared_ptr<ui::Image>& dotImage() const { return m_dot.image; }
    void setDotImage(std::shared_ptr<ui::Image> image);
    const PdDotShape& dotShape() const { return m_dot.shape; }
    void setDotShape(PdDotShape shape);
    double dotSize() const { return m_dot.size; }
    void setDotSize(double size);
    const std::optional<ui::Color>& dotColor() const { return m_dot.color; }
    void setDotColor(std::optional<ui::Color> color);
    const std::optional<ui::Color>& dotShadowColor() const { return m_dot.shadowColor; }
    void setDotShadowColor(std::optional<ui::Color> color);
    double dotShadowBlur() const { return m_dot.shadowBlur; }
    void setDotShadowBlur(double blur);
    ui::Size dotShadowOffset() const { return m_dot.shadowOffset; }
    void setDotShadowOffset(ui::Size offset);

    const std::shared_ptr<ui::Image>& selectedDotImage() const { return m_selected.image; }
    void setSelectedDotImage(std::shared_ptr<ui::Image> image);
    const PdDotShape& selectedDotShape() const { return m_selected.shape; }
    void setSelectedDotShape(PdDotShape shape);
    double selectedDotSize() const { return m_selected.size; }
    void setSelectedDotSize(double size);
    const std::optional<ui::Color>& selectedDotColor() const { return m_selected.color; }
    void setSelectedDotColor(std::optional<ui::Color> color);
    const std::optional<ui::Color>& selectedDotShadowColor() const { return m_selected.shadowColor; }
    void setSelectedDotShadowColor(std::optional<ui::Color> color);
    double selectedDotShadowBlur() const { return m_selected.shadowBlur; }
    void setSelectedDotShadowBlur(double blur);
    ui::Size selectedDotShadowOffset() const { return m_selected.shadowOffset; }
    void setSelectedDotShadowOffset(ui::Size offset);

    double dotSpacing() const { return m_dotSpacing; }
    void setDotSpacing(double spacing);

    std::shared_ptr<PdPageControlDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<PdPageControlDelegate>& delegate);

    void draw(ui::DrawingContext& context) override;
    void setFrame(const ui::Rect& frame) override;
    void endTracking(const ui::Touch& touch, const ui::Event& event) override;

private:
    struct DotLook {
        std::shared_ptr<ui::Image> image;
        PdDotShape shape;
        double size { 0 };
        std::optional<ui::Color> color;
        std::optional<ui::Color> shadowColor;
        double shadowBlur { 0 };
        ui::Size shadowOffset { 0, 1 };
    };
    // The value brought into range: without wrapping 0...pages - 1 (-1 with no pages);
    // with wrapping, the C remainder of pages + value (so far-negative values stay
    // negative and select nothing).
    int64_t clamped(int64_t page) const;
    void drawDot(ui::DrawingContext& context, int64_t index, const DotLook& look) const;
    template <class T>
    void change(T& field, T value);
    void changeMetric(double& field, double value);

    DotLook m_dot { nullptr, {}, 6, std::nullopt, std::nullopt, 0, { 0, 1 } };
    DotLook m_selected;
    std::weak_ptr<PdPageControlDelegate> m_delegate;
    int64_t m_numberOfPages { 0 };
    int64_t m_currentPage { 0 };
    double m_dotSpacing { 10 };
    bool m_hidesForSinglePage { false };
    bool m_defersCurrentPageDisplay { false };
    bool m_wrapEnabled { false };
    bool m_vertical { false };
};
