/*
 * Keeps UTF-8 text together with attribute runs whose positions count UTF-16 units, and converts
 * between the two by walking the characters. The runs are in order, without gaps or overlaps, and
 * cover the whole text; empty text has none. An attribute change splits runs at the edges of its
 * range, alters those inside and then joins equal neighbours. Ranges that reach past the end are
 * cut to the text.
 */
#include "platform/ui/AttributedString.h"

#include <algorithm>

namespace ui {

namespace {

// Length in bytes of the well-formed UTF-8 character at text[i], or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a cut-off
// sequence).
size_t utf8CharLength(const std::string& text, size_t i) {
    // Needs i to be inside the text, as the lead byte is read without a check.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    // The smallest code point that needs this many bytes, used below to refuse overlong forms: C0
    // 80 decodes to 0, which is under 0x80.
    uint32_t minimum = 0;
    uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. E2 82 AC starts with 2, then 2 * 64 + 2 = 130,
        // then 130 * 64 + 44 = 8364, which is U+20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Calls f(byteOffset, byteLength, utf16Units) for each character; a malformed byte is a
// character of one byte and one unit.
template <typename F>
void forEachCharacter(const std::string& text, F&& f) {
    size_t i = 0;
    while (i < text.size()) {
        size_t length = utf8CharLength(text, i);
        // Four-byte characters lie above U+FFFF and take a surrogate pair in UTF-16; the rest take
        // one unit.
        size_t units = length == 4 ? 2 : 1;
        if (length == 0) {
            length = 1;
        }
        // The callback returns false to end the walk early.
        if (!f(i, length, units)) {
            return;
        }
        i += length;
    }
}

} // namespace

size_t utf16Length(const std::string& text) {
    size_t units = 0;
    forEachCharacter(text, [&](size_t, size_t, size_t u) {
        units += u;
        return true;
    });
    return units;
}

// An offset in the middle of a surrogate pair goes back to the start of its character, and one
// past the end gives the byte size. In "a", U+1F600, "b", offsets 1 and 2 both give byte 1, and
// offset 3 gives byte 5.
size_t byteOffsetForUtf16Offset(const std::string& text, size_t utf16Offset) {
    size_t units = 0;
    size_t result = text.size();
    forEachCharacter(text, [&](size_t offset, size_t, size_t u) {
        if (units + u > utf16Offset) {
            result = offset;
            return false;
        }
        units += u;
        return true;
    });
    return result;
}

size_t utf16OffsetForByteOffset(const std::string& text, size_t byteOffset) {
    size_t units = 0;
    forEachCharacter(text, [&](size_t offset, size_t length, size_t u) {
        // A character counts only when it ends at or before byteOffset. In the same example byte 3
        // lies inside the four-byte character and gives 1, while byte 5 gives 3.
        if (offset + length > byteOffset) {
            return false;
        }
        units += u;
        return true;
    });
    return units;
}

// Values missing from other leave ours alone. Underline and strikethrough can only be switched on
// here; setAttributes() replaces the whole set and can clear them.
void TextAttributes::merge(const TextAttributes& other) {
    if (other.font) {
        font = other.font;
    }
    if (other.foregroundColor) {
        foregroundColor = other.foregroundColor;
    }
    if (other.backgroundColor) {
        backgroundColor = other.backgroundColor;
    }
    if (other.paragraphStyle) {
        paragraphStyle = other.paragraphStyle;
    }
    if (other.shadow) {
        shadow = other.shadow;
    }
    if (other.kern) {
        kern = other.kern;
    }
    underline = underline || other.underline;
    strikethrough = strikethrough || other.strikethrough;
}

// The length is counted from m_text because text has already been moved from, which needs m_text
// to be declared before m_length.
AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : m_text(std::move(text)), m_length(utf16Length(m_text)) {
    if (m_length > 0) {
        m_runs.push_back({ { 0, m_length }, std::move(attributes) });
    }
}

// Returns the index of the run that starts at position, cutting a run in two when position falls
// inside it. A run { 0, 10 } split at 4 becomes { 0, 4 } and { 4, 6 }, and 1 is returned. At the
// end of the text the result is the number of runs.
size_t AttributedString::splitAt(size_t position) {
    for (size_t i = 0; i < m_runs.size(); ++i) {
        Run& run = m_runs[i];
        size_t end = run.range.location + run.range.length;
        if (position == run.range.location) {
            return i;
        }
        if (position > run.range.location && position < end) {
            // The tail is built and the head shortened before the insertion, which may move the
            // runs and leave the reference dangling.
            Run tail { { position, end - position }, run.attributes };
            run.range.length = position - run.range.location;
            m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
    }
    return m_runs.size();
}

void AttributedString::coalesce() {
    std::vector<Run> merged;
    merged.reserve(m_runs.size());
    for (auto& run : m_runs) {
        if (run.range.length == 0) {
            continue;
        }
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            // Adding the length is enough because the runs follow each other without gaps.
            merged.back().range.length += run.range.length;
        } else {
            merged.push_back(std::move(run));
        }
    }
    m_runs = std::move(merged);
}

// Returns the indices [first, last) of the runs that exactly cover the range, or { 0, 0 } when
// nothing is left of it.
std::pair<size_t, size_t> AttributedString::splitAround(Range range) {
    size_t begin = std::min(range.location, m_length);
    // Comparing with the room left avoids overflow in location + length. With a length of 10, the
    // range { 8, 5 } ends at 8 + min(5, 2) = 10.
    size_t end = begin + std::min(range.length, m_length - begin);
    if (begin == end) {
        return { 0, 0 };
    }
    // The beginning is split first: the later cut at end lies behind it and leaves first valid. In
    // the other order, a cut at begin could shift the index found for end.
    size_t first = splitAt(begin);
    return { first, splitAt(end) };
}

void AttributedString::setAttributes(const TextAttributes& attributes, Range range) {
    auto [first, last] = splitAround(range);
    if (first == last) {
        return;
    }
    // The bounds are read from the runs, already cut to the text, and before the erase removes
    // them.
    size_t begin = m_runs[first].range.location;
    size_t end = m_runs[last - 1].range.location + m_runs[last - 1].range.length;
    m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(first),
                 m_runs.begin() + static_cast<std::ptrdiff_t>(last));
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(first), Run { { begin, end - begin }, attributes });
    coalesce();
}

void AttributedString::addAttributes(const TextAttributes& attributes, Range range) {
    auto [first, last] = splitAround(range);
    for (size_t i = first; i < last; ++i) {
        m_runs[i].attributes.merge(attributes);
    }
    coalesce();
}

void AttributedString::append(const AttributedString& other) {
    size_t offset = m_length;
    m_text += other.m_text;
    // Recounted rather than added: a malformed tail of ours may join a head of theirs.
    m_length = utf16Length(m_text);
    for (const auto& run : other.m_runs) {
        // Ours may end in E2 82, two units, and theirs be AC, one unit. Joined they make one
        // character, so the total is 1, their run would start at 2, and it is dropped; our run is
        // then cut to length 1 below.
        if (run.range.location + offset >= m_length) {
            break;
        }
        m_runs.push_back({ { run.range.location + offset, run.range.length }, run.attributes });
    }
    // Keep the runs covering the text exactly, whatever the joint did to the count.
    if (!m_runs.empty()) {
        Run& lastRun = m_runs.back();
        lastRun.range.length = m_length - lastRun.range.location;
    }
    coalesce();
}

std::vector<AttributedString::Run> AttributedString::runs() const {
    return m_runs;
}

TextAttributes AttributedString::attributesAt(size_t index) const {
    for (const auto& run : m_runs) {
        if (index >= run.range.location && index < run.range.location + run.range.length) {
            return run.attributes;
        }
    }
    // An index at or past the end gets default attributes.
    return {};
}

std::string AttributedString::substring(Range range) const {
    size_t begin = std::min(range.location, m_length);
    size_t end = begin + std::min(range.length, m_length - begin);
    // Both ends round down to the start of a character, so half a surrogate pair is not returned:
    // in "a", U+1F600, "b", the range { 1, 1 } gives an empty string and { 1, 2 } the whole
    // character.
    size_t byteBegin = byteOffsetForUtf16Offset(m_text, begin);
    size_t byteEnd = byteOffsetForUtf16Offset(m_text, end);
    return m_text.substr(byteBegin, byteEnd - byteBegin);
}

} // namespace ui
