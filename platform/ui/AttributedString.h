#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace ui {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct ParagraphStyle {
    TextAlignment alignment { TextAlignment::Natural };
    LineBreakMode lineBreakMode { LineBreakMode::WordWrap };
    double lineSpacing { 0 };
    double paragraphSpacing { 0 };
    double firstLineHeadIndent { 0 };
    double headIndent { 0 };
    bool operator==(const ParagraphStyle&) const = default;
};

struct TextShadow {
    Size offset;
    double blurRadius { 0 };
    Color color;
    bool operator==(const TextShadow&) const = default;
};

// What a range of text is drawn with. Unset members fall back to the drawing view's own
// settings (a label's font and colour).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    std::optional<ParagraphStyle> paragraphStyle;
    std::optional<TextShadow> shadow;
    std::optional<double> kern;
    bool underline { false };
    bool strikethrough { false };

    // Members set in `other` replace ours.
    void merge(const TextAttributes& other);
    bool operator==(const TextAttributes&) const = default;
};

// Text with attributes per range. Ranges count UTF-16 code units, as the platform's
// strings do (Chinese text is one unit per character).
class AttributedString {
public:
    struct Range {
        size_t location { 0 };
        size_t length { 0 };
        bool operator==(const Range&) const = default;
    };
    struct Run {
        Range range;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& string() const { return m_text; }
    size_t length() const { return m_length; } // UTF-16 units

    // Replaces the attributes of a range (setAttributes) or merges into them
    // (addAttributes). Ranges past the end are clipped.
    void setAttributes(const TextAttributes& attributes, Range range);
    void addAttributes(const TextAttributes& attributes, Range range);
    void append(const AttributedString& other);

    // Maximal runs of equal attributes, in order, covering the whole text.
    std::vector<Run> runs() const;
    TextAttributes attributesAt(size_t index) const;
    // The UTF-8 bytes of a UTF-16 range.
    std::string substring(Range range) const;

    bool operator==(const AttributedString&) const = default;

private:
    // Splits the run that spans `position` so that a run starts there; returns its index.
    size_t splitAt(size_t position);
    // Splits runs at both ends of the range (clipped to the text); the indices of the
    // first run inside it and of the first run after it, equal when the range is empty.
    std::pair<size_t, size_t> splitAround(Range range);
    void coalesce();

    std::string m_text;
    size_t m_length { 0 };
    std::vector<Run> m_runs; // ordered, covering [0, m_length), neighbours differ
};

// UTF-16 length of UTF-8 text, and conversions between UTF-16 offsets and byte offsets.
// A byte that is not part of well-formed UTF-8 counts as one unit (it stands for U+FFFD);
// an offset inside a character rounds down to the character's start, one past the end
// gives the end.
size_t utf16Length(const std::string& text);
size_t byteOffsetForUtf16Offset(const std::string& text, size_t utf16Offset);
size_t utf16OffsetForByteOffset(const std::string& text, size_t byteOffset);

} // namespace ui
