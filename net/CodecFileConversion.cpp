/*
 * Streams a source file through a caller-supplied conversion into a destination file, one chunk at
 * a time. The destination is created first, then the source is checked, and reading, converting
 * and writing repeat until the source runs out or the conversion is no longer ready; the closing
 * bytes follow. Failures between opening the streams and the final close of the conversion share
 * one path, which closes the conversion before filling the error slot.
 */
#include "net/CodecFileConversion.h"

#include "platform/foundation/FileStream.h"
#include "platform/foundation/Log.h"

#include <filesystem>

namespace codecfile {

namespace {

fnd::Error fileError(const std::string& text) {
    return fnd::Error::make(kErrorDomain, kCompressionErrorCode, text);
}

// Fills the buffer unless the file ends or fails first, so a short chunk always means the
// end of the source even when a read returns less than was asked for.
std::size_t readChunk(fnd::FileInputStream& in, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        std::ptrdiff_t n = in.read(buffer + filled, size - filled);
        if (n <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

} // namespace

bool convertFile(const Conversion& conversion, const std::string& sourcePath, const std::string& destinationPath,
                 ErrorSlot* error) {
    const char* verb = conversion.verb;
    auto report = [&](fnd::Error e) {
        if (error) {
            *error = std::move(e);
        }
        return false;
    };
    // The result of this close is dropped: the error that led here is the one reported.
    auto fail = [&](fnd::Error e) {
        conversion.close();
        return report(std::move(e));
    };

    {
        // Shows that the destination can be created before any reading starts; the enclosing block
        // ends this stream before the same path is opened again for the output.
        fnd::FileOutputStream creator(destinationPath);
        creator.open();
        if (creator.status() == fnd::StreamStatus::Error) {
            auto e = fileError(fnd::stringFormat("%s of %s failed because we were to create a file at %s", verb,
                                                 sourcePath.c_str(), destinationPath.c_str()));
            return report(creator.error() ? e.withUnderlying(*creator.error()) : e);
        }
    }
    std::error_code ec;
    if (!std::filesystem::exists(sourcePath, ec)) {
        return report(
            fileError(fnd::stringFormat("%s of %s failed the file does not exist", verb, sourcePath.c_str())));
    }

    fnd::FileInputStream in(sourcePath);
    fnd::FileOutputStream out(destinationPath);
    in.open();
    out.open();
    auto readFailed = [&] {
        auto e = fileError(fnd::stringFormat("%s of %s failed because we were unable to read from the source data file",
                                             verb, sourcePath.c_str()));
        return fail(in.error() ? e.withUnderlying(*in.error()) : e);
    };
    auto writeFailed = [&] {
        auto e = fileError(
            fnd::stringFormat("%s of %s failed because we were unable to write to the destination data file at %s",
                              verb, sourcePath.c_str(), destinationPath.c_str()));
        return fail(out.error() ? e.withUnderlying(*out.error()) : e);
    };
    Writer writeBytes = [&](const std::uint8_t* bytes, std::size_t length) {
        if (length > 0) {
            out.write(bytes, length);
        }
        return out.status() != fnd::StreamStatus::Error;
    };
    auto write = [&](const fnd::Data& bytes) { return writeBytes(bytes.data(), bytes.size()); };

    fnd::Data chunk(kChunkSize);
    while (conversion.ready()) {
        std::size_t n = readChunk(in, chunk.data(), chunk.size());
        // Checked before the bytes are used, so that a short chunk left by a failed read is not
        // converted as the last one.
        if (in.status() == fnd::StreamStatus::Error) {
            return readFailed();
        }
        if (n == 0) {
            break;
        }
        ErrorSlot pieceError;
        // A source of 300000 bytes arrives as 262144 and then 37856 bytes, the second flagged as
        // last. One of exactly 262144 bytes is never flagged: the next read gives 0 and ends the
        // loop, leaving the ending to finish.
        if (!conversion.convert(chunk.data(), n, n < kChunkSize, writeBytes, &pieceError)) {
            // No error set means the writer answered false, so the output stream supplies the
            // cause.
            return pieceError ? fail(*pieceError) : writeFailed();
        }
    }

    ErrorSlot finishError;
    fnd::Data tail = conversion.finish(&finishError);
    if (finishError) {
        return fail(*finishError);
    }
    if (!write(tail)) {
        return writeFailed();
    }

    in.close();
    out.close();
    if (out.status() == fnd::StreamStatus::Error) {
        return writeFailed(); // the last writes may not have reached the file
    }
    // Reported directly, since going through fail would close the conversion a second time.
    if (auto closeError = conversion.close()) {
        return report(*closeError);
    }
    return true;
}

} // namespace codecfile
