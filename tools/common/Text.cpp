/*
 * Turns bytes into text that fits HTML, XML, a log line or Base64, and compares two byte strings.
 * The functions share no state; both markup escapers run through one helper and differ only in the
 * entity for an apostrophe.
 */
#include "tools/common/Text.h"

#include <cstdint>

namespace tools {

namespace {

// Reads the input once and never rescans its output, so the ampersand of an entity it adds is not
// escaped again.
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
    // Numeric, since HTML 4 does not define the named entity that XML has.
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
        // The backslash is escaped too, so a typed \x0a comes out as \x5cx0a and cannot pass for a
        // real newline, which gives \x0a.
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

std::string base64(std::string_view bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group stay zero: "Ma" makes 0x4D6100, whose sextets 19, 22 and
        // 4 give "TWE", then "=".
        uint32_t chunk = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) {
            chunk |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (i + 2 < bytes.size()) {
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differences gather without an early exit; only unequal lengths return sooner.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace tools
