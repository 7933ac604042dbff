/*
 * Reads and writes files through POSIX descriptors, with one status that decides what each call
 * may do. A stream is opened once, used, then closed. A failure puts it in the error state, where
 * later reads and writes answer -1.
 */
#include "platform/foundation/FileStream.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace fnd {

FileStream::FileStream(std::string path) : m_path(std::move(path)) {}

FileStream::~FileStream() {
    // An error from this close can no longer be asked for, so a writer that must know calls
    // close() first and looks at error().
    close();
}

void FileStream::close() {
    if (m_fd >= 0) {
        // A failing close of a written file may mean lost data, so it counts as an error.
        if (::close(m_fd) != 0 && errno != EINTR) {
            int saved = errno;
            // Forgotten even though the close failed, so the destructor does not close the same
            // number again, which another file may hold by then.
            m_fd = -1;
            fail(saved, "close");
            return;
        }
        m_fd = -1;
    }
    if (m_status != StreamStatus::Error) {
        m_status = StreamStatus::Closed;
    }
}

bool FileStream::openWithFlags(int flags) {
    if (m_status != StreamStatus::NotOpen) {
        return m_status == StreamStatus::Open;
    }
    int fd;
    do {
        fd = ::open(m_path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(errno, "open");
        return false;
    }
    m_fd = fd;
    m_status = StreamStatus::Open;
    return true;
}

void FileStream::fail(int errnoValue, const char* what) {
    if (!m_error) {
        m_error = posixError(errnoValue, std::string(what) + " " + m_path).withInfo(kFilePathKey, m_path);
    }
    m_status = StreamStatus::Error;
}

bool FileStream::checkUsable() {
    if (m_status == StreamStatus::Open || m_status == StreamStatus::AtEnd) {
        return true;
    }
    // The error sticks: after a read or write before open(), the stream can no longer be opened.
    fail(EBADF, m_status == StreamStatus::Closed ? "closed stream" : "stream not open");
    return false;
}

FileInputStream::FileInputStream(std::string path) : FileStream(std::move(path)) {}

void FileInputStream::open() {
    openWithFlags(O_RDONLY);
}

std::ptrdiff_t FileInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    if (!checkUsable()) {
        return -1;
    }
    if (maxLength > SSIZE_MAX) {
        maxLength = SSIZE_MAX;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, maxLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(errno, "read");
        return -1;
    }
    // A request for 0 bytes also gets 0, which says nothing about the end.
    if (n == 0 && maxLength > 0) {
        m_status = StreamStatus::AtEnd;
    }
    return n;
}

FileOutputStream::FileOutputStream(std::string path, Mode mode) : FileStream(std::move(path)), m_mode(mode) {}

void FileOutputStream::open() {
    // Replace empties the file here, before the first write.
    openWithFlags(O_WRONLY | O_CREAT | (m_mode == Mode::Append ? O_APPEND : O_TRUNC));
}

std::ptrdiff_t FileOutputStream::write(const std::uint8_t* bytes, std::size_t length) {
    if (!checkUsable()) {
        return -1;
    }
    if (length > static_cast<std::size_t>(PTRDIFF_MAX)) {
        fail(EINVAL, "write");
        return -1;
    }
    // One call may take fewer bytes than offered: if 4 of 10 go out, the next round offers 6 from
    // offset 4. After a failure, what was already written stays in the file.
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(m_fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "write");
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(length);
}

} // namespace fnd
