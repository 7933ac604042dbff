#include "tools/common/BodyCoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace tools {

namespace {

// The coding's name as a token compared without regard to case, blanks around it dropped.
std::string codingName(std::string_view coding) {
    size_t start = coding.find_first_not_of(" \t");
    size_t end = coding.find_last_not_of(" \t");
    std::string name(start == std::string_view::npos ? std::string_view() : coding.substr(start, end - start + 1));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// Whether the body opens with zlib's two-byte wrapper (a deflate method, a window it may
// name, a check that divides by 31). A raw deflate stream never does: its first block
// starts in the lowest bits, and an encoder pads a stored block's first byte with zeros.
bool zlibWrapped(std::string_view body) {
    if (body.size() < 2) {
        return false;
    }
    auto method = static_cast<unsigned char>(body[0]);
    auto flags = static_cast<unsigned char>(body[1]);
    return (method & 0x0f) == Z_DEFLATED && (method >> 4) <= 7 && ((method << 8) | flags) % 31 == 0;
}

} // namespace

DecodedBody decodeBody(std::string_view coding, std::string_view body, size_t maxBytes) {
    std::string name = codingName(coding);
    if (name.empty() || name == "identity") {
        if (body.size() > maxBytes) {
            return { 413, {} };
        }
        return { 200, std::string(body) };
    }
    // Only one coding: a body coded twice over is no client's of ours.
    bool gzip = name == "gzip" || name == "x-gzip";
    if (!gzip && name != "deflate") {
        return { 415, {} };
    }
    // 16 + 15: gzip's wrapper; 15: zlib's (what "deflate" names); -15: none, as some
    // clients send "deflate".
    int windowBits = gzip ? 16 + MAX_WBITS : zlibWrapped(body) ? MAX_WBITS : -MAX_WBITS;
    z_stream stream {};
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        return { 500, {} };
    }
    DecodedBody decoded;
    size_t fed = 0; // of the body, to zlib (which takes at most 4 GiB at a time)
    char out[64 * 1024];
    int result = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && fed < body.size()) {
            size_t piece = std::min<size_t>(body.size() - fed, UINT32_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        result = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof(out) - stream.avail_out;
        if (decoded.bytes.size() + produced > maxBytes) {
            inflateEnd(&stream);
            return { 413, {} }; // stopped at the cap: what a bomb holds is never made
        }
        decoded.bytes.append(out, produced);
        // A gzip body may be several members one after the other; it is their bytes in turn.
        bool more = stream.avail_in != 0 || fed < body.size();
        if (result == Z_STREAM_END && gzip && more && inflateReset(&stream) == Z_OK) {
            continue;
        }
        if (result != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    // Whole streams (not one cut short: no progress, Z_BUF_ERROR), and nothing after them.
    if (result != Z_STREAM_END || stream.avail_in != 0 || fed < body.size()) {
        return { 400, {} };
    }
    return decoded;
}

} // namespace tools
