// The binary protocol's roots as they come from outside: the collector's answer, a stored
// identity tracking or imprint, a log entry. Any failure to read is one of the protocol's
// own exceptions; whatever is read writes back to bytes that read and write again to the
// same bytes.

#include "analytics/wire/AtEntryCaps.h"
#include "analytics/wire/AtSchema.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

template <typename T>
fnd::Data writeOut(const T& object) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    object.write(protocol);
    return buffer->getBuffer();
}

// Reads the bytes as the root, with the element limit its reader sets (0: none).
template <typename T>
std::optional<T> readIn(const fnd::Data& bytes, std::int64_t elementLimit) {
    T object;
    try {
        AtBinaryProtocol protocol(std::make_shared<AtMemoryBuffer>(bytes));
        protocol.setElementLimit(elementLimit);
        object.read(protocol);
    } catch (const AtException&) {
        return std::nullopt;
    }
    return object;
}

template <typename T>
void roundTrip(const fnd::Data& bytes, std::int64_t elementLimit = 0) {
    const auto object = readIn<T>(bytes, elementLimit);
    if (!object) {
        return;
    }
    (void)object->description();
    fnd::Data once;
    try {
        once = writeOut(*object);
    } catch (const AtProtocolException&) {
        return; // a number of the map of numbers beyond 32 bits is refused, as it should be
    }
    const auto again = readIn<T>(once, elementLimit);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(writeOut(*again) == once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fnd::Data bytes(data, data + size);
    roundTrip<AtResponse>(bytes, 4096); // as the upload reads an answer
    roundTrip<AtIdTracking>(bytes);
    roundTrip<AtImprint>(bytes);
    roundTrip<AtUALogEntry>(bytes, static_cast<std::int64_t>(AtEntryCaps {}.elements)); // as the collector
    return 0;
}
