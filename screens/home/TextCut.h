#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kqtext {

// The first `count` characters of a UTF-8 text, or the whole text when it has fewer. The
// cut falls between characters, never inside one; a byte that starts no well-formed
// character counts as one character.
std::string firstCharacters(std::string_view text, size_t count);

} // namespace kqtext
