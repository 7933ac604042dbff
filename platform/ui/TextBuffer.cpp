/*
 * Keeps UTF-8 text together with a selection counted in UTF-16 units, and turns offsets into byte
 * positions whenever the string is cut or changed. Ranges passed in go through clamp, and both
 * setText and replace recompute the cached length, collapse the selection to a caret and drop the
 * marked range. setMarkedText builds on replace and sets the mark afterwards.
 */
#include "platform/ui/TextBuffer.h"

#include <algorithm>

namespace ui {

namespace {

// UTF-8 continuation bytes have 10 as their top two bits, so 0x80 to 0xBF match.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void TextBuffer::setText(std::string text) {
    m_text = std::move(text);
    m_length = utf16Length(m_text);
    m_selection = { m_length, 0 };
    m_marked.reset();
}

TextBuffer::Range TextBuffer::clamp(Range range) const {
    // Snap both ends to character boundaries by going through byte offsets.
    size_t start = std::min(range.location, m_length);
    // Limiting the length to what is left before adding avoids overflow: in a text of 10 units,
    // location 8 with a huge length gives end 10.
    size_t end = std::min(start + std::min(range.length, m_length - start), m_length);
    start = utf16OffsetForByteOffset(m_text, byteOffsetForUtf16Offset(m_text, start));
    end = utf16OffsetForByteOffset(m_text, byteOffsetForUtf16Offset(m_text, end));
    return { start, end >= start ? end - start : 0 };
}

void TextBuffer::setSelection(Range range) {
    m_selection = clamp(range);
}

TextBuffer::Range TextBuffer::replacementRange() const {
    return m_marked ? *m_marked : m_selection;
}

size_t TextBuffer::previousCharacter(size_t offset) const {
    size_t byte = byteOffsetForUtf16Offset(m_text, offset);
    if (byte == 0) {
        return 0;
    }
    // Backs over continuation bytes to the lead byte: with "a" and a four-byte character (5 bytes,
    // 3 units), offset 3 is byte 5, the loop stops at byte 1 and the result is offset 1.
    --byte;
    while (byte > 0 && isContinuation(m_text[byte])) {
        --byte;
    }
    return utf16OffsetForByteOffset(m_text, byte);
}

TextBuffer::Range TextBuffer::deletionRange() const {
    if (m_marked && m_marked->length > 0) {
        size_t end = m_marked->location + m_marked->length;
        size_t start = std::max(previousCharacter(end), m_marked->location);
        return { start, end - start };
    }
    if (m_selection.length > 0) {
        return m_selection;
    }
    size_t start = previousCharacter(m_selection.location);
    return { start, m_selection.location - start };
}

std::string TextBuffer::substring(Range range) const {
    range = clamp(range);
    size_t b0 = byteOffsetForUtf16Offset(m_text, range.location);
    size_t b1 = byteOffsetForUtf16Offset(m_text, range.location + range.length);
    return m_text.substr(b0, b1 - b0);
}

void TextBuffer::replace(Range range, const std::string& text) {
    range = clamp(range);
    size_t b0 = byteOffsetForUtf16Offset(m_text, range.location);
    size_t b1 = byteOffsetForUtf16Offset(m_text, range.location + range.length);
    m_text.replace(b0, b1 - b0, text);
    m_length = utf16Length(m_text);
    m_selection = { range.location + utf16Length(text), 0 };
    m_marked.reset();
}

void TextBuffer::setMarkedText(const std::string& text) {
    Range range = replacementRange();
    replace(range, text);
    if (!text.empty()) {
        // This has to follow replace(), which clears the mark; with empty text no composition is
        // left.
        m_marked = Range { range.location, utf16Length(text) };
    }
}

} // namespace ui
