// JSON texts from the server: the bridge agrees with nlohmann's parser, and what parses is
// written out and parses again to the same value, in both styles.

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = fnd::parseJson(text);
    // The bridge reads common texts itself: it must agree with nlohmann's parser, but for
    // the nesting it refuses on purpose and for a NUL byte, which nlohmann takes for the end
    // of the input and the bridge refuses so that nothing after one is silently dropped.
    fnd::Json full = fnd::Json::parse(text.begin(), text.end(), nullptr, false);
    if (value) {
        FUZZ_CHECK(!full.is_discarded() && full.dump() == value->dump());
    } else {
        bool refusedOnPurpose = value.error()->code == static_cast<int64_t>(fnd::JsonErrorCode::TooDeep) ||
                                text.find('\0') != std::string_view::npos;
        FUZZ_CHECK(full.is_discarded() || refusedOnPurpose);
    }
    if (!value) {
        return 0;
    }
    for (auto style : { fnd::JsonStyle::Compact, fnd::JsonStyle::Pretty }) {
        auto again = fnd::parseJson(fnd::jsonString(*value, style));
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(*again == *value);
    }
    return 0;
}
