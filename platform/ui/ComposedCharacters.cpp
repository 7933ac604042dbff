/*
 * Splits text into reader-visible characters and reports where each lies in bytes and in UTF-16
 * units. The outer function cuts the text into well-formed runs, which visitRun() segments at
 * Pango's cursor positions, and single malformed bytes, which it reports itself. Both advance one
 * shared UTF-16 count, so offsets stay continuous across runs, and a false from the callback ends
 * the whole walk.
 */
#include "platform/ui/ComposedCharacters.h"

#include <pango/pango.h>

#include <vector>

namespace ui {

namespace {

// Walks one run of well-formed UTF-8; false when visit asked to stop.
bool visitRun(const std::string& text, size_t begin, size_t end, size_t& units,
              const std::function<bool(const ComposedCharacterSequence&)>& visit) {
    const char* run = text.data() + begin;
    const int bytes = int(end - begin);
    const glong chars = g_utf8_strlen(run, bytes);
    // One entry per character boundary, the end included.
    std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
    pango_get_log_attrs(run, bytes, -1, pango_language_from_string("en"), attrs.data(), int(attrs.size()));
    ComposedCharacterSequence sequence;
    sequence.byteOffset = begin;
    sequence.utf16Offset = units;
    const char* p = run;
    for (glong i = 0; i < chars; ++i) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        sequence.byteLength += size_t(next - p);
        sequence.utf16Length += c > 0xFFFF ? 2 : 1;
        p = next;
        // Entry i + 1 is the boundary after character i. An e followed by U+0301 has no cursor
        // position between the two, so they form one sequence of 3 bytes and 2 units. The end of
        // the run closes whatever is still open.
        if (attrs[size_t(i) + 1].is_cursor_position || i + 1 == chars) {
            units += sequence.utf16Length;
            if (!visit(sequence)) {
                return false;
            }
            sequence.byteOffset += sequence.byteLength;
            sequence.utf16Offset = units;
            sequence.byteLength = sequence.utf16Length = 0;
        }
    }
    return true;
}

} // namespace

void enumerateComposedCharacterSequences(const std::string& text,
                                         const std::function<bool(const ComposedCharacterSequence&)>& visit) {
    size_t offset = 0, units = 0;
    while (offset < text.size()) {
        const gchar* validEnd = nullptr;
        g_utf8_validate(text.data() + offset, gssize(text.size() - offset), &validEnd);
        size_t end = size_t(validEnd - text.data());
        // When a malformed byte comes first, end equals offset and there is no run to walk.
        if (end > offset && !visitRun(text, offset, end, units, visit)) {
            return;
        }
        if (end >= text.size()) {
            return;
        }
        // A malformed byte (a NUL included, which the validator stops at): one unit.
        ComposedCharacterSequence stray { end, 1, units, 1 };
        ++units;
        if (!visit(stray)) {
            return;
        }
        offset = end + 1;
    }
}

} // namespace ui
