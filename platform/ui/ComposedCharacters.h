#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ui {

// One character as a reader sees it: a base character with all that attaches to it
// (accents, variation selectors, emoji modifiers, emoji joined into one), placed in the
// UTF-8 text and in the UTF-16 units the platform's string lengths count.
struct ComposedCharacterSequence {
    size_t byteOffset { 0 };
    size_t byteLength { 0 };
    size_t utf16Offset { 0 };
    size_t utf16Length { 0 };
};

// Calls visit for each composed character sequence of `text`, in order, until it
// answers false. A byte that is not well-formed UTF-8 is a sequence of its own, one unit
// long.
void enumerateComposedCharacterSequences(const std::string& text,
                                         const std::function<bool(const ComposedCharacterSequence&)>& visit);

} // namespace ui
