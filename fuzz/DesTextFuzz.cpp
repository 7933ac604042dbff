// The server envelope: Base64 text opened with DES under the session key, then its percent
// escapes read as UTF-8. Any text may arrive; a text that is sealed opens to itself (a
// text is UTF-8: other bytes do not open as text).

#include "core/KQEnDecryption.h"
#include "core/KQHttpRequest.h"
#include "fuzz/FuzzCheck.h"
#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
constexpr const char* kKey = "Rk4dPq7WmZs=";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    KQEnDecryption::decryptUseDES(text, kKey);
    KQHttpRequest::openEnvelope(text, kKey);

    if (!fnd::isValidUtf8(text)) {
        return 0;
    }
    auto sealed = KQHttpRequest::sealEnvelope(text, kKey);
    FUZZ_CHECK(sealed.has_value());
    FUZZ_CHECK(KQHttpRequest::openEnvelope(*sealed, kKey) == text);
    auto cipher = KQEnDecryption::encryptUseDES(text, kKey);
    FUZZ_CHECK(cipher && KQEnDecryption::decryptUseDES(*cipher, kKey) == text);
    return 0;
}
