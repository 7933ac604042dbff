#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace ui {

// Read-only text: plain text in one font and colour, or attributed text whose ranges
// carry their own fonts and colours (what a range leaves unset comes from the label).
// The text is centred vertically in the bounds, laid out on at most numberOfLines lines
// (0: as many as needed) and cut by the line-break mode.
class Label : public View {
public:
    static std::shared_ptr<Label> make(Rect frame = {});
    explicit Label(Rect frame = {});

    const std::string& text() const;
    void setText(std::string text);
    const std::optional<AttributedString>& attributedText() const { return m_attributed; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return m_font; }
    void setFont(Font font);
    const Color& textColor() const { return m_textColor; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return m_lineBreak; }
    void setLineBreakMode(LineBreakMode mode);
    // A text shadow: none unless a colour is set; the offset defaults to (0, -1).
    const std::optional<Color>& shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size offset);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    const std::optional<Color>& highlightedTextColor() const { return m_highlightedColor; }
    void setHighlightedTextColor(std::optional<Color> color);
    // One-line labels may shrink the font (down to the scale factor) to fit the width.
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFont; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return m_minimumScale; }
    void setMinimumScaleFactor(double factor);
    // The width at which multi-line text wraps when the label measures itself; 0: the
    // label's own width.
    double preferredMaxLayoutWidth() const { return m_preferredMaxWidth; }
    void setPreferredMaxLayoutWidth(double width);

    // The text as it is drawn: laid out in the bounds (in the font it is drawn in), and
    // the area of the bounds its lines start from.
    struct DrawnText {
        TextLayoutResult layout;
        Rect area;
        Font font;
    };
    DrawnText drawnText() const;
    // The rectangle the text takes within `bounds` with at most `lines` lines.
    Rect textRectForBounds(const Rect& bounds, int lines) const;
    // The text with the label's own settings under the ranges' attributes.
    AttributedString effectiveText() const;

    Size intrinsicContentSize() const override;
    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context) override;
    std::string visibleText() const override { return text(); }

private:
    void textChanged();
    bool wrapsAtItsOwnWidth() const;
    Font fittedFont() const;
    AttributedString effectiveTextWith(const Font& font) const;

    std::string m_text;
    std::optional<AttributedString> m_attributed;
    Font m_font { Font::systemFont(17) };
    Color m_textColor { Color::black() };
    TextAlignment m_alignment { TextAlignment::Natural };
    int m_lines { 1 };
    LineBreakMode m_lineBreak { LineBreakMode::TruncateTail };
    std::optional<Color> m_shadowColor;
    Size m_shadowOffset { 0, -1 };
    std::optional<Color> m_highlightedColor;
    double m_minimumScale { 0 };
    double m_preferredMaxWidth { 0 };
    bool m_enabled { true };
    bool m_highlighted { false };
    bool m_adjustsFont { false };
};

} // namespace ui
