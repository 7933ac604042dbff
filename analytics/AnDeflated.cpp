/*
 * Compresses a whole block with one zlib call into a buffer sized for the worst case, then trims
 * it; deflatedData takes the same path without a prefix.
 */
#include "analytics/AnDeflated.h"

#include <zlib.h>

std::optional<fnd::Data> AnDeflated::deflatedDataPrefixedWith(const fnd::Data* prefix, int32_t level,
                                                              const fnd::Data& source) {
    const size_t prefixLength = prefix ? prefix->size() : 0;
    // compressBound() holds for every input; the room is never smaller than it.
    uLongf room = compressBound(static_cast<uLong>(source.size()));
    fnd::Data out(prefixLength + room);
    if (prefix) {
        std::copy(prefix->begin(), prefix->end(), out.begin());
    }
    // On entry room is the space behind the prefix, on return the bytes written; the resize below
    // relies on the second meaning.
    const int status =
        compress2(out.data() + prefixLength, &room, source.data(), static_cast<uLong>(source.size()), level);
    if (status != Z_OK) {
        return std::nullopt;
    }
    out.resize(prefixLength + room);
    return out;
}

std::optional<fnd::Data> AnDeflated::deflatedData(const fnd::Data& source) {
    return deflatedDataPrefixedWith(nullptr, Z_DEFAULT_COMPRESSION, source);
}
