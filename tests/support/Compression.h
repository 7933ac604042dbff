#pragma once

#include <string>

namespace fwtest {

// The text compressed by zlib at its best level, in the format the window bits name
// (16 + 15, the default: gzip; 15: zlib's deflate; -15: raw deflate).
std::string compressed(const std::string& text, int windowBits = 16 + 15);

} // namespace fwtest
