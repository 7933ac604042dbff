#include "tools/common/Text.h"

namespace tools {

namespace {

std::string escapeMarkup(std::string_view text, const char* apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += apostrophe;
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::string escapeHtml(std::string_view text) {
    return escapeMarkup(text, "&#39;");
}

std::string escapeXml(std::string_view text) {
    return escapeMarkup(text, "&apos;");
}

std::string printable(std::string_view text) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace tools
