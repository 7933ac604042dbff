#pragma once

#include <cstdint>
#include <optional>

// A byte transport under the binary protocol.
class AtTransport {
public:
    virtual ~AtTransport() = default;

    // Fills destination + offset with exactly `length` bytes or raises AtTransportException.
    virtual std::int32_t readAll(std::uint8_t* destination, std::int32_t offset, std::int32_t length) = 0;
    // Takes `length` bytes starting `offset` bytes into the source.
    virtual void write(const std::uint8_t* source, std::uint32_t offset, std::uint32_t length) = 0;
    virtual void flush() = 0;

    // How many bytes a reader can still take, when the transport knows it. The protocol
    // checks every length and count against it before reserving memory.
    virtual std::optional<std::uint64_t> bytesRemaining() const { return std::nullopt; }
};
