// Gzip bodies from a server. The first byte says how the body is cut into pieces (0: in
// one). Whole or in pieces, inflation gives the same bytes and never more than its bound;
// what the compressor makes of the body inflates back to it.

#include "fuzz/FuzzCheck.h"
#include "net/HcDataCompressor.h"
#include "net/HcDataDecompressor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {
constexpr uint64_t kBound = 256 * 1024;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t pieceSize = data[0] == 0 ? size : data[0];
    fnd::Data body(data + 1, data + size);

    auto whole = HcDataDecompressor::uncompressData(body, nullptr, kBound);
    FUZZ_CHECK(!whole || whole->size() <= kBound);

    auto decompressor = HcDataDecompressor::decompressor();
    decompressor->setMaxOutputBytes(kBound);
    fnd::Data joined;
    bool failed = false;
    for (size_t at = 0; at < body.size() && !failed; at += pieceSize) {
        std::optional<fnd::Error> error;
        auto piece = decompressor->uncompressBytes(body.data() + at, std::min(pieceSize, body.size() - at), &error);
        failed = error.has_value();
        if (piece) {
            joined.insert(joined.end(), piece->begin(), piece->end());
        }
    }
    FUZZ_CHECK(joined.size() <= kBound);
    if (whole && !failed && decompressor->streamEnded()) {
        FUZZ_CHECK(joined == *whole);
    }

    if (body.empty()) {
        return 0; // compressing nothing answers nothing
    }
    auto packed = HcDataCompressor::compressData(body);
    FUZZ_CHECK(packed.has_value());
    auto unpacked = HcDataDecompressor::uncompressData(*packed, nullptr, 0);
    FUZZ_CHECK(unpacked && *unpacked == body);
    return 0;
}
