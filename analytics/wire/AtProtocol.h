#pragma once

#include "analytics/wire/AtTransport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// zlib.h declares a global `Byte`; GCC takes the enumerator of the same name for a
// shadowing declaration when that header came first, though it lives in the enum's scope.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
// Type codes of the binary field encoding (one byte on the wire). Codes 1, 5, 7, 9 and
// everything above 15 are not used; a reader may still meet them.
enum class AtType : std::uint8_t {
    Stop = 0,
    Bool = 2,
    Byte = 3,
    Double = 4,
    I16 = 6,
    I32 = 8,
    I64 = 10,
    String = 11, // also binary
    Struct = 12,
    Map = 13,
    Set = 14,
    List = 15,
};
#pragma GCC diagnostic pop

// Message-header constants.
inline constexpr std::uint32_t kAtVersion1 = 0x80010000u;
inline constexpr std::uint32_t kAtVersionMask = 0xFFFF0000u;

// Nesting of structures and containers that a reader follows before it refuses the input.
inline constexpr int kAtMaxNestingDepth = 64;

// The value encoding over a transport. The read…Begin operations deliver their results
// through out-parameters, each of which may be null (then it is not filled). Every failure is
// an AtProtocolException or AtTransportException.
class AtProtocol {
public:
    virtual ~AtProtocol() = default;

    virtual AtTransport& transport() = 0;

    virtual void readMessageBegin(std::string* name, int* type, std::int32_t* sequenceID) = 0;
    virtual void readMessageEnd() = 0;
    virtual void readStructBegin(std::optional<std::string>* name) = 0;
    virtual void readStructEnd() = 0;
    // On a STOP type the field id is left as it was.
    virtual void readFieldBegin(std::optional<std::string>* name, AtType* type, std::int16_t* fieldID) = 0;
    virtual void readFieldEnd() = 0;
    virtual std::string readString() = 0;
    virtual bool readBool() = 0;
    virtual std::uint8_t readByte() = 0;
    virtual std::int16_t readI16() = 0;
    virtual std::int32_t readI32() = 0;
    virtual std::int64_t readI64() = 0;
    virtual double readDouble() = 0;
    virtual std::vector<std::uint8_t> readBinary() = 0;
    virtual void readMapBegin(AtType* keyType, AtType* valueType, std::int32_t* size) = 0;
    virtual void readMapEnd() = 0;
    virtual void readSetBegin(AtType* elementType, std::int32_t* size) = 0;
    virtual void readSetEnd() = 0;
    virtual void readListBegin(AtType* elementType, std::int32_t* size) = 0;
    virtual void readListEnd() = 0;

    virtual void writeMessageBegin(std::string_view name, int type, std::int32_t sequenceID) = 0;
    virtual void writeMessageEnd() = 0;
    virtual void writeStructBegin(std::string_view name) = 0;
    virtual void writeStructEnd() = 0;
    virtual void writeFieldBegin(std::string_view name, AtType type, std::int16_t fieldID) = 0;
    virtual void writeI32(std::int32_t value) = 0;
    virtual void writeI64(std::int64_t value) = 0;
    virtual void writeI16(std::int16_t value) = 0;
    virtual void writeByte(std::uint8_t value) = 0;
    virtual void writeString(std::string_view value) = 0;
    virtual void writeDouble(double value) = 0;
    virtual void writeBool(bool value) = 0;
    virtual void writeBinary(std::span<const std::uint8_t> value) = 0;
    virtual void writeFieldStop() = 0;
    virtual void writeFieldEnd() = 0;
    virtual void writeMapBegin(AtType keyType, AtType valueType, std::int32_t size) = 0;
    virtual void writeMapEnd() = 0;
    virtual void writeSetBegin(AtType elementType, std::int32_t size) = 0;
    virtual void writeSetEnd() = 0;
    virtual void writeListBegin(AtType elementType, std::int32_t size) = 0;
    virtual void writeListEnd() = 0;
};

class AtProtocolFactory {
public:
    virtual ~AtProtocolFactory() = default;
    virtual std::unique_ptr<AtProtocol> newProtocolOnTransport(std::shared_ptr<AtTransport> transport) = 0;
};

// Implemented by every log-schema structure.
class AtBase {
public:
    virtual ~AtBase() = default;
    virtual void read(AtProtocol& protocol) = 0;
    virtual void write(AtProtocol& protocol) const = 0;

protected:
    AtBase() = default;
    AtBase(const AtBase&) = default;
    AtBase& operator=(const AtBase&) = default;
};
