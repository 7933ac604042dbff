/*
 * Builds table rows and their section headers and footers from a content view plus parts that are
 * created when first needed. The setters store state and then ask for a layout pass or a redraw.
 * The row's layout turns that state into frames, working inward from the delete button and
 * accessory to the content view and then the labels. A part that was never asked for stays null
 * and takes no space. The accessory, delete button and separator are siblings of the content view,
 * so they keep their place against the row's edges when the content moves or narrows.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <numbers>

namespace ui {

namespace {

// The glyph of an accessory type, drawn in its own small view.
class CellAccessory : public View {
public:
    // The frame size follows from the type, which is fixed from then on; updateAccessory makes a
    // new view when the type changes. The view is not opaque because the glyph covers only part of
    // its bounds.
    explicit CellAccessory(TableViewCellAccessoryType type) : View(Rect { {}, sizeFor(type) }), m_type(type) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }

    static Size sizeFor(TableViewCellAccessoryType type) {
        switch (type) {
        case TableViewCellAccessoryType::DisclosureIndicator:
            return { 8, 13 };
        case TableViewCellAccessoryType::Checkmark:
            return { 14, 11 };
        case TableViewCellAccessoryType::DetailButton:
            return { 22, 22 };
        case TableViewCellAccessoryType::DetailDisclosureButton:
            // The circle's box of 22, a gap of 15 and the chevron's 8 make 45. draw puts the
            // chevron at the right edge less 8, which is 37, exactly 15 past the circle's box.
            return { 22 + 15 + 8, 22 };
        case TableViewCellAccessoryType::None:
            break;
        }
        return {};
    }

    void draw(DrawingContext& context) override {
        Rect b = bounds();
        // The arms reach 5.5 above and below the middle, so in a height of 13 they run from 1 to
        // 12. The spare point on each side holds half of the 2-point line.
        auto chevron = [&](double x) {
            Path p;
            p.moveTo({ x + 1, b.midY() - 5.5 });
            p.lineTo({ x + 7, b.midY() });
            p.lineTo({ x + 1, b.midY() + 5.5 });
            context.setStrokeColor(Color::white(0.78));
            context.setLineWidth(2);
            context.stroke(p);
        };
        // Draws an "i" in a ring. Measured from the centre, the stem runs from 2 above to 5 below
        // and the dot from 6 to 3.5 above, which leaves a gap of 1.5 between them.
        auto detail = [&](double x) {
            Rect circle { x + 1, b.midY() - 10, 20, 20 };
            context.setStrokeColor(tintColor());
            context.setLineWidth(1);
            context.strokeEllipse(circle);
            context.setFillColor(tintColor());
            context.fillRect({ circle.midX() - 1, circle.midY() - 2, 2, 7 });
            context.fillEllipse({ circle.midX() - 1.25, circle.midY() - 6, 2.5, 2.5 });
        };
        switch (m_type) {
        case TableViewCellAccessoryType::DisclosureIndicator:
            chevron(b.x());
            break;
        case TableViewCellAccessoryType::Checkmark: {
            Path p;
            p.moveTo({ b.x() + 1, b.midY() });
            p.lineTo({ b.x() + 5, b.maxY() - 1 });
            p.lineTo({ b.maxX() - 1, b.y() + 1 });
            context.setStrokeColor(tintColor());
            context.setLineWidth(2);
            context.stroke(p);
            break;
        }
        case TableViewCellAccessoryType::DetailButton:
            detail(b.x());
            break;
        case TableViewCellAccessoryType::DetailDisclosureButton:
            detail(b.x());
            chevron(b.maxX() - 8);
            break;
        case TableViewCellAccessoryType::None:
            break;
        }
    }

private:
    TableViewCellAccessoryType m_type;
};

// The content view of a header or footer, a type of its own so that touch filters can
// tell a header from the rows.
class TableViewHeaderFooterContentView : public View {
public:
    TableViewHeaderFooterContentView() = default;
};

constexpr double kDeleteButtonMinimumWidth = 74;

// Thickness of one device pixel in points: 0.5 at a scale of 2. The lower bound of 1 keeps a zero
// or fractional scale from dividing by zero or thickening the line.
double hairline() {
    return 1 / std::max(1.0, Screen::main().scale());
}

} // namespace

// --- TableViewCell ----------------------------------------------------------------------

std::shared_ptr<TableViewCell> TableViewCell::make(TableViewCellStyle style, std::string reuseIdentifier) {
    return std::make_shared<TableViewCell>(style, std::move(reuseIdentifier));
}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect { 0, 0, 320, kDefaultHeight }), m_style(style), m_reuseIdentifier(std::move(reuseIdentifier)),
      m_contentView(View::make(bounds())) {
    setBackgroundColor(Color::whiteColor());
    // While a delete button shows, the content view keeps its full width and is shifted left past
    // the cell's edge; clipping hides the part that sticks out.
    setClipsToBounds(true);
    addSubview(m_contentView);
}

TableViewCell::~TableViewCell() = default;

// The label stays null until the first call, and layoutSubviews and sizeThatFits treat null as
// absent. The style is consulted here once, so the font, alignment and tint colour are those in
// force when the label is made.
Label& TableViewCell::textLabel() {
    if (!m_textLabel) {
        m_textLabel = Label::make();
        m_textLabel->setFont(Font::systemFont(m_style == TableViewCellStyle::Value2 ? 12 : 17));
        if (m_style == TableViewCellStyle::Value2) {
            m_textLabel->setTextAlignment(TextAlignment::Right);
            m_textLabel->setTextColor(tintColor());
        }
        m_contentView->addSubview(m_textLabel);
        setNeedsLayout();
    }
    return *m_textLabel;
}

Label* TableViewCell::detailTextLabel() {
    if (m_style == TableViewCellStyle::Default) {
        return nullptr;
    }
    if (!m_detailLabel) {
        m_detailLabel = Label::make();
        switch (m_style) {
        case TableViewCellStyle::Subtitle:
            m_detailLabel->setFont(Font::systemFont(12));
            break;
        case TableViewCellStyle::Value1:
            m_detailLabel->setFont(Font::systemFont(17));
            m_detailLabel->setTextColor(Color::white(0.56));
            m_detailLabel->setTextAlignment(TextAlignment::Right);
            break;
        // Reached for Value2 only, as Default has already returned null above.
        default:
            m_detailLabel->setFont(Font::systemFont(15));
            break;
        }
        m_contentView->addSubview(m_detailLabel);
        setNeedsLayout();
    }
    return m_detailLabel.get();
}

ImageView& TableViewCell::imageView() {
    if (!m_imageView) {
        m_imageView = ImageView::make();
        // Index 0 puts the image behind the labels, whichever of them was made first.
        m_contentView->insertSubview(m_imageView, 0);
        setNeedsLayout();
    }
    return *m_imageView;
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    if (m_accessoryType == type) {
        return;
    }
    m_accessoryType = type;
    updateAccessory();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    if (m_accessoryView == view) {
        return;
    }
    // The old custom view has to leave the cell before the member is overwritten, because
    // updateAccessory removes only the glyph view it made itself.
    if (m_accessoryView) {
        m_accessoryView->removeFromSuperview();
    }
    m_accessoryView = std::move(view);
    updateAccessory();
}

// Drops the generated glyph first, then adds either the custom view or a new glyph. The type is
// kept while a custom view is in place, so setting that view to null brings the type's glyph back.
void TableViewCell::updateAccessory() {
    if (m_typeAccessory) {
        m_typeAccessory->removeFromSuperview();
        m_typeAccessory.reset();
    }
    if (m_accessoryView) {
        addSubview(m_accessoryView);
    } else if (m_accessoryType != TableViewCellAccessoryType::None) {
        m_typeAccessory = std::make_shared<CellAccessory>(m_accessoryType);
        addSubview(m_typeAccessory);
    }
    setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    m_selectionStyle = style;
    setNeedsDisplay();
}

// Selection and highlight are separate flags that draw combines, so clearing one leaves the grey
// in place while the other is set. The animation argument is ignored.
void TableViewCell::setSelected(bool selected, bool) {
    if (m_selected != selected) {
        m_selected = selected;
        setNeedsDisplay();
    }
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        setNeedsDisplay();
    }
}

void TableViewCell::setSeparatorInset(std::optional<EdgeInsets> inset) {
    m_separatorInset = inset;
    setNeedsLayout();
}

void TableViewCell::setLayoutMargins(const EdgeInsets& margins) {
    m_layoutMargins = margins;
    setNeedsLayout();
}

// Goes through the virtual setters, so a subclass that overrides them sees the reset too. Text,
// image and accessory are left as they were, and whoever fills the cell again must replace them.
void TableViewCell::prepareForReuse() {
    hideDeleteConfirmation();
    setHighlighted(false);
    setSelected(false);
}

void TableViewCell::setTableSeparator(bool visible, const Color& color, const EdgeInsets& inset) {
    // Stored before the visibility check, so the inset is current even while the line is hidden. A
    // hidden separator stays in the cell and is shown again later instead of being rebuilt.
    m_tableSeparatorInset = inset;
    if (!visible) {
        if (m_separator) {
            m_separator->setHidden(true);
        }
        return;
    }
    if (!m_separator) {
        m_separator = View::make();
        m_separator->setUserInteractionEnabled(false);
        addSubview(m_separator);
    }
    m_separator->setHidden(false);
    m_separator->setBackgroundColor(color);
    setNeedsLayout();
}

void TableViewCell::showDeleteConfirmation(const std::string& title, std::function<void()> action) {
    // A second call replaces the button instead of stacking another one on top.
    hideDeleteConfirmation();
    m_deleteButton = Button::make(ButtonType::Custom);
    m_deleteButton->setBackgroundColor(Color::rgb(1, 0.23, 0.19));
    m_deleteButton->setTitle(title, kControlStateNormal);
    m_deleteButton->setTitleColor(Color::whiteColor(), kControlStateNormal);
    m_deleteButton->titleLabel().setFont(Font::systemFont(15));
    m_deleteButton->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&) {
        // Calling an empty std::function throws, so a missing action makes the tap do nothing.
        if (action) {
            action();
        }
    });
    addSubview(m_deleteButton);
    setNeedsLayout();
    // Lays out at once, so the button has its real frame and the content has moved aside by the
    // time this returns.
    layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation() {
    if (!m_deleteButton) {
        return;
    }
    // The member is already null when the button leaves the view tree, so code that runs during
    // the removal sees no delete button. The local pointer keeps the button alive until the end.
    auto button = std::move(m_deleteButton);
    m_deleteButton.reset();
    button->removeFromSuperview();
    setNeedsLayout();
}

// In a cell 320 wide, an 8-wide accessory and a right margin of 15 leave 297 for the content. With
// a delete button 74 wide the width stays 320 and the origin becomes -74, so the content ends at
// 246, where the button starts. The button's frame is read here, so it must be set beforehand.
Rect TableViewCell::contentFrame() const {
    Rect b = bounds();
    double width = b.width();
    const View* accessory = m_accessoryView ? m_accessoryView.get() : m_typeAccessory.get();
    if (accessory && !m_deleteButton) {
        width -= accessory->frame().width() + m_layoutMargins.right;
    }
    double shift = 0;
    if (m_deleteButton) {
        shift = -m_deleteButton->frame().width();
    }
    return { b.x() + shift, b.y(), std::max(0.0, width), b.height() };
}

// The order matters: the button's frame comes first because contentFrame reads it, and the content
// view's frame comes before the labels, which are placed within its bounds.
void TableViewCell::layoutSubviews() {
    View::layoutSubviews();
    Rect b = bounds();
    if (m_deleteButton) {
        // The title gets 30 points of padding: a title 60 wide gives 90, while one 30 wide gives
        // 60 and is raised to 74.
        double width = std::max(kDeleteButtonMinimumWidth, m_deleteButton->sizeThatFits({}).width + 30);
        m_deleteButton->setFrame({ b.maxX() - width, b.y(), width, b.height() });
    }
    if (View* accessory = m_accessoryView ? m_accessoryView.get() : m_typeAccessory.get()) {
        // Only the position is set; the accessory keeps the size it came with, so a custom view
        // must be sized by its owner. It is hidden, not removed, while the delete button shows.
        Size s = accessory->frame().size;
        accessory->setFrame(
            { b.maxX() - m_layoutMargins.right - s.width, b.y() + (b.height() - s.height) / 2, s.width, s.height });
        accessory->setHidden(m_deleteButton != nullptr);
    }
    m_contentView->setFrame(contentFrame());

    Rect content = m_contentView->bounds();
    double left = m_layoutMargins.left;
    double right = content.width() - m_layoutMargins.right;
    if (m_imageView && m_imageView->image()) {
        Size s = m_imageView->image()->size();
        // Images shrink to the content height but are not enlarged: 100 by 88 in a height of 44
        // becomes 50 by 44, and the text then starts at 15 + 50 + 15 = 80. An image of zero height
        // skips the division.
        double h = std::min(s.height, content.height());
        double w = s.height > 0 ? s.width * h / s.height : s.width;
        m_imageView->setFrame({ left, (content.height() - h) / 2, w, h });
        left += w + kDefaultMargin;
    } else if (m_imageView) {
        m_imageView->setFrame({ left, content.height() / 2, 0, 0 });
    }
    double width = std::max(0.0, right - left);
    switch (m_style) {
    case TableViewCellStyle::Default:
        if (m_textLabel) {
            m_textLabel->setFrame({ left, 0, width, content.height() });
        }
        break;
    case TableViewCellStyle::Subtitle: {
        double titleHeight = m_textLabel ? m_textLabel->sizeThatFits({ width, 0 }).height : 0;
        double detailHeight = m_detailLabel ? m_detailLabel->sizeThatFits({ width, 0 }).height : 0;
        // The two labels are centred as one block: heights of 20 and 15 in 44 put the title at 4.5
        // and the detail at 24.5. A missing label counts as zero, which centres the other alone.
        double top = (content.height() - titleHeight - detailHeight) / 2;
        if (m_textLabel) {
            m_textLabel->setFrame({ left, top, width, titleHeight });
        }
        if (m_detailLabel) {
            m_detailLabel->setFrame({ left, top + titleHeight, width, detailHeight });
        }
        break;
    }
    case TableViewCellStyle::Value1: {
        // The detail takes its natural width first and the title gets the rest less a gap of 8.
        // With 290 available and a detail of 60, the title is 222 wide. A detail that needs the
        // full width squeezes the title to zero.
        double detailWidth = m_detailLabel ? std::min(width, m_detailLabel->sizeThatFits({}).width) : 0;
        if (m_textLabel) {
            m_textLabel->setFrame({ left, 0, std::max(0.0, width - detailWidth - 8), content.height() });
        }
        if (m_detailLabel) {
            m_detailLabel->setFrame({ right - detailWidth, 0, detailWidth, content.height() });
        }
        break;
    }
    case TableViewCellStyle::Value2: {
        constexpr double kColumn = 67;
        if (m_textLabel) {
            m_textLabel->setFrame({ left, 0, kColumn, content.height() });
        }
        if (m_detailLabel) {
            // With a left margin of 15 and no image, the title column ends at 82 and the detail
            // starts at 88.
            double x = left + kColumn + 6;
            m_detailLabel->setFrame({ x, 0, std::max(0.0, right - x), content.height() });
        }
        break;
    }
    }

    if (m_separator) {
        // The cell's own inset wins over the table's. The line is measured from the cell's bounds,
        // not the content view's, so an accessory or delete button does not shorten or shift it.
        EdgeInsets inset = m_separatorInset.value_or(m_tableSeparatorInset);
        double line = hairline();
        m_separator->setFrame(
            { b.x() + inset.left, b.maxY() - line, std::max(0.0, b.width() - inset.left - inset.right), line });
        // Labels aside, parts added to the cell after the separator would cover it, so it is moved
        // back to the front, but only when it is not already last.
        if (subviews().back() != m_separator) {
            bringSubviewToFront(m_separator.get());
        }
    }
}

// A width of zero or less means the current width. Label heights get 22 points of padding, are
// rounded up and are held to the minimum: 20 gives 42 and so 44, while 38.2 gives 60.2 and so 61.
Size TableViewCell::sizeThatFits(Size size) const {
    double width = size.width > 0 ? size.width : bounds().width();
    double labels = 0;
    double textWidth = std::max(0.0, width - m_layoutMargins.left - m_layoutMargins.right);
    if (m_style == TableViewCellStyle::Subtitle) {
        labels = (m_textLabel ? m_textLabel->sizeThatFits({ textWidth, 0 }).height : 0) +
                 (m_detailLabel ? m_detailLabel->sizeThatFits({ textWidth, 0 }).height : 0);
    } else if (m_textLabel) {
        labels = m_textLabel->sizeThatFits({ textWidth, 0 }).height;
    }
    return { width, std::max(kDefaultHeight, std::ceil(labels + 22)) };
}

void TableViewCell::draw(DrawingContext& context) {
    // Every selection style other than None gives the same grey.
    if ((m_selected || m_highlighted) && m_selectionStyle != TableViewCellSelectionStyle::None) {
        context.setFillColor(Color::white(0.85));
        context.fillRect(bounds());
    }
}

// --- TableViewHeaderFooterView ----------------------------------------------------------

std::shared_ptr<TableViewHeaderFooterView> TableViewHeaderFooterView::make(std::string reuseIdentifier) {
    return std::make_shared<TableViewHeaderFooterView>(std::move(reuseIdentifier));
}

// The content view is created with its own type instead of a plain View, then sized to the initial
// 320 by 28 bounds.
TableViewHeaderFooterView::TableViewHeaderFooterView(std::string reuseIdentifier)
    : View(Rect { 0, 0, 320, 28 }), m_reuseIdentifier(std::move(reuseIdentifier)),
      m_contentView(std::make_shared<TableViewHeaderFooterContentView>()) {
    m_contentView->setFrame(bounds());
    m_contentView->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    addSubview(m_contentView);
}

Label& TableViewHeaderFooterView::textLabel() {
    if (!m_textLabel) {
        m_textLabel = Label::make();
        m_textLabel->setFont(Font::systemFont(14));
        m_textLabel->setTextColor(Color::white(0.43));
        m_contentView->addSubview(m_textLabel);
        setNeedsLayout();
    }
    return *m_textLabel;
}

// The label spans the full height with 15 points free on either side, so a width of 320 leaves
// 290. Below a width of 30 the label's width is held at zero instead of going negative.
void TableViewHeaderFooterView::layoutSubviews() {
    View::layoutSubviews();
    m_contentView->setFrame(bounds());
    if (m_textLabel) {
        Rect b = m_contentView->bounds();
        m_textLabel->setFrame({ TableViewCell::kDefaultMargin, 0,
                                std::max(0.0, b.width() - 2 * TableViewCell::kDefaultMargin), b.height() });
    }
}

} // namespace ui
