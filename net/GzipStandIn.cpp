/*
 * Inflates gzip or zlib data and deflates into gzip format, in memory or from one file to another.
 * A DataDecompressor keeps one z_stream for its whole life and uncompressBytes advances it, so the
 * pieces of a stream must go to the same object in order; the whole-buffer and file methods each
 * create a fresh one. The compressing methods keep their z_stream local to the call and end it
 * before returning. Codec failures are reported as errors sharing one domain and code.
 */
#include "net/GzipStandIn.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace netstandin {

namespace {
// Size of each read in the file methods, and of the output buffer when compressing.
constexpr size_t kChunk = 262144;
const char* const kDomain = "HcHTTPRequestErrorDomain";

// Inflate and deflate failures share code 11, so only the message tells them apart and carries the
// zlib status.
fnd::Error inflateError(int status) {
    return fnd::Error::make(kDomain, 11, "Decompression of data failed with code " + std::to_string(status));
}
fnd::Error deflateError(int status) {
    return fnd::Error::make(kDomain, 11, "Compression of data failed with code " + std::to_string(status));
}
} // namespace

// Defined here so that the header needs no zlib types; ready records whether there is a stream to
// use and to end.
struct DataDecompressor::State {
    z_stream stream {};
    bool ready { false };
};

DataDecompressor::DataDecompressor() : m_state(std::make_unique<State>()) {
    // 47 is 32 + 15: a 15-bit window with automatic detection of a gzip or zlib header.
    if (inflateInit2(&m_state->stream, 47) == Z_OK) {
        m_state->ready = true;
    }
}

DataDecompressor::~DataDecompressor() {
    if (m_state->ready) {
        inflateEnd(&m_state->stream);
    }
}

std::shared_ptr<DataDecompressor> DataDecompressor::decompressor() {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<DataDecompressor>(new DataDecompressor());
}

std::optional<fnd::Data> DataDecompressor::uncompressBytes(const uint8_t* bytes, size_t length,
                                                           std::optional<fnd::Error>& error) {
    // No result and no error here, so callers must test the error, not the result, to detect
    // failure.
    if (length == 0) {
        return std::nullopt;
    }
    if (!m_state->ready) {
        error = inflateError(Z_STREAM_ERROR);
        return std::nullopt;
    }
    // A first guess of one and a half times the input: 1000 bytes start with room for 1500, and
    // each later step adds 501.
    fnd::Data out(length + length / 2);
    z_stream& z = m_state->stream;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    size_t produced = 0;
    while (z.avail_in > 0) {
        // The + 1 keeps the growth above zero for a one-byte piece, where length / 2 is 0.
        if (produced >= out.size()) {
            out.resize(out.size() + length / 2 + 1);
        }
        // Set again on each pass because resize may have moved the buffer.
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        int status = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK) {
            error = inflateError(status);
            return std::nullopt;
        }
    }
    out.resize(produced);
    return out;
}

std::optional<fnd::Data> DataDecompressor::uncompressData(const fnd::Data& data, std::optional<fnd::Error>* error) {
    auto decompressor = DataDecompressor::decompressor();
    // A local error lets failure be noticed even when the caller passes a null pointer.
    std::optional<fnd::Error> failure;
    auto out = decompressor->uncompressBytes(data.data(), data.size(), failure);
    if (failure) {
        if (error) {
            *error = failure;
        }
        return std::nullopt;
    }
    return out;
}

bool DataDecompressor::uncompressDataFromFile(const std::string& source, const std::string& destination,
                                              std::optional<fnd::Error>* error) {
    FILE* in = std::fopen(source.c_str(), "rb");
    // Opening with "wb" empties an existing destination before any input is read.
    FILE* out = std::fopen(destination.c_str(), "wb");
    bool ok = in && out;
    auto decompressor = DataDecompressor::decompressor();
    std::vector<uint8_t> chunk(kChunk);
    while (ok) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n == 0) {
            break;
        }
        std::optional<fnd::Error> failure;
        auto piece = decompressor->uncompressBytes(chunk.data(), n, failure);
        if (failure) {
            if (error) {
                *error = failure;
            }
            ok = false;
            break;
        }
        // A piece can inflate to nothing, for instance when it holds only header bytes; that is
        // not a failure.
        if (piece && !piece->empty() && std::fwrite(piece->data(), 1, piece->size(), out) != piece->size()) {
            ok = false;
        }
    }
    if (in) {
        std::fclose(in);
    }
    // Buffered bytes may only reach the file on closing, so a failing fclose counts as a failed
    // write.
    if (out && std::fclose(out) != 0) {
        ok = false;
    }
    // The general message is used only where no more specific error has been stored.
    if (!ok && error && !*error) {
        *error = fnd::Error::make(kDomain, 11, "Decompression of " + source + " failed");
    }
    return ok;
}

std::optional<fnd::Data> DataCompressor::compressData(const fnd::Data& data, std::optional<fnd::Error>* error) {
    if (data.empty()) {
        return std::nullopt;
    }
    z_stream z {};
    // 31 is 16 + 15: a 15-bit window with the gzip wrapper.
    int status = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        if (error) {
            *error = deflateError(status);
        }
        return std::nullopt;
    }
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    fnd::Data out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = deflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    // Ended before the status is checked, so both the failing and the successful path release
    // zlib's memory.
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        if (error) {
            *error = deflateError(status);
        }
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

bool DataCompressor::compressDataFromFile(const std::string& source, const std::string& destination,
                                          std::optional<fnd::Error>* error) {
    FILE* in = std::fopen(source.c_str(), "rb");
    FILE* out = std::fopen(destination.c_str(), "wb");
    z_stream z {};
    // Short-circuiting means deflateInit2 runs only once both files are open.
    bool ok = in && out && deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint8_t> buffer(kChunk);
    // Kept apart from ok, which a failed write clears while the stream still has to be ended.
    bool initialised = ok;
    while (ok) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        // A short read is taken as the end. A source of exactly 262144 bytes fills the first read,
        // so a second read of 0 bytes finishes the stream.
        int flush = n < chunk.size() ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = chunk.data();
        z.avail_in = static_cast<uInt>(n);
        // A completely filled buffer may mean more output is waiting, so deflate runs again until
        // it leaves room.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            size_t produced = buffer.size() - z.avail_out;
            if (produced && std::fwrite(buffer.data(), 1, produced, out) != produced) {
                ok = false;
            }
        } while (ok && z.avail_out == 0);
        if (flush == Z_FINISH) {
            break;
        }
    }
    if (initialised) {
        deflateEnd(&z);
    }
    if (in) {
        std::fclose(in);
    }
    if (out && std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok && error) {
        *error = fnd::Error::make(kDomain, 11, "Compression of " + source + " failed");
    }
    return ok;
}

} // namespace netstandin
