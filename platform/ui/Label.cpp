/*
 * Measures and draws read-only text. The setters store a value and then mark either the drawing
 * alone or the drawing and the intrinsic size as out of date. Measuring and drawing both build one
 * attributed string from the label's settings and the text's own ranges and hand it to layoutText,
 * or to the context when drawing. Font shrinking applies to drawing and textRectForBounds, while
 * sizeThatFits and intrinsicContentSize measure in the full font.
 */
#include "platform/ui/Label.h"

#include "platform/ui/TextLayout.h"

#include <cmath>

namespace ui {

std::shared_ptr<Label> Label::make(Rect frame) {
    return std::make_shared<Label>(frame);
}

Label::Label(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

const std::string& Label::text() const {
    // Attributed text wins while it is set; setText clears it so that the plain text shows again.
    return m_attributed ? m_attributed->string() : m_text;
}

// For changes that can alter the measured size. Setters that affect only the look, such as colour
// or alignment, call setNeedsDisplay alone.
void Label::textChanged() {
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setText(std::string text) {
    m_attributed.reset();
    m_text = std::move(text);
    textChanged();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    m_attributed = std::move(text);
    // The plain copy follows the attributed string, and passing no value leaves the label empty.
    m_text = m_attributed ? m_attributed->string() : std::string();
    textChanged();
}

void Label::setFont(Font font) {
    m_font = std::move(font);
    textChanged();
}

void Label::setTextColor(Color color) {
    m_textColor = std::move(color);
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    m_lines = std::max(0, lines);
    textChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    m_lineBreak = mode;
    textChanged();
}

void Label::setShadowColor(std::optional<Color> color) {
    m_shadowColor = std::move(color);
    setNeedsDisplay();
}

void Label::setShadowOffset(Size offset) {
    m_shadowOffset = offset;
    setNeedsDisplay();
}

void Label::setEnabled(bool enabled) {
    m_enabled = enabled;
    setNeedsDisplay();
}

void Label::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void Label::setHighlightedTextColor(std::optional<Color> color) {
    m_highlightedColor = std::move(color);
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
    // A redraw is enough, since the intrinsic size is measured in the unshrunk font and does not
    // depend on this flag.
    m_adjustsFont = adjusts;
    setNeedsDisplay();
}

void Label::setMinimumScaleFactor(double factor) {
    m_minimumScale = std::clamp(factor, 0.0, 1.0);
    setNeedsDisplay();
}

void Label::setPreferredMaxLayoutWidth(double width) {
    m_preferredMaxWidth = std::max(0.0, width);
    textChanged();
}

AttributedString Label::effectiveText() const {
    return effectiveTextWith(m_font);
}

AttributedString Label::effectiveTextWith(const Font& font) const {
    TextAttributes base;
    base.font = font;
    Color color = m_textColor;
    if (m_highlighted && m_highlightedColor) {
        color = *m_highlightedColor;
    }
    // Dimming comes after the highlight choice, so a disabled label halves whichever colour was
    // picked: alpha 0.8 becomes 0.4.
    if (!m_enabled) {
        color = color.withAlpha(color.alpha * 0.5);
    }
    base.foregroundColor = color;
    ParagraphStyle paragraph;
    paragraph.alignment = m_alignment;
    paragraph.lineBreakMode = m_lineBreak;
    base.paragraphStyle = paragraph;
    if (m_shadowColor) {
        base.shadow = TextShadow { m_shadowOffset, 0, *m_shadowColor };
    }
    // The label's settings go over the whole text first and the ranges' attributes on top; the
    // other way round the label would overwrite them.
    AttributedString out(text(), base);
    if (m_attributed) {
        for (const auto& run : m_attributed->runs()) {
            out.addAttributes(run.attributes, run.range);
        }
    }
    return out;
}

Font Label::fittedFont() const {
    if (!m_adjustsFont || m_lines != 1 || text().empty()) {
        return m_font;
    }
    double width = bounds().width();
    // The natural width is that of one unconstrained line in the full font, clipped rather than
    // truncated.
    double natural = layoutText(effectiveTextWith(m_font), {}, 1, LineBreakMode::Clip, m_alignment).size.width;
    if (natural <= width || natural <= 0) {
        return m_font;
    }
    // With 100 points for text 160 wide, a 17 point font shrinks by 0.625 to 10.625. A minimum
    // scale of 0 means 0.5 here, so text 400 wide stops at 8.5 points and the line-break mode
    // deals with the rest.
    double scale = std::max(width / natural, m_minimumScale > 0 ? m_minimumScale : 0.5);
    return m_font.withSize(m_font.pointSize * scale);
}

Rect Label::textRectForBounds(const Rect& b, int lines) const {
    if (text().empty()) {
        return { b.origin, Size {} };
    }
    AttributedString content = effectiveTextWith(fittedFont());
    Size used = layoutText(content, b.size, lines, m_lineBreak, m_alignment).size;
    // Sizes round up to whole points but stay within the bounds; a width or height of zero sets no
    // cap.
    return { b.x(), b.y(), std::min(std::ceil(used.width), b.width() > 0 ? b.width() : std::ceil(used.width)),
             std::min(std::ceil(used.height), b.height() > 0 ? b.height() : std::ceil(used.height)) };
}

Size Label::sizeThatFits(Size size) const {
    if (text().empty()) {
        return {};
    }
    Size limit { size.width > 0 ? size.width : 0, size.height > 0 ? size.height : 0 };
    Size used = layoutText(effectiveText(), limit, m_lines, m_lineBreak, m_alignment).size;
    return { std::ceil(used.width), std::ceil(used.height) };
}

bool Label::wrapsAtItsOwnWidth() const {
    return m_lines != 1 && m_preferredMaxWidth <= 0;
}

// Without a preferred width, text of several lines wraps at the width the label was
// given, so its height follows its place in the layout (the first pass measures it on
// one line).
Size Label::intrinsicContentSize() const {
    if (text().empty()) {
        return { 0, 0 };
    }
    double width = 0;
    // A one-line label keeps width 0, which asks for its full natural width.
    if (m_lines != 1) {
        width = m_preferredMaxWidth > 0 ? m_preferredMaxWidth : bounds().width();
    }
    return sizeThatFits({ width, 0 });
}

void Label::setFrame(const Rect& frame) {
    // The old width has to be read before the base class changes it. Only a new width can rewrap
    // the text, so moves and height changes leave the intrinsic size valid.
    const double width = bounds().width();
    View::setFrame(frame);
    if (wrapsAtItsOwnWidth() && bounds().width() != width && !text().empty()) {
        invalidateIntrinsicContentSize();
    }
}

Label::DrawnText Label::drawnText() const {
    DrawnText drawn;
    Rect b = bounds();
    drawn.font = fittedFont();
    drawn.layout =
        layoutText(effectiveTextWith(drawn.font), { b.width(), b.height() }, m_lines, m_lineBreak, m_alignment);
    // Text sits in the middle of the label's height; a line taller than the label (the
    // only text that lays out taller than the bounds) overhangs it evenly above and below.
    double height = std::ceil(drawn.layout.size.height);
    // Text 26 high in a label 20 high starts at -3, so 3 points stick out at each end.
    drawn.area = { b.x(), b.y() + (b.height() - height) / 2, b.width(), height };
    return drawn;
}

void Label::draw(DrawingContext& context) {
    if (text().empty()) {
        return;
    }
    DrawnText drawn = drawnText();
    // Uses the font drawnText chose, so what appears matches the layout it reports.
    context.drawText(effectiveTextWith(drawn.font), drawn.area, m_lines, m_lineBreak, m_alignment);
}

} // namespace ui
