#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fnd {

enum class StreamStatus {
    NotOpen, // made, open() not yet called
    Open,
    AtEnd, // an input stream that has read its last byte
    Closed,
    Error, // sticky: error() says what went wrong
};

// What the two file streams share: a path, a status and the error that ended the stream.
// A stream closes its file when it is destroyed.
class FileStream {
public:
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    virtual ~FileStream();

    void close();

    const std::string& path() const { return m_path; }
    StreamStatus status() const { return m_status; }
    // The error behind StreamStatus::Error (an error of kPosixErrorDomain).
    const std::optional<Error>& error() const { return m_error; }

protected:
    explicit FileStream(std::string path);
    bool openWithFlags(int flags);
    // Moves the stream into the error state, keeping the first error.
    void fail(int errnoValue, const char* what);
    // False, with the stream failed, unless it is open (or, for input, at its end).
    bool checkUsable();

    std::string m_path;
    int m_fd { -1 };
    StreamStatus m_status { StreamStatus::NotOpen };
    std::optional<Error> m_error;
};

// Reads a file from its start.
class FileInputStream : public FileStream {
public:
    explicit FileInputStream(std::string path);

    void open();
    // Reads up to maxLength bytes: answers the count read, 0 at the end of the file (status
    // AtEnd), or -1 on failure (status Error). A stream that is not open fails.
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maxLength);
};

// Writes a file, replacing it or appending to it; the file is created when it is missing.
class FileOutputStream : public FileStream {
public:
    enum class Mode { Replace, Append };
    explicit FileOutputStream(std::string path, Mode mode = Mode::Replace);

    void open();
    // Writes all `length` bytes: answers `length`, or -1 on failure (status Error).
    std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length);

private:
    Mode m_mode;
};

} // namespace fnd
