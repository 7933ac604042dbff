// Fuzz target: reads outside bytes as an upload reply (AtResponse) and as a stored log entry
// (AtUALogEntry). Any failure must be one of the protocol's own exceptions; whatever is read
// must write back to bytes that read again to the same bytes.

#include "analytics/wire/AtSchema.h"

#include <cstdlib>

namespace {

template <typename T>
fnd::Data writeOut(const T& object) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    object.write(protocol);
    return buffer->getBuffer();
}

template <typename T>
void readAndRoundTrip(const std::uint8_t* data, std::size_t size) {
    T object;
    try {
        auto buffer = std::make_shared<AtMemoryBuffer>(fnd::Data(data, data + size));
        AtBinaryProtocol protocol(buffer);
        object.read(protocol);
    } catch (const AtException&) {
        return;
    }
    (void)object.description();
    fnd::Data once;
    try {
        once = writeOut(object);
    } catch (const AtProtocolException&) {
        return; // a number of the map of numbers beyond 32 bits is refused, as it should be
    }
    T again;
    auto buffer = std::make_shared<AtMemoryBuffer>(once);
    AtBinaryProtocol protocol(buffer);
    again.read(protocol);
    if (writeOut(again) != once) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAndRoundTrip<AtResponse>(data, size);
    readAndRoundTrip<AtUALogEntry>(data, size);
    return 0;
}
