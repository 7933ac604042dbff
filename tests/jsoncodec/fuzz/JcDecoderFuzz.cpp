// Fuzz target: the first byte picks the parse options (its low four bits), the rest is the
// text. Parsing must never crash, hang or leak; a failure's message stays short, whatever
// the input quotes of it; whatever parses must write back to text that parses again to an
// equal tree, compact, pretty and with every escape. A document is whole only with its
// top-level value closed: a prefix of the text never parses to another value, and no
// proper prefix of the compact text parses at all, each failing as the end of the buffer.

#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Cuts worth trying are those right after a closing bracket, where a nested container has
// just ended, and others spread over the text, inside its tokens; a bounded number of each
// keeps every input fast.
constexpr size_t kMaximumCuts = 32;

template <typename Check>
void forEachCut(const char* text, size_t size, Check check) {
    size_t closes = 0;
    const size_t step = std::max<size_t>(1, size / kMaximumCuts);
    for (size_t length = 1; length < size; ++length) {
        const bool afterClose = (text[length - 1] == '}' || text[length - 1] == ']') && closes < kMaximumCuts;
        closes += afterClose;
        if (afterClose || length % step == 0) {
            check(length);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    JcParseOptionFlags options = data[0] & JcParseOptionValidFlags;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    JSONDecoder decoder(options);
    fnd::Error error;
    fnd::Ref<fnd::Object> tree = (data[0] & 0x10) ? decoder.mutableObjectWithUTF8String(text, length, &error)
                                                  : decoder.objectWithUTF8String(text, length, &error);
    if (!tree) {
        if (error.domain != kJcErrorDomain || error.localizedDescription.empty() ||
            error.localizedDescription.size() > 512) {
            std::abort();
        }
        return 0;
    }
    forEachCut(text, length, [&](size_t cut) {
        auto prefix = decoder.objectWithUTF8String(text, cut);
        if (prefix && !prefix->isEqual(*tree)) {
            std::abort();
        }
    });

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
        if (writeOption == 0) {
            // The compact text ends with the top-level closing bracket.
            JSONDecoder strict;
            const bool strictlyValid = strict.objectWithUTF8String(written->data(), written->size()) != nullptr;
            forEachCut(written->data(), written->size(), [&](size_t cut) {
                fnd::Error cutError;
                if (strict.objectWithUTF8String(written->data(), cut, &cutError) ||
                    (strictlyValid && cutError.localizedDescription != "Reached the end of the buffer.")) {
                    std::abort();
                }
            });
        }
    }
    return 0;
}
