#pragma once

#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"

namespace ui {

// The text of an editor (text field or text view): UTF-8 text with a selection (the
// caret when empty) and an optional marked range (text being composed by an input
// method). Ranges count UTF-16 units, as the delegates see them, and always fall on
// whole characters.
class TextBuffer {
public:
    using Range = AttributedString::Range;

    const std::string& text() const { return m_text; }
    size_t length() const { return m_length; }
    // Replaces everything; the caret goes to the end and any composition ends.
    void setText(std::string text);

    Range selection() const { return m_selection; }
    void setSelection(Range range);
    const std::optional<Range>& marked() const { return m_marked; }

    // What a keystroke replaces: the marked text, else the selection.
    Range replacementRange() const;
    // What deleting backwards removes: the marked text's last character, the selection,
    // or the character before the caret (empty at the start of the text).
    Range deletionRange() const;

    // Replaces a range with text; the caret follows the new text and the composition ends.
    void replace(Range range, const std::string& text);
    // Puts composing text in place of the replacement range (empty text: removes it).
    void setMarkedText(const std::string& text);
    // Keeps the composed text as typed.
    void unmark() { m_marked.reset(); }

    // The text of a range.
    std::string substring(Range range) const;

private:
    Range clamp(Range range) const;
    size_t previousCharacter(size_t offset) const;

    std::string m_text;
    size_t m_length { 0 };
    Range m_selection;
    std::optional<Range> m_marked;
};

} // namespace ui
