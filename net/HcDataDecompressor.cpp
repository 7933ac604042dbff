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

#include "net/HcDataDecompressor.h"

#include "net/CodecFileConversion.h"
#include "platform/foundation/Log.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int kWindowBitsAutoDetect = 47;
// Growth for tiny pieces, whose half length would be zero or close to it.
constexpr std::size_t kMinimumGrowth = 256;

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
    if (length == 0) {
        return std::nullopt;
    }
    auto failWith = [&](int status) -> std::optional<fnd::Data> {
        if (error) {
            *error = inflateErrorWithCode(status);
        }
        return std::nullopt;
    };
    if (!m_streamReady) {
        return failWith(Z_STREAM_ERROR);
    }
    z_stream& z = *m_zStream;
    const std::size_t growth = std::max(length / 2, kMinimumGrowth);
    fnd::Data out(length + length / 2);
    const std::uint8_t* nextInput = bytes;
    std::size_t inputLeft = length; // not yet handed to zlib, whose counts are 32-bit
    std::size_t produced = 0;
    z.avail_in = 0;

    while (!m_streamEnded) {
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
        int status = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (status == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0 && inputLeft == 0) {
            break; // every byte is used and nothing is waiting: the piece is done
        }
        if (status != Z_OK) {
            return failWith(status);
        }
        if (z.avail_in == 0 && inputLeft == 0 && z.avail_out > 0) {
            break;
        }
    }
    z.next_in = Z_NULL;
    z.avail_in = 0;
    out.resize(produced);
    return out;
}

std::optional<fnd::Data> HcDataDecompressor::uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error) {
    auto instance = decompressor();
    std::optional<fnd::Error> pieceError;
    auto result = instance->uncompressBytes(data.data(), data.size(), &pieceError);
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

bool HcDataDecompressor::uncompressDataFromFile(const std::string& sourcePath, const std::string& destinationPath,
                                                std::optional<fnd::Error>* error) {
    auto instance = decompressor();
    codecfile::Conversion conversion {
        "Decompression",
        [&] { return instance->streamReady(); },
        [&](const std::uint8_t* bytes, std::size_t length, bool, codecfile::ErrorSlot* pieceError) {
            return instance->uncompressBytes(bytes, length, pieceError);
        },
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

fnd::Error HcDataDecompressor::inflateErrorWithCode(int code) {
    return fnd::Error::make(codecfile::kErrorDomain, codecfile::kCompressionErrorCode,
                            fnd::stringFormat("Decompression of data failed with code %i", code));
}
