// Fuzz target: the first byte picks the parse options (its low four bits), the rest is the
// text. Parsing must never crash, hang or leak; whatever parses must write back to text that
// parses again to an equal tree, compact, pretty and with every escape. A document is whole
// only with its top-level value closed: a prefix of the text never parses to another value,
// and no proper prefix of the compact text parses at all.

#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"

#include <cstdlib>
#include <string>

namespace {

// Cuts worth trying are those right after a closing bracket, where a nested container has
// just ended; a bounded number of them keeps each input fast.
constexpr int kMaximumCuts = 32;

template <typename Check>
void forEachCutAfterAClose(const char* text, size_t size, Check check) {
    int cuts = 0;
    for (size_t length = 1; length < size && cuts < kMaximumCuts; ++length) {
        if (text[length - 1] == '}' || text[length - 1] == ']') {
            check(length);
            ++cuts;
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
        if (error.domain != kJcErrorDomain || error.localizedDescription.empty()) {
            std::abort();
        }
        return 0;
    }
    forEachCutAfterAClose(text, length, [&](size_t cut) {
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
            forEachCutAfterAClose(written->data(), written->size(), [&](size_t cut) {
                if (strict.objectWithUTF8String(written->data(), cut)) {
                    std::abort();
                }
            });
        }
    }
    return 0;
}
