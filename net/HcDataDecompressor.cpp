// Design notes
//
// HcDataDecompressor inflates gzip or zlib-wrapped data with zlib; this file and
// HcDataCompressor.cpp are the only ones that include zlib.h.
//
// States: not ready -> ready (setupStream) -> not ready (closeStream or destruction). While
// ready, m_streamEnded turns true when inflate reports the end of the member and stays so;
// inflate then keeps answering the end, so later pieces produce nothing.
//
// 1. Window bits 47: a 15-bit window with automatic detection of a gzip or zlib header.
//    Raw deflate data has neither and fails.
// 2. A piece converts everything it was given: the loop runs until the input is used up and
//    no decoded byte is left waiting for output room.
// 3. The piece method cannot know whether more pieces will come, so running out of input is
//    not an error there; streamEnded() tells. The one-shot and file methods know the input
//    is complete, and report input that ends inside the member as an error (zlib status
//    Z_BUF_ERROR, -5: "no progress possible without more input") instead of answering the
//    bytes decoded so far as if they were the whole body.
// 4. Output is bounded: the stream fails as soon as it has inflated more than
//    m_maxOutputBytes, so memory never holds much more than the bound. The sink form
//    hands out kSinkPieceBytes at a time; the file method uses it without a bound.

#include "net/HcDataDecompressor.h"

#include "net/CodecFileConversion.h"
#include "platform/foundation/Log.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int kWindowBitsAutoDetect = 47;
// The piece a sink receives at most.
constexpr std::size_t kSinkPieceBytes = 256 * 1024;
constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;
constexpr std::uint64_t kDeflateBestRatio = 1032;

} // namespace

std::shared_ptr<HcDataDecompressor> HcDataDecompressor::decompressor() {
    auto instance = std::make_shared<HcDataDecompressor>();
    instance->setupStream();
    return instance;
}

HcDataDecompressor::HcDataDecompressor() : m_zStream(std::make_unique<z_stream>()) {}

HcDataDecompressor::~HcDataDecompressor() {
    if (m_streamReady) {
        closeStream();
    }
}

std::optional<fnd::Error> HcDataDecompressor::setupStream() {
    if (m_streamReady) {
        return std::nullopt;
    }
    *m_zStream = z_stream {}; // no input yet, and zlib's default allocator
    int status = inflateInit2(m_zStream.get(), kWindowBitsAutoDetect);
    if (status != Z_OK) {
        return inflateErrorWithCode(status);
    }
    m_streamReady = true;
    m_streamEnded = false;
    m_totalOutputBytes = 0;
    return std::nullopt;
}

std::optional<fnd::Error> HcDataDecompressor::closeStream() {
    if (!m_streamReady) {
        return std::nullopt;
    }
    m_streamReady = false;
    int status = inflateEnd(m_zStream.get());
    if (status != Z_OK) {
        return inflateErrorWithCode(status);
    }
    return std::nullopt;
}

std::optional<fnd::Data> HcDataDecompressor::uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                                             std::optional<fnd::Error>* error) {
    return inflateToData(bytes, length, length + length / 2, error);
}

std::optional<fnd::Data> HcDataDecompressor::inflateToData(const std::uint8_t* bytes, std::size_t length,
                                                           std::size_t expectedSize, std::optional<fnd::Error>* error) {
    if (length == 0) {
        return std::nullopt;
    }
    // Grows by half the input, or by half of what is there when that is more: a small
    // piece that inflates a thousandfold must not cost a copy of the output per step.
    const std::size_t growth = std::max(length / 2, codecfile::kMinimumGrowth);
    fnd::Data out(std::max<std::size_t>(expectedSize, 1));
    std::size_t produced = 0;
    auto room = [&](std::size_t* available) {
        if (produced >= out.size()) {
            out.resize(out.size() + std::max(growth, out.size() / 2));
        }
        *available = out.size() - produced;
        return out.data() + produced;
    };
    auto commit = [&](std::size_t count) {
        produced += count;
        return true;
    };
    if (!inflatePiece(bytes, length, room, commit, error)) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

bool HcDataDecompressor::uncompressBytes(const std::uint8_t* bytes, std::size_t length, const Sink& sink,
                                         std::optional<fnd::Error>* error) {
    if (length == 0) {
        return true;
    }
    fnd::Data piece(kSinkPieceBytes);
    std::size_t filled = 0;
    auto room = [&](std::size_t* available) {
        *available = piece.size() - filled;
        return piece.data() + filled;
    };
    auto commit = [&](std::size_t count) {
        filled += count;
        if (filled < piece.size()) {
            return true;
        }
        filled = 0;
        return sink(piece.data(), piece.size());
    };
    if (!inflatePiece(bytes, length, room, commit, error)) {
        return false;
    }
    return filled == 0 || sink(piece.data(), filled);
}

bool HcDataDecompressor::inflatePiece(const std::uint8_t* bytes, std::size_t length,
                                      const std::function<std::uint8_t*(std::size_t*)>& room,
                                      const std::function<bool(std::size_t)>& commit,
                                      std::optional<fnd::Error>* error) {
    auto fail = [&](fnd::Error failure) {
        if (error) {
            *error = std::move(failure);
        }
        return false;
    };
    if (!m_streamReady) {
        return fail(inflateErrorWithCode(Z_STREAM_ERROR));
    }
    z_stream& z = *m_zStream;
    const std::uint8_t* nextInput = bytes;
    std::size_t inputLeft = length; // not yet handed to zlib, whose counts are 32-bit
    z.avail_in = 0;
    bool ok = true;

    while (!m_streamEnded) {
        if (z.avail_in == 0 && inputLeft > 0) {
            z.next_in = const_cast<Bytef*>(nextInput);
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
            nextInput += z.avail_in;
            inputLeft -= z.avail_in;
        }
        std::size_t available = 0;
        z.next_out = room(&available);
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(available, UINT_MAX));
        const uInt roomGiven = z.avail_out;
        int status = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = roomGiven - z.avail_out;
        m_totalOutputBytes += produced;
        if (m_maxOutputBytes != 0 && m_totalOutputBytes > m_maxOutputBytes) {
            ok = fail(inflateLimitError(m_maxOutputBytes));
            break;
        }
        if (!commit(produced)) {
            ok = false;
            break;
        }
        if (status == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0 && inputLeft == 0) {
            break; // every byte is used and nothing is waiting: the piece is done
        }
        if (status != Z_OK) {
            ok = fail(inflateErrorWithCode(status));
            break;
        }
        if (z.avail_in == 0 && inputLeft == 0 && z.avail_out > 0) {
            break;
        }
    }
    z.next_in = Z_NULL;
    z.avail_in = 0;
    return ok;
}

std::optional<fnd::Data> HcDataDecompressor::uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error,
                                                            std::uint64_t maxOutputBytes) {
    auto instance = decompressor();
    instance->setMaxOutputBytes(maxOutputBytes);
    std::optional<fnd::Error> pieceError;
    auto result =
        instance->inflateToData(data.data(), data.size(), expectedInflatedSize(data, maxOutputBytes), &pieceError);
    if (!pieceError && result && !instance->streamEnded()) {
        pieceError = inflateErrorWithCode(Z_BUF_ERROR);
    }
    if (pieceError) {
        if (error) {
            *error = std::move(pieceError);
        }
        return std::nullopt;
    }
    return result;
}

std::size_t HcDataDecompressor::expectedInflatedSize(const fnd::Data& data, std::uint64_t maxOutputBytes) {
    const std::size_t guess = data.size() + data.size() / 2;
    // A whole gzip member ends with its inflated size modulo 2^32. It is the sender's claim,
    // so it is believed only as far as the data could inflate (deflate's best ratio is
    // about 1032:1) and the bound allows; beyond the claim the buffer grows as usual.
    if (data.size() < kGzipHeaderBytes + kGzipTrailerBytes || data[0] != 0x1f || data[1] != 0x8b) {
        return guess;
    }
    const std::uint8_t* trailer = data.data() + data.size() - 4;
    std::uint64_t claimed = std::uint64_t(trailer[0]) | (std::uint64_t(trailer[1]) << 8) |
                            (std::uint64_t(trailer[2]) << 16) | (std::uint64_t(trailer[3]) << 24);
    std::uint64_t limit = std::uint64_t(data.size()) * kDeflateBestRatio;
    if (maxOutputBytes != 0) {
        limit = std::min(limit, maxOutputBytes);
    }
    if (claimed == 0 || claimed > limit) {
        return guess;
    }
    return static_cast<std::size_t>(claimed);
}

bool HcDataDecompressor::uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                                std::optional<fnd::Error>* error) {
    auto instance = decompressor();
    instance->setMaxOutputBytes(0);
    codecfile::Conversion conversion {
        "Decompression",
        [&] { return instance->streamReady(); },
        [&](const std::uint8_t* bytes, std::size_t length, bool, const codecfile::Writer& write,
            codecfile::ErrorSlot* pieceError) { return instance->uncompressBytes(bytes, length, write, pieceError); },
        [&](codecfile::ErrorSlot* finishError) {
            if (!instance->streamReady()) {
                *finishError = inflateErrorWithCode(Z_STREAM_ERROR);
            } else if (!instance->streamEnded()) {
                *finishError = inflateErrorWithCode(Z_BUF_ERROR); // the file ends inside the member
            }
            return fnd::Data {};
        },
        [&] { return instance->closeStream(); },
    };
    return codecfile::convertFile(conversion, sourcePath, destinationPath, error);
}

fnd::Error HcDataDecompressor::inflateLimitError(std::uint64_t maxOutputBytes) {
    return fnd::Error::make(codecfile::kErrorDomain, codecfile::kCompressionErrorCode,
                            fnd::stringFormat("Decompression of data failed: it inflates to more than %llu bytes",
                                              static_cast<unsigned long long>(maxOutputBytes)));
}

fnd::Error HcDataDecompressor::inflateErrorWithCode(int code) {
    return fnd::Error::make(codecfile::kErrorDomain, codecfile::kCompressionErrorCode,
                            fnd::stringFormat("Decompression of data failed with code %i", code));
}
