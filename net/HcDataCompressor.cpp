// Design notes
//
// HcDataCompressor deflates data into one gzip member with zlib; this file and
// HcDataDecompressor.cpp are the only ones that include zlib.h.
//
// States: not ready -> ready (setupStream) -> not ready (closeStream or destruction). While
// ready, m_memberFinished turns true once a piece with shouldFinish has produced the gzip
// trailer; the member is complete and later pieces are errors of zlib.
//
// 1. Settings: default level, deflate method, window bits 31 (a 15-bit window with the gzip
//    wrapper), memory level 8, default strategy.
// 2. A piece converts everything it was given: without finishing the loop stops once the
//    input is used up and output room is left (zlib keeps what it has not yet emitted);
//    finishing it runs until zlib reports the end of the member.
// 3. The file variant always ends the member, also for a source that is empty or a whole
//    number of chunks long, where the last read finds nothing left to finish with.

#include "net/HcDataCompressor.h"

#include "net/CodecFileConversion.h"
#include "platform/foundation/Log.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int kWindowBitsGzip = 31;
constexpr int kMemoryLevel = 8;

} // namespace

std::shared_ptr<HcDataCompressor> HcDataCompressor::compressor() {
    auto instance = std::make_shared<HcDataCompressor>();
    instance->setupStream();
    return instance;
}

HcDataCompressor::HcDataCompressor() : m_zStream(std::make_unique<z_stream>()) {}

HcDataCompressor::~HcDataCompressor() {
    if (m_streamReady) {
        closeStream();
    }
}

std::optional<fnd::Error> HcDataCompressor::setupStream() {
    if (m_streamReady) {
        return std::nullopt;
    }
    *m_zStream = z_stream {}; // no input yet, and zlib's default allocator
    int status = deflateInit2(m_zStream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBitsGzip, kMemoryLevel,
                              Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        return deflateErrorWithCode(status);
    }
    m_streamReady = true;
    m_memberFinished = false;
    return std::nullopt;
}

std::optional<fnd::Error> HcDataCompressor::closeStream() {
    if (!m_streamReady) {
        return std::nullopt;
    }
    m_streamReady = false;
    // Z_DATA_ERROR here means the member was never finished: what zlib still held is lost.
    int status = deflateEnd(m_zStream.get());
    if (status != Z_OK) {
        return deflateErrorWithCode(status);
    }
    return std::nullopt;
}

std::optional<fnd::Data> HcDataCompressor::compressBytes(const std::uint8_t* bytes, std::size_t length,
                                                         std::optional<fnd::Error>* error, bool shouldFinish) {
    if (length == 0) {
        return std::nullopt;
    }
    return deflatePiece(bytes, length, error, shouldFinish);
}

std::optional<fnd::Data> HcDataCompressor::deflatePiece(const std::uint8_t* bytes, std::size_t length,
                                                        std::optional<fnd::Error>* error, bool shouldFinish) {
    auto failWith = [&](int status) -> std::optional<fnd::Data> {
        if (error) {
            *error = deflateErrorWithCode(status);
        }
        return std::nullopt;
    };
    if (!m_streamReady) {
        return failWith(Z_STREAM_ERROR);
    }
    z_stream& z = *m_zStream;
    const std::size_t growth = std::max(length / 2, codecfile::kMinimumGrowth);
    fnd::Data out(length / 2);
    const std::uint8_t* nextInput = bytes;
    std::size_t inputLeft = length; // not yet handed to zlib, whose counts are 32-bit
    std::size_t produced = 0;
    z.avail_in = 0;

    while (true) {
        if (z.avail_in == 0 && inputLeft > 0) {
            z.next_in = const_cast<Bytef*>(nextInput);
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
            nextInput += z.avail_in;
            inputLeft -= z.avail_in;
        }
        if (produced >= out.size()) {
            out.resize(out.size() + growth);
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt room = z.avail_out;
        // Finishing is asked for only once zlib holds the whole input.
        const int flush = shouldFinish && inputLeft == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = deflate(&z, flush);
        produced += room - z.avail_out;
        if (status == Z_STREAM_END) {
            m_memberFinished = true;
            break;
        }
        const bool inputUsed = z.avail_in == 0 && inputLeft == 0;
        if (status == Z_BUF_ERROR && inputUsed && flush == Z_NO_FLUSH) {
            break; // nothing left to do for this piece
        }
        if (status != Z_OK) {
            return failWith(status);
        }
        if (inputUsed && z.avail_out > 0 && flush == Z_NO_FLUSH) {
            break;
        }
    }
    z.next_in = Z_NULL;
    z.avail_in = 0;
    out.resize(produced);
    return out;
}

std::optional<fnd::Data> HcDataCompressor::compressData(const fnd::Data& data, std::optional<fnd::Error>* error) {
    auto instance = compressor();
    std::optional<fnd::Error> pieceError;
    auto result = instance->compressBytes(data.data(), data.size(), &pieceError, true);
    if (pieceError) {
        if (error) {
            *error = std::move(pieceError);
        }
        return std::nullopt;
    }
    return result;
}

bool HcDataCompressor::compressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                            std::optional<fnd::Error>* error) {
    auto instance = compressor();
    codecfile::Conversion conversion {
        "Compression",
        [&] { return instance->streamReady(); },
        [&](const std::uint8_t* bytes, std::size_t length, bool lastChunk, const codecfile::Writer& write,
            codecfile::ErrorSlot* pieceError) {
            auto piece = instance->compressBytes(bytes, length, pieceError, lastChunk);
            return piece && write(piece->data(), piece->size());
        },
        [&](codecfile::ErrorSlot* finishError) {
            if (instance->m_memberFinished) {
                return fnd::Data {};
            }
            return instance->deflatePiece(nullptr, 0, finishError, true).value_or(fnd::Data {});
        },
        [&] { return instance->closeStream(); },
    };
    return codecfile::convertFile(conversion, sourcePath, destinationPath, error);
}

fnd::Error HcDataCompressor::deflateErrorWithCode(int code) {
    return fnd::Error::make(codecfile::kErrorDomain, codecfile::kCompressionErrorCode,
                            fnd::stringFormat("Compression of data failed with code %i", code));
}
