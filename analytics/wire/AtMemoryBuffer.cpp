#include "analytics/wire/AtMemoryBuffer.h"

#include "analytics/wire/AtException.h"

#include <cstring>

// Design notes.
//
// The buffer drops what it has read once 4096 bytes or more are consumed, so that getBuffer
// answers only the unread rest. Erasing the front of a large buffer at every such step would
// copy it over and over; instead the dropped bytes are only counted (m_begin) and physically
// removed when they make up more than half of the storage, which keeps reading linear.
// Invariants:
//   1. m_begin + m_offset <= m_storage.size().
//   2. m_offset < 4096 between calls.

namespace {
constexpr std::uint64_t kDropThreshold = 4096;
}

std::int32_t AtMemoryBuffer::readAll(std::uint8_t* destination, std::int32_t offset, std::int32_t length) {
    const std::uint64_t remaining = m_storage.size() - m_begin - m_offset;
    if (length < 0 || static_cast<std::uint64_t>(length) > remaining) {
        throw AtTransportException("Not enough bytes remain in buffer");
    }
    if (length > 0) {
        std::memcpy(destination + offset, m_storage.data() + m_begin + m_offset, static_cast<std::size_t>(length));
    }
    m_offset += static_cast<std::uint64_t>(length);
    if (m_offset >= kDropThreshold) {
        m_begin += static_cast<std::size_t>(m_offset);
        m_offset = 0;
        if (m_begin > m_storage.size() / 2) {
            m_storage.erase(m_storage.begin(), m_storage.begin() + static_cast<std::ptrdiff_t>(m_begin));
            m_begin = 0;
        }
    }
    return length;
}

void AtMemoryBuffer::write(const std::uint8_t* source, std::uint32_t offset, std::uint32_t length) {
    m_storage.insert(m_storage.end(), source + offset, source + offset + length);
}

fnd::Data AtMemoryBuffer::getBuffer() const {
    return fnd::Data(m_storage.begin() + static_cast<std::ptrdiff_t>(m_begin), m_storage.end());
}
