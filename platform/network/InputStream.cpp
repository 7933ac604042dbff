/*
 * Two byte sources for a request body, one over a shared block of memory and one over a file read
 * through stdio, each handed out by a factory at the end as a plain InputStream. Both keep their
 * position between reads, so a body comes out in pieces until a read returns 0, and rewind()
 * starts it over for a second sending.
 */
#include "platform/network/InputStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pnet {

namespace {

class DataInputStream : public InputStream {
public:
    explicit DataInputStream(std::shared_ptr<const fnd::Data> data) : m_data(std::move(data)) {}

    bool open() override { return true; }
    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        // A null block reads as an empty body, at its end from the start.
        if (!m_data) {
            return 0;
        }
        // m_offset never passes the size, so the subtraction cannot wrap. Ten bytes read four at a
        // time give 4, 4, 2, then 0.
        size_t n = std::min(maxLength, m_data->size() - m_offset);
        if (n > 0) {
            std::memcpy(buffer, m_data->data() + m_offset, n);
            m_offset += n;
        }
        return static_cast<ssize_t>(n);
    }
    bool rewind() override {
        m_offset = 0;
        return true;
    }

private:
    std::shared_ptr<const fnd::Data> m_data;
    size_t m_offset { 0 };
};

class FileInputStream : public InputStream {
public:
    explicit FileInputStream(std::string path) : m_path(std::move(path)) {}
    ~FileInputStream() override { close(); }

    bool open() override {
        // Opening twice keeps the handle and its position.
        if (m_file) {
            return true;
        }
        m_file = std::fopen(m_path.c_str(), "rb");
        if (!m_file) {
            m_error = fnd::posixError(errno, m_path);
            return false;
        }
        return true;
    }
    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        // A read before open(), or after close(), opens the file and starts at its first byte.
        if (!m_file && !open()) {
            return -1;
        }
        size_t n = std::fread(buffer, 1, maxLength, m_file);
        // Bytes read before an error are still returned; the error flag counts only when nothing
        // was read, which tells a failure from the end of the file.
        if (n == 0 && std::ferror(m_file)) {
            m_error = fnd::posixError(errno, m_path);
            return -1;
        }
        return static_cast<ssize_t>(n);
    }
    void close() override {
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }
    bool rewind() override {
        // A fresh open already stands at the first byte, so there is nothing to seek.
        if (!m_file) {
            return open();
        }
        return std::fseek(m_file, 0, SEEK_SET) == 0;
    }
    std::optional<fnd::Error> streamError() const override { return m_error; }

private:
    std::string m_path;
    FILE* m_file { nullptr };
    std::optional<fnd::Error> m_error;
};

} // namespace

std::shared_ptr<InputStream> InputStream::withData(std::shared_ptr<const fnd::Data> data) {
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path) {
    return std::make_shared<FileInputStream>(std::move(path));
}

} // namespace pnet
