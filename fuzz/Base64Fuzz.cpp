// Base64 text from anywhere, in both alphabets: decoding never fails unsafely, and every
// encoding decodes back to its bytes (empty data has no encoding: it is no result).

#include "core/Base64Codec.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fnd::Data bytes(data, data + size);
    std::string text(reinterpret_cast<const char*>(data), size);
    Base64Codec::decodeData(bytes);
    Base64Codec::webSafeDecodeData(bytes);
    Base64Codec::decodeString(text);
    if (bytes.empty()) {
        return 0;
    }

    auto standard = Base64Codec::encodeData(bytes);
    FUZZ_CHECK(standard && Base64Codec::decodeData(*standard) == bytes);
    for (bool padded : { true, false }) {
        auto webSafe = Base64Codec::webSafeEncodeData(bytes, padded);
        FUZZ_CHECK(webSafe && Base64Codec::webSafeDecodeData(*webSafe) == bytes);
    }
    return 0;
}
