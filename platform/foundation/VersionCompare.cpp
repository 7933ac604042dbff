#include "platform/foundation/VersionCompare.h"

#include <cctype>
#include <cstdint>

namespace fnd {

namespace {

std::string_view withoutPrefix(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    if (!text.empty() && (text.front() == 'V' || text.front() == 'v')) {
        text.remove_prefix(1);
    }
    return text;
}

// The next component's value; moves `text` past it and its separator.
uint64_t nextComponent(std::string_view& text) {
    size_t end = text.find('.');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    uint64_t value = 0;
    for (char c : piece) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        // A component too long for 64 bits holds at the largest value, which still
        // orders it after every shorter one.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

} // namespace

int compareVersions(std::string_view a, std::string_view b) {
    a = withoutPrefix(a);
    b = withoutPrefix(b);
    while (!a.empty() || !b.empty()) {
        uint64_t left = nextComponent(a);
        uint64_t right = nextComponent(b);
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

} // namespace fnd
