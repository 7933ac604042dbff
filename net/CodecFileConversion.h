#pragma once

#include "net/HcHTTPRequestErrors.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The file-to-file loop shared by the gzip compressor and decompressor: the file handling
// and its error messages are the same, only the conversion of each chunk differs.
namespace codecfile {

inline constexpr const char* kErrorDomain = HcHTTPRequestErrorDomain;
inline constexpr int64_t kCompressionErrorCode = hcerror::kCompression;
// Files are read and converted this many bytes at a time, so they never sit in memory whole.
inline constexpr std::size_t kChunkSize = 262144;
// What an output buffer grows by at least: half a tiny piece would be zero or close to it.
inline constexpr std::size_t kMinimumGrowth = 256;

using ErrorSlot = std::optional<fnd::Error>;
// Appends converted bytes to the destination; false when writing failed.
using Writer = std::function<bool(const std::uint8_t*, std::size_t)>;

struct Conversion {
    const char* verb; // "Compression" or "Decompression", the first word of every message
    std::function<bool()> ready;
    // Converts one chunk, handing what it produces to the writer (as often as it likes);
    // false when it failed (the error set) or the writer did. lastChunk is true when the
    // chunk is shorter than kChunkSize.
    std::function<bool(const std::uint8_t*, std::size_t, bool lastChunk, const Writer&, ErrorSlot*)> convert;
    // Runs once the source is used up: answers the closing bytes, or sets the error.
    std::function<fnd::Data(ErrorSlot*)> finish;
    std::function<ErrorSlot()> close;
};

bool convertFile(const Conversion& conversion, const std::string& sourcePath, const std::string& destinationPath,
                 ErrorSlot* error);

} // namespace codecfile
