/*
 * Draws a centred row or column of page dots and moves the current page when a touch ends. The
 * setters store a property and ask for a redraw, and draw then works out each dot's look from the
 * delegate first, the stored looks second and built-in defaults last. Drawing and measuring share
 * one row length, so the dots sit where the reported size expects them. Page changes from code and
 * from touches pass through the same range rule, which depends on the wrap flag and the page
 * count.
 */
#include "ui/widgets/PdPageControl.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Touch.h"

namespace {

// A fully clear shadow colour counts as no shadow, so it neither enlarges the measured size nor
// reaches the drawing context.
bool shows(const std::optional<ui::Color>& shadow) {
    return shadow && !shadow->isClear();
}

} // namespace

std::shared_ptr<PdPageControl> PdPageControl::make(ui::Rect frame) {
    return std::make_shared<PdPageControl>(frame);
}

PdPageControl::PdPageControl(ui::Rect frame) : Control(frame) {}

void PdPageControl::setNumberOfPages(int64_t count) {
    if (count == m_numberOfPages) {
        return;
    }
    m_numberOfPages = count;
    // Lowering the count pulls the current page back to the last one: from page 4, a count of 3
    // gives page 2.
    if (m_currentPage >= count) {
        m_currentPage = count - 1;
    }
    setNeedsDisplay();
}

// Redraws even when the page is unchanged, and sends no value-changed actions; only a touch does
// that.
void PdPageControl::setCurrentPage(int64_t page) {
    m_currentPage = clamped(page);
    setNeedsDisplay();
}

int64_t PdPageControl::clamped(int64_t page) const {
    if (!m_wrapEnabled) {
        return std::min(std::max<int64_t>(page, 0), m_numberOfPages - 1);
    }
    // Keeps the remainder below from dividing by zero.
    if (m_numberOfPages == 0) {
        return 0;
    }
    // Adding the count first lets one step back from page 0 wrap: with 5 pages, -1 gives 4 and 5
    // gives 0.
    return (m_numberOfPages + page) % m_numberOfPages;
}

ui::Size PdPageControl::sizeForNumberOfPages(int64_t count) const {
    double length = m_dot.size + (m_dot.size + m_dotSpacing) * static_cast<double>(count - 1);
    return m_vertical ? ui::Size { m_dot.size, length } : ui::Size { length, m_dot.size };
}

ui::Size PdPageControl::sizeThatFits(ui::Size) const {
    ui::Size size = sizeForNumberOfPages(m_numberOfPages);
    // These are references into size, so the changes below alter the result itself, whichever way
    // the row runs.
    double& length = m_vertical ? size.height : size.width;
    double& across = m_vertical ? size.width : size.height;
    // Only one dot is selected, so the row grows by a single size difference. With 3 pages, dots
    // of 6 and spacing 10, the length is 38; a selected size of 10 makes it 42 and the other side
    // 36.
    if (m_selected.size > 0) {
        length += m_selected.size - m_dot.size;
        across = std::max({ m_dot.size, m_selected.size, 36.0 });
    }
    if (shows(m_dot.shadowColor) || shows(m_selected.shadowColor)) {
        // The larger blur and offset of the two looks are used, doubled to leave equal room on
        // both sides and keep the row centred.
        double blur = std::max(m_dot.shadowBlur, m_selected.shadowBlur);
        size.width += 2 * std::max(m_dot.shadowOffset.width, m_selected.shadowOffset.width) + 2 * blur;
        size.height += 2 * std::max(m_dot.shadowOffset.height, m_selected.shadowOffset.height) + 2 * blur;
    }
    return size;
}

ui::Size PdPageControl::intrinsicContentSize() const {
    return sizeThatFits(bounds().size);
}

template <class T>
void PdPageControl::change(T& field, T value) {
    if (!(field == value)) {
        field = std::move(value);
        setNeedsDisplay();
    }
}

// Differences within 0.001 are dropped without being stored, so the field keeps its earlier value.
void PdPageControl::changeMetric(double& field, double value) {
    if (std::fabs(field - value) > 0.001) {
        field = value;
        setNeedsDisplay();
    }
}

void PdPageControl::setDotImage(std::shared_ptr<ui::Image> image) {
    change(m_dot.image, std::move(image));
}
// Custom shapes are equal only when they share the same path object; an identical copy still
// causes a redraw.
void PdPageControl::setDotShape(PdDotShape shape) {
    change(m_dot.shape, std::move(shape));
}
void PdPageControl::setDotSize(double size) {
    changeMetric(m_dot.size, size);
}
void PdPageControl::setDotColor(std::optional<ui::Color> color) {
    change(m_dot.color, std::move(color));
}
void PdPageControl::setDotShadowColor(std::optional<ui::Color> color) {
    change(m_dot.shadowColor, std::move(color));
}
void PdPageControl::setDotShadowBlur(double blur) {
    changeMetric(m_dot.shadowBlur, blur);
}
void PdPageControl::setDotShadowOffset(ui::Size offset) {
    change(m_dot.shadowOffset, offset);
}
void PdPageControl::setSelectedDotImage(std::shared_ptr<ui::Image> image) {
    change(m_selected.image, std::move(image));
}
void PdPageControl::setSelectedDotShape(PdDotShape shape) {
    change(m_selected.shape, std::move(shape));
}
// Size 0 means the selected dot takes the ordinary dot size.
void PdPageControl::setSelectedDotSize(double size) {
    changeMetric(m_selected.size, size);
}
void PdPageControl::setSelectedDotColor(std::optional<ui::Color> color) {
    change(m_selected.color, std::move(color));
}
void PdPageControl::setSelectedDotShadowColor(std::optional<ui::Color> color) {
    change(m_selected.shadowColor, std::move(color));
}
void PdPageControl::setSelectedDotShadowBlur(double blur) {
    changeMetric(m_selected.shadowBlur, blur);
}
void PdPageControl::setSelectedDotShadowOffset(ui::Size offset) {
    change(m_selected.shadowOffset, offset);
}
void PdPageControl::setDotSpacing(double spacing) {
    changeMetric(m_dotSpacing, spacing);
}

void PdPageControl::setDelegate(const std::shared_ptr<PdPageControlDelegate>& delegate) {
    if (m_delegate.lock() != delegate) {
        m_delegate = delegate;
        setNeedsDisplay();
    }
}

void PdPageControl::setFrame(const ui::Rect& frame) {
    // The old size must be read before the base class applies the frame; a pure move then needs no
    // redraw.
    ui::Size old = bounds().size;
    Control::setFrame(frame);
    if (!(bounds().size == old)) {
        setNeedsDisplay();
    }
}

void PdPageControl::draw(ui::DrawingContext& context) {
    Control::draw(context);
    if (m_numberOfPages <= 1 && m_hidesForSinglePage) {
        return;
    }
    ui::Size row = sizeForNumberOfPages(m_numberOfPages);
    ui::Size size = bounds().size;
    if (m_vertical) {
        // The origin goes to the start of the row and the middle of its cross side, so drawDot
        // only has to move along the row.
        context.translate(size.width / 2, (size.height - row.height) / 2);
    } else {
        context.translate((size.width - row.width) / 2, size.height / 2);
    }
    auto delegate = m_delegate.lock();
    PdPageControlDelegate fallback;
    PdPageControlDelegate& ask = delegate ? *delegate : fallback;
    for (int64_t i = 0; i < m_numberOfPages; ++i) {
        // Asked for unselected dots too, because their last fallback colour is this one at quarter
        // opacity.
        std::optional<ui::Color> selectedColor = ask.selectedColorForDotAtIndex(*this, i);
        if (!selectedColor) {
            selectedColor = m_selected.color;
        }
        ui::Color chosen = selectedColor.value_or(ui::Color::black());
        DotLook look;
        if (i == m_currentPage) {
            look = m_selected;
            look.image = ask.selectedImageForDotAtIndex(*this, i);
            if (!look.image) {
                look.image = m_selected.image;
            }
            look.shape = ask.selectedShapeForDotAtIndex(*this, i);
            if (look.shape.isUnset()) {
                look.shape = m_selected.shape.isUnset() ? m_dot.shape : m_selected.shape;
            }
            look.color = chosen;
            look.size = m_selected.size == 0 ? m_dot.size : m_selected.size;
        } else {
            look = m_dot;
            look.image = ask.imageForDotAtIndex(*this, i);
            if (!look.image) {
                look.image = m_dot.image;
            }
            look.shape = ask.shapeForDotAtIndex(*this, i);
            if (look.shape.isUnset()) {
                look.shape = m_dot.shape;
            }
            look.color = ask.colorForDotAtIndex(*this, i);
            if (!look.color) {
                look.color = m_dot.color ? *m_dot.color : chosen.withAlpha(0.25);
            }
        }
        drawDot(context, i, look);
    }
}

void PdPageControl::drawDot(ui::DrawingContext& context, int64_t index, const DotLook& look) const {
    context.save();
    // Spacing uses the ordinary dot size even for the selected dot, so neighbours don't shift.
    // With size 6 and spacing 10, index 2 is centred at 35.
    double along = m_dot.size / 2 + static_cast<double>(index) * (m_dot.size + m_dotSpacing);
    if (m_vertical) {
        context.translate(0, along);
    } else {
        context.translate(along, 0);
    }
    if (shows(look.shadowColor)) {
        context.setShadow(look.shadowOffset, look.shadowBlur, look.shadowColor);
    }
    double s = look.size;
    // An image is drawn at its own size, ignoring the look's size and colour.
    if (look.image) {
        ui::Size own = look.image->size();
        context.drawImage(look.image, { -own.width / 2, -own.height / 2, own.width, own.height });
    } else {
        // draw fills in a colour for both kinds of dot, so this dereference always has a value.
        context.setFillColor(*look.color);
        if (look.shape.path) {
            context.fill(*look.shape.path);
        } else if (look.shape.value == 2) {
            context.fillRect({ -s / 2, -s / 2, s, s });
        } else if (look.shape.value == 3) {
            ui::Path triangle;
            triangle.moveTo({ 0, -s / 2 });
            triangle.lineTo({ s / 2, s / 2 });
            triangle.lineTo({ -s / 2, s / 2 });
            triangle.close();
            context.fill(triangle);
        } else {
            context.fillEllipse({ -s / 2, -s / 2, s, s });
        }
    }
    context.restore();
}

void PdPageControl::endTracking(const ui::Touch& touch, const ui::Event& event) {
    Control::endTracking(touch, event);
    ui::Point at = touch.locationIn(this);
    // The side is judged from the middle of the control, not from the current dot; a touch exactly
    // in the middle steps back.
    bool past = m_vertical ? at.y > bounds().size.height / 2 : at.x > bounds().size.width / 2;
    m_currentPage = clamped(m_currentPage + (past ? 1 : -1));
    if (!m_defersCurrentPageDisplay) {
        setNeedsDisplay();
    }
    // Sent after the page is stored, so handlers read the new value. It is also sent when clamping
    // left the page unchanged, as at the last page without wrapping.
    sendActionsForControlEvents(ui::kControlEventValueChanged);
}
