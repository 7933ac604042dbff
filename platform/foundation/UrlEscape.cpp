#include "platform/foundation/UrlEscape.h"

#include "platform/foundation/Data.h"

#include <algorithm>

namespace fnd {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string percentEscape(std::string_view text, std::string_view keep) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlnum(byte) || (byte != 0 && keep.find(c) != std::string_view::npos)) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0x0F];
        }
    }
    return escaped;
}

std::string escapeUrlString(std::string_view text) {
    return percentEscape(text, "-_.!~*'();/?:@&=+$,#[]");
}

std::string escapeFormComponent(std::string_view text) {
    return percentEscape(text, "-_.");
}

std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body += '&';
        }
        body += escapeFormComponent(name);
        body += '=';
        body += escapeFormComponent(value);
    }
    return body;
}

std::optional<std::string> percentUnescapeBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // The run up to the next escape in one piece.
            size_t next = std::min(text.find('%', i), text.size());
            bytes.append(text.data() + i, next - i);
            i = next - 1;
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = fnd::hexDigitValue(text[i + 1]);
        int low = fnd::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    auto bytes = percentUnescapeBytes(text);
    if (!bytes || !isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace fnd
