// Fuzz target: the first byte picks the parse options (its low four bits), the rest is the
// text. Parsing must never crash, hang or leak; whatever parses must write back to text that
// parses again to an equal tree, compact, pretty and with every escape.

#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    JcParseOptionFlags options = data[0] & JcParseOptionValidFlags;
    const char* text = reinterpret_cast<const char*>(data + 1);
    JSONDecoder decoder(options);
    fnd::Error error;
    fnd::Ref<fnd::Object> tree = (data[0] & 0x10) ? decoder.mutableObjectWithUTF8String(text, size - 1, &error)
                                                  : decoder.objectWithUTF8String(text, size - 1, &error);
    if (!tree) {
        if (error.domain != kJcErrorDomain || error.localizedDescription.empty()) {
            std::abort();
        }
        return 0;
    }
    const JcSerializeOptionFlags writeOptions[] = { 0, JcSerializePretty,
                                                    JcSerializeEscapeNonASCII | JcSerializeEscapeSlash };
    for (JcSerializeOptionFlags writeOption : writeOptions) {
        auto written =
            JcSerializer::serializeObject(tree.get(), writeOption, JcEncodeToString, nullptr, nullptr, nullptr, &error);
        if (!written) {
            std::abort();
        }
        auto again = decoder.objectWithUTF8String(written->data(), written->size());
        if (!again || !again->isEqual(*tree)) {
            std::abort();
        }
    }
    return 0;
}
