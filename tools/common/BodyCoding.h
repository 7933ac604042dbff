#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reading a request body in the Content-Encoding it was sent in, within a cap:
//
//     tools::DecodedBody body = tools::decodeBody(tools::sentContentEncoding(request), request.body, cap);
//     if (body.status != 200) { ... answer body.status ... }
namespace tools {

// A body as a handler must read it: inflated as `coding` (a request's sent
// Content-Encoding: gzip, of one member or several, or deflate, with zlib's wrapper or
// without, or identity or empty for none) says, to at most `maxBytes`. `status` is 200
// with the bytes, 413 when they would pass `maxBytes`, 415 for a coding this does not
// know, 400 when the body is not of its coding.
struct DecodedBody {
    int status { 200 };
    std::string bytes;
};
DecodedBody decodeBody(std::string_view coding, std::string_view body, size_t maxBytes);

} // namespace tools
