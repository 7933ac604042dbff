#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct z_stream_s;

// Inflates gzip (or zlib-wrapped) data: in memory in one call, in memory piece by piece
// (one instance per stream, consecutive calls continue the same stream), or from one file
// into another. Failures are errors in "HcHTTPRequestErrorDomain" with code 11.
//
// An error pointer may be null; it is written only when a call fails. An empty input
// answers nothing and reports no error.
class HcDataDecompressor {
public:
    // A decompressor with its stream set up; a failing set-up leaves it not ready, and the
    // first piece then reports the error.
    static std::shared_ptr<HcDataDecompressor> decompressor();

    HcDataDecompressor();
    ~HcDataDecompressor();
    HcDataDecompressor(const HcDataDecompressor&) = delete;
    HcDataDecompressor& operator=(const HcDataDecompressor&) = delete;

    // Nothing when the stream is ready afterwards (or already was).
    std::optional<fnd::Error> setupStream();
    // Nothing unless ending the stream fails; does nothing when the stream is not ready.
    std::optional<fnd::Error> closeStream();

    // Inflates the next piece of the stream and answers the bytes it produced (possibly
    // none). Once the end of the gzip member is reached, further pieces produce nothing:
    // bytes after the member are ignored.
    std::optional<fnd::Data> uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                             std::optional<fnd::Error>* error = nullptr);

    // Inflates a whole gzip member. Input that ends before the member does is an error.
    static std::optional<fnd::Data> uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error = nullptr);
    // True when the destination file holds the inflated source file. The destination is
    // created (emptied) first and, after a later failure, left as far as it was written.
    static bool uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                       std::optional<fnd::Error>* error = nullptr);

    // "Decompression of data failed with code <status>" for a zlib status.
    static fnd::Error inflateErrorWithCode(int code);

    bool streamReady() const { return m_streamReady; }
    // True once the end of the gzip member has been read: until then a stream that stops
    // delivering pieces was cut short.
    bool streamEnded() const { return m_streamEnded; }

private:
    std::unique_ptr<z_stream_s> m_zStream;
    bool m_streamReady { false };
    bool m_streamEnded { false };
};
