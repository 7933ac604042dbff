#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextEditor.h"
#include "platform/ui/TextLayout.h"

namespace ui {

class TextField;

// Optional answers and notices of a text field's delegate.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    // range: UTF-16 units of the current text that `replacement` would replace.
    virtual bool textFieldShouldChangeCharacters(TextField&, AttributedString::Range, const std::string&) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// When an accessory view is shown (the platform's numbering).
enum class TextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

// Notifications of text fields (our own names); the object is the field
// (std::shared_ptr<TextField>), the sender its address.
inline constexpr const char* kTextFieldDidBeginEditingNotification = "ui.textField.didBeginEditing";
inline constexpr const char* kTextFieldDidEndEditingNotification = "ui.textField.didEndEditing";
inline constexpr const char* kTextFieldTextDidChangeNotification = "ui.textField.textDidChange";

// A one-line editable text. A tap makes it first responder (the keyboard comes up);
// typing goes through the delegate's should-change answer, moves the caret and sends
// EditingChanged with the text-did-change notification. Changes made in code send
// neither.
class TextField : public Control, public TextEditor {
public:
    static std::shared_ptr<TextField> make(Rect frame = {});
    explicit TextField(Rect frame = {});

    const std::string& text() const { return m_buffer.text(); }
    void setText(std::string text);
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder);
    const std::optional<AttributedString>& attributedPlaceholder() const { return m_attributedPlaceholder; }
    void setAttributedPlaceholder(std::optional<AttributedString> placeholder);
    const Font& font() const { return m_font; }
    void setFont(Font font);
    const Color& textColor() const { return m_textColor; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    KeyboardType keyboardType() const override { return m_keyboardType; }
    void setKeyboardType(KeyboardType type) { m_keyboardType = type; }
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool secure);
    TextFieldViewMode clearButtonMode() const { return m_clearButtonMode; }
    void setClearButtonMode(TextFieldViewMode mode);
    TextBorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(TextBorderStyle style);
    const std::shared_ptr<View>& leftView() const { return m_leftView; }
    void setLeftView(std::shared_ptr<View> view);
    TextFieldViewMode leftViewMode() const { return m_leftViewMode; }
    void setLeftViewMode(TextFieldViewMode mode);
    // The text, or the placeholder, may shrink its font (down to minimumFontSize, half the
    // font's size when that is 0) to fit the width.
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFont; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumFontSize() const { return m_minimumFontSize; }
    void setMinimumFontSize(double size);
    std::shared_ptr<TextFieldDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { m_delegate = std::move(delegate); }

    // The selection, the caret when empty (UTF-16 units).
    AttributedString::Range selectedRange() const { return m_buffer.selection(); }
    void setSelectedRange(AttributedString::Range range);
    // The text being composed by an input method, if any.
    std::optional<AttributedString::Range> markedTextRange() const { return m_buffer.marked(); }
    bool hasMarkedText() const { return m_buffer.marked().has_value(); }

    // The clear button (a subview while it shows), for hit tests and the driver.
    const std::shared_ptr<Control>& clearButton() const { return m_clearButton; }
    Rect textRect() const;
    // What the field draws: its text (bullets when secure) or, while that is empty, its
    // placeholder, laid out on one line in the font it is drawn in, from `area` of the
    // bounds. Empty text and placeholder: no lines.
    struct DrawnText {
        AttributedString text;
        TextLayoutResult layout;
        Rect area;
        Font font;
        LineBreakMode lineBreak { LineBreakMode::TruncateTail };
        bool placeholder { false };
    };
    DrawnText drawnText() const;

    void returnKeyPressed() override;

    // Responder and view.
    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void didLoseFirstResponder() override;
    TextInput* textInput() override { return this; }
    void touchesEnded(const Touches& touches, const Event& event) override;
    void layoutSubviews() override;
    void draw(DrawingContext& context) override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    std::string visibleText() const override;

    // Clears the text as the clear button does (asking the delegate).
    void clearText();

protected:
    View& editorView() override { return *this; }
    bool editorShouldBegin() override;
    void editorDidBegin() override;
    bool editorShouldEnd() override;
    void editorDidEnd() override;
    bool editorShouldChange(AttributedString::Range range, const std::string& replacement) override;
    void editorTextDidChange() override;

private:
    void updateAccessories();
    bool modeShows(TextFieldViewMode mode) const;
    std::string displayedText() const;

    std::string m_placeholder;
    std::optional<AttributedString> m_attributedPlaceholder;
    Font m_font { Font::systemFont(17) };
    Color m_textColor { Color::black() };
    TextAlignment m_alignment { TextAlignment::Natural };
    KeyboardType m_keyboardType { KeyboardType::Default };
    TextFieldViewMode m_clearButtonMode { TextFieldViewMode::Never };
    TextFieldViewMode m_leftViewMode { TextFieldViewMode::Never };
    TextBorderStyle m_borderStyle { TextBorderStyle::None };
    std::shared_ptr<View> m_leftView;
    std::shared_ptr<Control> m_clearButton;
    std::weak_ptr<TextFieldDelegate> m_delegate;
    double m_minimumFontSize { 0 };
    bool m_secure { false };
    bool m_adjustsFont { false };
};

} // namespace ui
