// URL texts from replies, redirects and pages: a base, a line break, a reference. A
// resolved URL written out reads back as the same place, and escaping undoes itself.

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlEscape.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string_view baseText = input.substr(0, newline);
    std::string_view referenceText = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    auto base = fnd::Url::parse(baseText);
    if (base) {
        auto again = fnd::Url::parse(base->absoluteString());
        FUZZ_CHECK(again && again->absoluteString() == base->absoluteString());
    }
    auto resolved = base ? fnd::Url::parse(referenceText, *base) : std::nullopt;
    if (resolved && !base->scheme().empty()) {
        auto reread = fnd::Url::parse(resolved->absoluteString());
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(reread->scheme() == resolved->scheme());
        FUZZ_CHECK(reread->host() == resolved->host());
        FUZZ_CHECK(reread->absoluteString() == resolved->absoluteString());
    }

    fnd::escapeUrlString(input);
    fnd::percentUnescape(input);
    FUZZ_CHECK(fnd::percentUnescapeBytes(fnd::percentEscape(input, "")) == std::string(input));
    return 0;
}
