#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
//
// A stream inflates to at most maxOutputBytes (64 MiB unless set) and fails beyond it,
// since a small gzip body can stand for a thousand times its size; a stream written to a
// file has no such bound (the disk is its bound) and never holds its output whole.
class HcDataDecompressor {
public:
    static constexpr std::uint64_t kDefaultMaxOutputBytes = 64ULL * 1024 * 1024;
    // Receives inflated bytes piece by piece; false stops the stream.
    using Sink = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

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
    // The same, handing the output to `sink` a bounded piece at a time; false when
    // inflation fails (with the error) or the sink refused a piece (without).
    bool uncompressBytes(const std::uint8_t* bytes, std::size_t length, const Sink& sink,
                         std::optional<fnd::Error>* error = nullptr);

    // The bound on what the stream inflates to in all; 0 for none.
    void setMaxOutputBytes(std::uint64_t bytes) { m_maxOutputBytes = bytes; }
    std::uint64_t maxOutputBytes() const { return m_maxOutputBytes; }

    // Inflates a whole gzip member, to at most maxOutputBytes (0: no bound). Input that
    // ends before the member does is an error.
    static std::optional<fnd::Data> uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error = nullptr,
                                                   std::uint64_t maxOutputBytes = kDefaultMaxOutputBytes);
    // True when the destination file holds the inflated source file. The destination is
    // created (emptied) first and, after a later failure, left as far as it was written.
    static bool uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                       std::optional<fnd::Error>* error = nullptr);

    // "Decompression of data failed with code <status>" for a zlib status.
    static fnd::Error inflateErrorWithCode(int code);
    // "Decompression of data failed: it inflates to more than <limit> bytes".
    static fnd::Error inflateLimitError(std::uint64_t maxOutputBytes);

    bool streamReady() const { return m_streamReady; }
    // True once the end of the gzip member has been read: until then a stream that stops
    // delivering pieces was cut short.
    bool streamEnded() const { return m_streamEnded; }

private:
    // Inflates into one buffer, starting with room for expectedSize bytes.
    std::optional<fnd::Data> inflateToData(const std::uint8_t* bytes, std::size_t length, std::size_t expectedSize,
                                           std::optional<fnd::Error>* error);
    // The inflated size a whole body states in its gzip trailer, as far as it is believable;
    // otherwise a guess from the compressed size.
    static std::size_t expectedInflatedSize(const fnd::Data& data, std::uint64_t maxOutputBytes);

    // The inflate loop of both piece methods: `room` answers where the next output goes
    // (and how much fits), `commit` takes the bytes just written there.
    bool inflatePiece(const std::uint8_t* bytes, std::size_t length,
                      const std::function<std::uint8_t*(std::size_t* available)>& room,
                      const std::function<bool(std::size_t produced)>& commit, std::optional<fnd::Error>* error);

    std::unique_ptr<z_stream_s> m_zStream;
    bool m_streamReady { false };
    bool m_streamEnded { false };
    std::uint64_t m_maxOutputBytes { kDefaultMaxOutputBytes };
    std::uint64_t m_totalOutputBytes { 0 }; // inflated by this stream so far
};
