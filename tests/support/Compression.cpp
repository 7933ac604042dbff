/*
 * Deflates a whole string in one zlib call, into a buffer sized for the worst case and then
 * trimmed.
 */
#include "tests/support/Compression.h"

#include <zlib.h>

namespace fwtest {

std::string compressed(const std::string& text, int windowBits) {
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made above; with that much room one Z_FINISH call can
    // complete.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace fwtest
