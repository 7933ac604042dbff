#include "screens/home/TextCut.h"

namespace kqtext {

namespace {

// The length in bytes of the character that starts at `at`: a lead byte with all its
// continuation bytes, else 1.
size_t characterLength(std::string_view text, size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xe ? 3 : lead >> 3 == 0x1e ? 4 : 1;
    if (length > text.size() - at) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
            return 1;
        }
    }
    return length;
}

} // namespace

std::string firstCharacters(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
        at += characterLength(text, at);
    }
    return std::string(text.substr(0, at));
}

} // namespace kqtext
