/*
 * Draws and edits one line of text with a border, a placeholder, an optional left view and a clear
 * button. Typed changes arrive through the inherited editing session, which calls the editor hooks
 * here; these ask the delegate and pass the news on as control events, delegate calls and
 * notifications. updateAccessories decides which side views are subviews, and textRect,
 * layoutSubviews and intrinsicContentSize read that membership to reserve space. drawnText settles
 * text, font, line breaking and position together, and draw paints the result and adds the caret
 * while editing.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Touch.h"

#include <cmath>
#include <numbers>

namespace ui {

namespace {

// The size and margin are shared by textRect, layoutSubviews and intrinsicContentSize, which must
// agree on the 19 + 2 * 5 = 29 points the shown button takes.
constexpr double kClearSize = 19;
constexpr double kClearMargin = 5;
// The bullet is a single UTF-16 unit, so offsets into the buffer also fit the masked text.
constexpr const char* kBullet = "\u2022";

// The small round button with a cross that empties the field.
class ClearButton : public Control {
public:
    ClearButton() : Control(Rect { 0, 0, kClearSize, kClearSize }) {
        setAccessibilityLabel("Clear text");
        setAccessibilityElement(true);
    }
    void draw(DrawingContext& context) override {
        Rect b = bounds();
        context.setFillColor(isHighlighted() ? Color::white(0.45) : Color::white(0.7));
        context.fillEllipse(b);
        context.setStrokeColor(Color::whiteColor());
        context.setLineWidth(1.5);
        // The arms reach 22% of the width from the centre: at 19 points d is 4.18, so the cross
        // runs from 5.32 to 13.68 on both axes.
        double d = b.width() * 0.22;
        context.stroke(Path::line({ b.midX() - d, b.midY() - d }, { b.midX() + d, b.midY() + d }));
        context.stroke(Path::line({ b.midX() + d, b.midY() - d }, { b.midX() - d, b.midY() + d }));
    }
    std::string typeName() const override { return "ClearButton"; }
};

double horizontalInset(TextBorderStyle style) {
    return style == TextBorderStyle::None ? 0 : 7;
}

std::string repeated(const char* piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

} // namespace

std::shared_ptr<TextField> TextField::make(Rect frame) {
    return std::make_shared<TextField>(frame);
}

TextField::TextField(Rect frame) : Control(frame) {}

// A change made by the program: it asks no delegate and sends no editing event or notification,
// unlike editorTextDidChange. The clear button depends on whether there is text, hence
// updateAccessories.
void TextField::setText(std::string text) {
    m_buffer.setText(std::move(text));
    updateAccessories();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    m_placeholder = std::move(placeholder);
    // The styled version goes, because drawnText would otherwise apply its runs, made for the old
    // string, to the new one.
    m_attributedPlaceholder.reset();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setAttributedPlaceholder(std::optional<AttributedString> placeholder) {
    m_attributedPlaceholder = std::move(placeholder);
    // The plain string follows the styled one, so measuring and the run ranges in drawnText fit
    // the same text. Passing no value drops the styling but leaves the last string as a plain
    // placeholder.
    if (m_attributedPlaceholder) {
        m_placeholder = m_attributedPlaceholder->string();
    }
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setFont(Font font) {
    m_font = std::move(font);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setTextColor(Color color) {
    m_textColor = std::move(color);
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void TextField::setAdjustsFontSizeToFitWidth(bool adjusts) {
    m_adjustsFont = adjusts;
    setNeedsDisplay();
}

void TextField::setMinimumFontSize(double size) {
    // Negative sizes become 0, which drawnText reads as no minimum set and replaces with half the
    // font size.
    m_minimumFontSize = std::max(0.0, size);
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
    m_secure = secure;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode) {
    m_clearButtonMode = mode;
    updateAccessories();
}

void TextField::setBorderStyle(TextBorderStyle style) {
    m_borderStyle = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setLeftView(std::shared_ptr<View> view) {
    if (m_leftView == view) {
        return;
    }
    // The old view is removed only while it is still in this field; if it has since been put into
    // another parent, it stays there.
    if (m_leftView && m_leftView->superview() == this) {
        m_leftView->removeFromSuperview();
    }
    m_leftView = std::move(view);
    updateAccessories();
}

void TextField::setLeftViewMode(TextFieldViewMode mode) {
    m_leftViewMode = mode;
    updateAccessories();
}

void TextField::setSelectedRange(AttributedString::Range range) {
    m_buffer.setSelection(range);
    setNeedsDisplay();
}

bool TextField::modeShows(TextFieldViewMode mode) const {
    switch (mode) {
    case TextFieldViewMode::Never:
        return false;
    case TextFieldViewMode::WhileEditing:
        return isEditing();
    case TextFieldViewMode::UnlessEditing:
        return !isEditing();
    case TextFieldViewMode::Always:
        return true;
    }
    return false;
}

// Brings the subviews in line with the modes, the editing state and the text. It can be called
// repeatedly, since views are added or removed only when their membership is wrong; callers use it
// after a change to one of those inputs.
void TextField::updateAccessories() {
    bool showClear = modeShows(m_clearButtonMode) && !m_buffer.text().empty();
    if (showClear && !m_clearButton) {
        m_clearButton = std::make_shared<ClearButton>();
        // The field owns the button and the button owns this action, so a strong pointer here
        // would form a cycle and keep both alive.
        std::weak_ptr<Responder> weak = weak_from_this();
        m_clearButton->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            if (auto self = std::static_pointer_cast<TextField>(weak.lock())) {
                self->clearText();
            }
        });
    }
    if (m_clearButton) {
        if (showClear && m_clearButton->superview() != this) {
            addSubview(m_clearButton);
        } else if (!showClear && m_clearButton->superview() == this) {
            m_clearButton->removeFromSuperview();
        }
    }
    if (m_leftView) {
        bool showLeft = modeShows(m_leftViewMode);
        if (showLeft && m_leftView->superview() != this) {
            addSubview(m_leftView);
        } else if (!showLeft && m_leftView->superview() == this) {
            m_leftView->removeFromSuperview();
        }
    }
    setNeedsLayout();
    setNeedsDisplay();
}

// The span left for text between the insets and the shown side views. A bordered field 200 wide
// with the clear button runs from 7 to min(193, 171) = 171, which is 164 points; a left view 30
// wide moves the start to 30. The width stops at 0 when the side views need more than there is.
Rect TextField::textRect() const {
    Rect b = bounds();
    double inset = horizontalInset(m_borderStyle);
    double x0 = b.x() + inset;
    double x1 = b.maxX() - inset;
    if (m_leftView && m_leftView->superview() == this) {
        x0 = std::max(x0, b.x() + m_leftView->frame().width());
    }
    if (m_clearButton && m_clearButton->superview() == this) {
        x1 = std::min(x1, b.maxX() - kClearSize - 2 * kClearMargin);
    }
    return { x0, b.y(), std::max(0.0, x1 - x0), b.height() };
}

void TextField::layoutSubviews() {
    Control::layoutSubviews();
    Rect b = bounds();
    if (m_leftView && m_leftView->superview() == this) {
        Size s = m_leftView->frame().size;
        m_leftView->setFrame({ b.x(), b.y() + (b.height() - s.height) / 2, s.width, s.height });
    }
    if (m_clearButton && m_clearButton->superview() == this) {
        // In a field 200 wide the button covers 176 to 195, which leaves a margin of 5 to the edge
        // and 5 to the end of the text area at 171.
        m_clearButton->setFrame(
            { b.maxX() - kClearSize - kClearMargin, b.y() + (b.height() - kClearSize) / 2, kClearSize, kClearSize });
    }
}

// --- editing ----------------------------------------------------------------------------

bool TextField::canBecomeFirstResponder() const {
    // startEditingSession checks this first, so a disabled field is turned down before its
    // delegate is asked.
    return isEnabled();
}

bool TextField::becomeFirstResponder() {
    // The qualified call reaches the base class version; an unqualified one would come back here
    // and recurse.
    return startEditingSession([this] { return Control::becomeFirstResponder(); });
}

bool TextField::resignFirstResponder() {
    return stopEditingSession([this] { return Control::resignFirstResponder(); });
}

void TextField::didLoseFirstResponder() {
    // This path does not ask the delegate, since the status is already gone. After a normal
    // resignation the second call finds the session closed and returns.
    finishEditingSession();
}

bool TextField::editorShouldBegin() {
    auto d = delegate();
    return !d || d->textFieldShouldBeginEditing(*this);
}

void TextField::editorDidBegin() {
    // The event handlers or the delegate may release the field, so it is held until the
    // notification is posted; the same pointer travels as the notification's object.
    auto keep = weak_from_this().lock();
    updateAccessories();
    sendActionsForControlEvents(kControlEventEditingDidBegin);
    if (auto d = delegate()) {
        d->textFieldDidBeginEditing(*this);
    }
    fnd::NotificationCenter::defaultCenter().post(kTextFieldDidBeginEditingNotification, std::any(keep), {}, this);
}

bool TextField::editorShouldEnd() {
    auto d = delegate();
    return !d || d->textFieldShouldEndEditing(*this);
}

void TextField::editorDidEnd() {
    auto keep = weak_from_this().lock();
    // The session is already marked as ended here, so views shown while editing go and those shown
    // otherwise come back before the handlers run.
    updateAccessories();
    sendActionsForControlEvents(kControlEventEditingDidEnd);
    if (auto d = delegate()) {
        d->textFieldDidEndEditing(*this);
    }
    fnd::NotificationCenter::defaultCenter().post(kTextFieldDidEndEditingNotification, std::any(keep), {}, this);
}

bool TextField::editorShouldChange(AttributedString::Range range, const std::string& replacement) {
    auto d = delegate();
    return !d || d->textFieldShouldChangeCharacters(*this, range, replacement);
}

// Reached after typing, deleting, composing and clearing. The accessories and the content size are
// brought up to date first, so handlers see a field that matches its new text.
void TextField::editorTextDidChange() {
    auto keep = weak_from_this().lock();
    updateAccessories();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    sendActionsForControlEvents(kControlEventEditingChanged);
    fnd::NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, std::any(keep), {}, this);
}

void TextField::returnKeyPressed() {
    if (!isEditing()) {
        return;
    }
    auto keep = weak_from_this().lock();
    bool allowed = true;
    if (auto d = delegate()) {
        allowed = d->textFieldShouldReturn(*this);
    }
    if (!allowed) {
        return;
    }
    // Read before the event is sent, because a handler may add or remove targets. Without a target
    // for this event the return key leaves the field in its editing session.
    bool resigns = hasActions(kControlEventEditingDidEndOnExit);
    sendActionsForControlEvents(kControlEventEditingDidEndOnExit);
    if (resigns) {
        resignFirstResponder();
    }
}

void TextField::clearText() {
    auto keep = weak_from_this().lock();
    // The delegate is asked even when the field is empty. The emptiness check comes after it, so a
    // handler that empties the text itself does not cause a second change report.
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) {
        return;
    }
    if (m_buffer.text().empty()) {
        return;
    }
    // Changes the buffer directly instead of through edit(), so clearing also works outside an
    // editing session and does not ask textFieldShouldChangeCharacters.
    m_buffer.setText({});
    editorTextDidChange();
}

void TextField::touchesEnded(const Touches& touches, const Event& event) {
    auto keep = weak_from_this().lock();
    // Taken before the base class handles the touch, so that the decision rests on the tracking
    // state at the moment the finger lifted.
    bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (!wasTracking || !isEnabled() || isFirstResponder() || !isTouchInside()) {
        return;
    }
    becomeFirstResponder();
}

// --- drawing --------------------------------------------------------------------------

std::string TextField::displayedText() const {
    // One bullet per UTF-16 unit, the measure the selection uses, so the bullets counted up to the
    // caret in draw match those shown.
    return m_secure ? repeated(kBullet, m_buffer.length()) : m_buffer.text();
}

void TextField::draw(DrawingContext& context) {
    Rect b = bounds();
    switch (m_borderStyle) {
    case TextBorderStyle::RoundedRect:
        context.setFillColor(Color::whiteColor());
        context.fill(Path::roundedRect(b, 5));
        context.setStrokeColor(Color::white(0.8));
        context.setLineWidth(0.5);
        // A stroke is centred on its path, so an inset of half the line width keeps it inside the
        // bounds; the other two borders do the same with 0.5 for a width of 1.
        context.stroke(Path::roundedRect(b.insetBy(0.25, 0.25), 5));
        break;
    case TextBorderStyle::Line:
        context.setStrokeColor(Color::black());
        context.setLineWidth(1);
        context.strokeRect(b.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::Bezel:
        context.setStrokeColor(Color::gray());
        context.setLineWidth(1);
        context.strokeRect(b.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::None:
        break;
    }
    DrawnText drawn = drawnText();
    // With neither text nor placeholder, drawnText returns early with just the font set, which the
    // caret below still needs for its height.
    if (!drawn.layout.lines.empty()) {
        context.drawText(drawn.text, drawn.area, 1, drawn.lineBreak, m_alignment);
    }
    if (isEditing()) {
        const Rect r = textRect();
        const double lineHeight = std::ceil(drawn.font.lineHeight());
        const Rect line { r.x(), r.y() + (r.height() - lineHeight) / 2, r.width(), lineHeight };
        std::string shown = displayedText();
        // The caret's offset is the width of the text before it, measured in the possibly shrunken
        // font that was drawn and masked in the same way.
        std::string before = m_secure ? repeated(kBullet, m_buffer.selection().location)
                                      : m_buffer.substring({ 0, m_buffer.selection().location });
        double offset = before.empty() ? 0 : sizeOfText(before, drawn.font).width;
        double total = shown.empty() ? 0 : sizeOfText(shown, drawn.font).width;
        double start = r.x();
        // The start of the line has to follow the alignment: text 64 wide centred in an area of
        // 164 that begins at 7 starts at 57. An empty field has a total of 0, so its caret stands
        // in the middle.
        if (m_alignment == TextAlignment::Center) {
            start = r.x() + (r.width() - total) / 2;
        } else if (m_alignment == TextAlignment::Right) {
            start = r.maxX() - total;
        }
        context.setFillColor(tintColor());
        // The caret is 2 points wide and held inside the right edge: if the text ends at 195 and
        // the area at 193, it is drawn at 191.
        context.fillRect({ std::min(start + offset, r.maxX() - 2), line.y(), 2, line.height() });
    }
}

TextField::DrawnText TextField::drawnText() const {
    DrawnText drawn;
    const std::string shown = displayedText();
    drawn.placeholder = shown.empty();
    if (drawn.placeholder && m_placeholder.empty()) {
        drawn.font = m_font;
        return drawn;
    }
    const Rect r = textRect();
    drawn.font = m_font;
    TextAttributes base;
    base.font = m_font;
    // A disabled field shows its text at half the opacity of the chosen colour; a placeholder has
    // its own grey instead.
    base.foregroundColor = isEnabled() ? m_textColor : m_textColor.withAlpha(m_textColor.alpha * 0.5);
    if (drawn.placeholder) {
        base.foregroundColor = Color::white(0.7);
        drawn.text = AttributedString(m_placeholder, base);
        if (m_attributedPlaceholder) {
            // The placeholder's own runs go over the base attributes, so parts that set no font or
            // colour keep the field's font and the grey.
            for (const auto& run : m_attributedPlaceholder->runs()) {
                drawn.text.addAttributes(run.attributes, run.range);
            }
        }
    } else {
        drawn.text = AttributedString(shown, base);
        if (m_buffer.marked() && !m_secure) {
            TextAttributes underline;
            underline.underline = true;
            // The mark counts units of the buffer, and here the shown text is the buffer's text,
            // so the range fits without conversion.
            drawn.text.addAttributes(underline, *m_buffer.marked());
        }
    }
    // The font shrinks (when the field lets it) until the line fits the width. The line is
    // measured as it is drawn, and every font in it shrinks in proportion: an attributed
    // placeholder that names its own font shrinks too.
    if (m_adjustsFont && r.width() > 0) {
        const double natural = layoutText(drawn.text, {}, 1, LineBreakMode::Clip, m_alignment).size.width;
        if (natural > r.width()) {
            // The floor is capped at the font's own size, so a larger minimum cannot enlarge the
            // text: a minimum of 20 with a 16-point font gives 16.
            const double smallest =
                m_minimumFontSize > 0 ? std::min(m_minimumFontSize, m_font.pointSize) : m_font.pointSize / 2;
            // With a 16-point font, a width of 100 and a natural width of 160, the size wanted is
            // 10; the default floor is 8, so the scale is 0.625. A minimum of 12 would give 0.75,
            // and the line, still too wide, is left to the line break mode.
            const double scale = std::max(smallest, m_font.pointSize * r.width() / natural) / m_font.pointSize;
            drawn.font = m_font.withSize(m_font.pointSize * scale);
            for (const auto& run : drawn.text.runs()) {
                if (run.attributes.font) {
                    TextAttributes smaller;
                    smaller.font = run.attributes.font->withSize(run.attributes.font->pointSize * scale);
                    drawn.text.addAttributes(smaller, run.range);
                }
            }
        }
    }
    // Typed text is clipped while it is edited (the caret's end shows), else cut with an
    // ellipsis.
    drawn.lineBreak = drawn.placeholder || !isEditing() ? LineBreakMode::TruncateTail : LineBreakMode::Clip;
    drawn.layout = layoutText(drawn.text, { r.width(), 0 }, 1, drawn.lineBreak, m_alignment);
    // The laid-out line (at least the font's own line box) sits in the middle of the
    // height, as a label's text does: a glyph from a taller fallback face (a CJK character
    // after digits) makes the line taller, and centring the font's line box instead would
    // push such text down.
    const double height = std::ceil(std::max(drawn.font.lineHeight(), drawn.layout.size.height));
    // For example, an area 30 high with a line height of 22 places the text 4 points below the
    // top.
    drawn.area = { r.x(), r.y() + (r.height() - height) / 2, r.width(), height };
    return drawn;
}

// Measures at the full font size, before any shrinking, and falls back to the placeholder when
// there is no text. The parts add up: a bordered field with text 80 wide and the clear button asks
// for 80 + 14 + 29 = 123.
Size TextField::intrinsicContentSize() const {
    std::string shown = displayedText().empty() ? m_placeholder : displayedText();
    double width = shown.empty() ? 0 : std::ceil(sizeOfText(shown, m_font).width);
    width += 2 * horizontalInset(m_borderStyle);
    if (m_leftView && m_leftView->superview() == this) {
        width += m_leftView->frame().width();
    }
    if (m_clearButton && m_clearButton->superview() == this) {
        width += kClearSize + 2 * kClearMargin;
    }
    double height = std::ceil(m_font.lineHeight());
    if (m_borderStyle == TextBorderStyle::RoundedRect) {
        // The extra height goes with the border style, so a field without a border is exactly one
        // rounded-up line high.
        height += 9;
    } else if (m_borderStyle != TextBorderStyle::None) {
        height += 6;
    }
    return { width, height };
}

std::string TextField::visibleText() const {
    // A secure field never shows its text, not even in dumps.
    return m_buffer.text().empty() ? m_placeholder : displayedText();
}

} // namespace ui
