/*
 * Shows wrapped, editable text whose characters live in the editing buffer, with optional styled
 * runs kept beside it. Measuring and drawing build the same attributed string from the two, so the
 * scroll range matches what is drawn. The bounds origin is the scroll offset, and dragging changes
 * it through a clamp to the content size. A touch that ends without having become a drag can start
 * editing; the editor hooks then consult the delegate, and the "did" hooks also post a
 * notification.
 */
#include "platform/ui/TextView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Touch.h"

#include <cmath>

namespace ui {

std::shared_ptr<TextView> TextView::make(Rect frame) {
    return std::make_shared<TextView>(frame);
}

// Like any scrolling view it clips: text below the visible part is scrolled to, never
// drawn over what lies under the view.
TextView::TextView(Rect frame) : View(frame) {
    setClipsToBounds(true);
}

void TextView::setText(std::string text) {
    m_attributed.reset();
    m_buffer.setText(std::move(text));
    // Shorter text can leave the old offset past the new end, so it is clamped again.
    setContentOffset(contentOffset());
    setNeedsDisplay();
}

void TextView::setAttributedText(std::optional<AttributedString> text) {
    // The string must be read before the next line moves the optional away.
    m_buffer.setText(text ? text->string() : std::string());
    m_attributed = std::move(text);
    setContentOffset(contentOffset());
    setNeedsDisplay();
}

void TextView::setFont(Font font) {
    m_font = std::move(font);
    setNeedsDisplay();
}

void TextView::setTextColor(Color color) {
    m_textColor = std::move(color);
    setNeedsDisplay();
}

void TextView::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void TextView::setEditable(bool editable) {
    m_editable = editable;
    if (!editable && isFirstResponder()) {
        resignFirstResponder();
    }
}

void TextView::setTextContainerInset(EdgeInsets inset) {
    m_inset = inset;
    setNeedsDisplay();
}

void TextView::setSelectedRange(AttributedString::Range range) {
    m_buffer.setSelection(range);
    setNeedsDisplay();
}

AttributedString TextView::content() const {
    TextAttributes base;
    base.font = m_font;
    base.foregroundColor = m_textColor;
    AttributedString out(m_buffer.text(), base);
    // Run ranges index into their own string, so they are applied only while the buffer still
    // holds exactly that text; otherwise the view's font and colour stand alone.
    if (m_attributed && m_attributed->string() == m_buffer.text()) {
        for (const auto& run : m_attributed->runs()) {
            out.addAttributes(run.attributes, run.range);
        }
    }
    return out;
}

Size TextView::contentSize() const {
    Rect b = bounds();
    double width = std::max(0.0, b.width() - m_inset.left - m_inset.right);
    double height = 0;
    // Layout takes a width of 0 as unbounded, so a view with no room between its insets must skip
    // it and count the insets alone.
    if (!m_buffer.text().empty() && width > 0) {
        // Wraps at the inner width (100 wide with 5 at each side gives 90), with no limit on
        // height or lines. Rounding up, 40.2 to 41, keeps the last line's fraction reachable.
        height = std::ceil(layoutText(content(), { width, 0 }, 0, LineBreakMode::WordWrap, m_alignment).size.height);
    }
    return { b.width(), height + m_inset.top + m_inset.bottom };
}

Point TextView::clampedOffset(Point offset) const {
    Size full = contentSize();
    Rect b = bounds();
    // Content 300 high in a view 200 high scrolls from 0 to 100. The floor of 0 keeps the upper
    // limit from falling below the lower one, which std::clamp requires. As the content is as wide
    // as the view, x always ends at 0.
    double maxY = std::max(0.0, full.height - b.height());
    double maxX = std::max(0.0, full.width - b.width());
    return { std::clamp(offset.x, 0.0, maxX), std::clamp(offset.y, 0.0, maxY) };
}

void TextView::setContentOffset(Point offset) {
    Rect b = bounds();
    b.origin = clampedOffset(offset);
    if (b != bounds()) {
        setBounds(b);
    }
}

// --- editing ----------------------------------------------------------------------------

bool TextView::becomeFirstResponder() {
    // Names the base version explicitly, since a plain call would land in this override again.
    return startEditingSession([this] { return View::becomeFirstResponder(); });
}

bool TextView::resignFirstResponder() {
    return stopEditingSession([this] { return View::resignFirstResponder(); });
}

void TextView::didLoseFirstResponder() {
    finishEditingSession();
}

bool TextView::editorShouldBegin() {
    auto d = delegate();
    return !d || d->textViewShouldBeginEditing(*this);
}

void TextView::editorDidBegin() {
    // The strong reference keeps the view alive if the delegate drops its last owner, and it is
    // also the notification's payload.
    auto keep = weak_from_this().lock();
    setNeedsDisplay();
    if (auto d = delegate()) {
        d->textViewDidBeginEditing(*this);
    }
    fnd::NotificationCenter::defaultCenter().post(kTextViewDidBeginEditingNotification, std::any(keep), {}, this);
}

bool TextView::editorShouldEnd() {
    auto d = delegate();
    return !d || d->textViewShouldEndEditing(*this);
}

void TextView::editorDidEnd() {
    auto keep = weak_from_this().lock();
    setNeedsDisplay();
    if (auto d = delegate()) {
        d->textViewDidEndEditing(*this);
    }
    fnd::NotificationCenter::defaultCenter().post(kTextViewDidEndEditingNotification, std::any(keep), {}, this);
}

bool TextView::editorShouldChange(AttributedString::Range range, const std::string& replacement) {
    auto d = delegate();
    return !d || d->textViewShouldChangeText(*this, range, replacement);
}

void TextView::editorTextDidChange() {
    auto keep = weak_from_this().lock();
    // Edited text no longer fits the styled runs' ranges, so an edit returns the whole text to the
    // view's font and colour.
    m_attributed.reset();
    setNeedsDisplay();
    if (auto d = delegate()) {
        d->textViewDidChange(*this);
    }
    fnd::NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, std::any(keep), {}, this);
}

void TextView::returnKeyPressed() {
    // In a text view the return key types a line break.
    insertText("\n");
}

// --- touches ----------------------------------------------------------------------------

void TextView::touchesBegan(const Touches& touches, const Event&) {
    // One touch is followed at a time, 0 meaning none; further fingers are ignored until it ends
    // or is cancelled.
    if (m_touch != 0 || touches.empty()) {
        return;
    }
    m_touch = touches.front()->identifier();
    // Window coordinates stay steady while scrolling shifts the view's own coordinate system under
    // the finger.
    m_touchStart = touches.front()->locationInWindow();
    m_offsetStart = contentOffset();
    m_dragging = false;
}

void TextView::touchesMoved(const Touches& touches, const Event&) {
    for (const auto& t : touches) {
        if (t->identifier() != m_touch) {
            continue;
        }
        Point p = t->locationInWindow();
        double dx = p.x - m_touchStart.x, dy = p.y - m_touchStart.y;
        // Movement of (6, 8) is exactly 10 and still counts as a tap; (6, 9) starts a drag. Once
        // set, the flag holds even if the finger returns.
        if (!m_dragging && std::hypot(dx, dy) > 10) {
            m_dragging = true;
        }
        if (m_dragging && m_scrollEnabled) {
            // Worked out from the touch-down offset, not step by step, so clamping at an edge adds
            // no drift. A finger moving up 30 from offset 50 asks for 80.
            setContentOffset({ m_offsetStart.x - dx, m_offsetStart.y - dy });
        }
    }
}

void TextView::touchesEnded(const Touches& touches, const Event&) {
    for (const auto& t : touches) {
        if (t->identifier() != m_touch) {
            continue;
        }
        m_touch = 0;
        // With scrolling disabled a long movement still sets the drag flag, so it does not open
        // the editor either.
        if (!m_dragging && m_editable && !isFirstResponder()) {
            becomeFirstResponder();
        }
    }
}

void TextView::touchesCancelled(const Touches&, const Event&) {
    m_touch = 0;
    m_dragging = false;
}

void TextView::draw(DrawingContext& context) {
    Size full = contentSize();
    // Covers the whole content, not just the visible part, at the width used for measuring, so
    // lines break at the same places.
    Rect area { m_inset.left, m_inset.top, std::max(0.0, full.width - m_inset.left - m_inset.right),
                std::max(0.0, full.height - m_inset.top - m_inset.bottom) };
    if (!m_buffer.text().empty()) {
        AttributedString text = content();
        if (m_buffer.marked()) {
            TextAttributes underline;
            underline.underline = true;
            // Underlines the marked range in the local copy only, leaving the stored text
            // unstyled.
            text.addAttributes(underline, *m_buffer.marked());
        }
        context.drawText(text, area, 0, LineBreakMode::WordWrap, m_alignment);
    }
}

} // namespace ui
