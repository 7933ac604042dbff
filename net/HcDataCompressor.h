#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct z_stream_s;

// Deflates data into one gzip member: in memory in one call, in memory piece by piece (one
// instance per member), or from one file into another. Failures are errors in
// "HcHTTPRequestErrorDomain" with code 11.
//
// An error pointer may be null; it is written only when a call fails. An empty input
// answers nothing and reports no error.
class HcDataCompressor {
public:
    // A compressor with its stream set up; a failing set-up leaves it not ready, and the
    // first piece then reports the error.
    static std::shared_ptr<HcDataCompressor> compressor();

    HcDataCompressor();
    ~HcDataCompressor();
    HcDataCompressor(const HcDataCompressor&) = delete;
    HcDataCompressor& operator=(const HcDataCompressor&) = delete;

    // Nothing when the stream is ready afterwards (or already was).
    std::optional<fnd::Error> setupStream();
    // Nothing unless ending the stream fails; does nothing when the stream is not ready.
    std::optional<fnd::Error> closeStream();

    // Deflates the next piece and answers the bytes produced by this call (possibly none
    // while not finishing). shouldFinish ends the gzip member.
    std::optional<fnd::Data> compressBytes(const std::uint8_t* bytes, std::size_t length,
                                           std::optional<fnd::Error>* error, bool shouldFinish);

    static std::optional<fnd::Data> compressData(const fnd::Data& data, std::optional<fnd::Error>* error = nullptr);
    // True when the destination file holds the gzip form of the source file. The
    // destination is created (emptied) first and, after a later failure, left as far as it
    // was written.
    static bool compressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                     std::optional<fnd::Error>* error = nullptr);

    // "Compression of data failed with code <status>" for a zlib status.
    static fnd::Error deflateErrorWithCode(int code);

    bool streamReady() const { return m_streamReady; }

private:
    std::optional<fnd::Data> deflatePiece(const std::uint8_t* bytes, std::size_t length,
                                          std::optional<fnd::Error>* error, bool shouldFinish);

    std::unique_ptr<z_stream_s> m_zStream;
    bool m_streamReady { false };
    bool m_memberFinished { false }; // the gzip trailer has been produced
};
