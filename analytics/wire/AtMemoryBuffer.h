#pragma once

#include "analytics/wire/AtTransport.h"
#include "platform/foundation/Data.h"

// A transport over bytes in memory: empty for writing, or over a private copy of given bytes
// for reading. Reading never goes past the end: a read gets all its bytes or raises
// AtTransportException "Not enough bytes remain in buffer" and consumes nothing.
class AtMemoryBuffer : public AtTransport {
public:
    AtMemoryBuffer() = default;
    explicit AtMemoryBuffer(fnd::Data bytes) : m_storage(std::move(bytes)) {} // initWithData:

    std::int32_t readAll(std::uint8_t* destination, std::int32_t offset, std::int32_t length) override;
    void write(const std::uint8_t* source, std::uint32_t offset, std::uint32_t length) override;
    void flush() override {}
    std::optional<std::uint64_t> bytesRemaining() const override { return m_storage.size() - m_begin - m_offset; }

    // Every byte the buffer holds: what was written, or what was given less the blocks of 4096
    // bytes or more already read and dropped.
    fnd::Data getBuffer() const;

private:
    fnd::Data m_storage;
    std::size_t m_begin { 0 };    // bytes at the front of m_storage that were dropped
    std::uint64_t m_offset { 0 }; // read position after m_begin; below 4096 between calls
};
