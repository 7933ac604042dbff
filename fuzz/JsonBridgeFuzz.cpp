// JSON texts from the server: what parses is written out and parses again to the same
// value, in both styles.

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = fnd::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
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
