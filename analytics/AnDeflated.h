#pragma once

#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>

// Compresses a byte block into one zlib stream (header, deflate data, Adler-32 trailer).
class AnDeflated {
public:
    // The prefix bytes, then the stream; none when zlib fails. Level -1 is zlib's default.
    static std::optional<fnd::Data> deflatedDataPrefixedWith(const fnd::Data* prefix, int32_t level,
                                                             const fnd::Data& source);
    static std::optional<fnd::Data> deflatedData(const fnd::Data& source);
};
