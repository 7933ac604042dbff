#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextEditor.h"
#include "platform/ui/View.h"

namespace ui {

class TextView;

// Optional answers and notices of a text view's delegate.
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual bool textViewShouldChangeText(TextView&, AttributedString::Range, const std::string&) { return true; }
    virtual void textViewDidChange(TextView&) {}
};

// Notifications of text views (our own names); the object is the view.
inline constexpr const char* kTextViewDidBeginEditingNotification = "ui.textView.didBeginEditing";
inline constexpr const char* kTextViewDidEndEditingNotification = "ui.textView.didEndEditing";
inline constexpr const char* kTextViewTextDidChangeNotification = "ui.textView.textDidChange";

// Multi-line text that wraps at the view's width and scrolls when it is taller than the
// view: dragging moves the content offset (the bounds origin) within the content size.
// An editable text view becomes first responder on a tap and takes typed text.
class TextView : public View, public TextEditor {
public:
    static std::shared_ptr<TextView> make(Rect frame = {});
    explicit TextView(Rect frame = {});

    const std::string& text() const { return m_buffer.text(); }
    void setText(std::string text);
    const std::optional<AttributedString>& attributedText() const { return m_attributed; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return m_font; }
    void setFont(Font font);
    const Color& textColor() const { return m_textColor; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }
    KeyboardType keyboardType() const override { return m_keyboardType; }
    void setKeyboardType(KeyboardType type) { m_keyboardType = type; }
    const EdgeInsets& textContainerInset() const { return m_inset; }
    void setTextContainerInset(EdgeInsets inset);
    std::shared_ptr<TextViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<TextViewDelegate> delegate) { m_delegate = std::move(delegate); }

    // Scrolling: the content's size (the laid-out text with the insets, at least as wide
    // as the view) and the offset of the visible part, kept within it.
    Size contentSize() const;
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);

    AttributedString::Range selectedRange() const { return m_buffer.selection(); }
    void setSelectedRange(AttributedString::Range range);
    std::optional<AttributedString::Range> markedTextRange() const { return m_buffer.marked(); }

    void returnKeyPressed() override;

    bool canBecomeFirstResponder() const override { return m_editable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void didLoseFirstResponder() override;
    TextInput* textInput() override { return this; }
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    void draw(DrawingContext& context) override;
    std::string visibleText() const override { return m_buffer.text(); }

protected:
    View& editorView() override { return *this; }
    bool editorShouldBegin() override;
    void editorDidBegin() override;
    bool editorShouldEnd() override;
    void editorDidEnd() override;
    bool editorShouldChange(AttributedString::Range range, const std::string& replacement) override;
    void editorTextDidChange() override;

private:
    AttributedString content() const;
    Point clampedOffset(Point offset) const;

    std::optional<AttributedString> m_attributed;
    Font m_font { Font::systemFont(12) };
    Color m_textColor { Color::black() };
    TextAlignment m_alignment { TextAlignment::Natural };
    KeyboardType m_keyboardType { KeyboardType::Default };
    EdgeInsets m_inset { 8, 5, 8, 5 };
    std::weak_ptr<TextViewDelegate> m_delegate;
    bool m_editable { true };
    bool m_selectable { true };
    bool m_scrollEnabled { true };
    // Touch tracking.
    uint64_t m_touch { 0 };
    Point m_touchStart;  // window
    Point m_offsetStart; // content offset at touch-down
    bool m_dragging { false };
};

} // namespace ui
