#pragma once

#include "analytics/wire/AtProtocol.h"

// The tagged binary encoding: big-endian integers, doubles as their 64-bit pattern, strings
// and binary as an i32 length and the bytes, field headers as a type byte and an i16 id.
//
// Reading is bounded: a negative length or count is refused, lengths and counts are checked
// against the bytes the transport still holds before anything is reserved, text must be UTF-8,
// and structures and containers nest at most kAtMaxNestingDepth deep. A reader of outside
// data also caps the elements it takes in all (setElementLimit).
class AtBinaryProtocol : public AtProtocol {
public:
    enum class Strictness { Lenient, Strict };

    // strictRead off, strictWrite on: what every caller in the system uses.
    explicit AtBinaryProtocol(std::shared_ptr<AtTransport> transport)
        : AtBinaryProtocol(std::move(transport), Strictness::Lenient, Strictness::Strict) {}
    AtBinaryProtocol(std::shared_ptr<AtTransport> transport, Strictness strictRead, Strictness strictWrite);

    AtTransport& transport() override { return *m_transport; }
    // Upper bound for the name length of an old-form message header; 0 means none.
    std::int32_t messageSizeLimit() const { return m_messageSizeLimit; }
    void setMessageSizeLimit(std::int32_t limit) { m_messageSizeLimit = limit; }
    // The most list, set and map elements this protocol reads in all, counted as their
    // headers announce them (skipped containers included); beyond it a read fails with
    // AtProtocolException "More than <limit> elements". 0 (the initial value) means no cap.
    // Each element costs memory when it is kept (up to some hundred bytes for an empty
    // structure of one byte), so a reader of outside data sets this.
    std::int64_t elementLimit() const { return m_elementLimit; }
    void setElementLimit(std::int64_t limit) { m_elementLimit = limit; }
    // The list, set and map elements written so far, counted as a reader counts them.
    std::int64_t elementsWritten() const { return m_elementsWritten; }

    void readMessageBegin(std::string* name, int* type, std::int32_t* sequenceID) override;
    void readMessageEnd() override {}
    void readStructBegin(std::optional<std::string>* name) override;
    void readStructEnd() override { leave(); }
    void readFieldBegin(std::optional<std::string>* name, AtType* type, std::int16_t* fieldID) override;
    void readFieldEnd() override {}
    std::string readString() override;
    bool readBool() override;
    std::uint8_t readByte() override;
    std::int16_t readI16() override;
    std::int32_t readI32() override;
    std::int64_t readI64() override;
    double readDouble() override;
    std::vector<std::uint8_t> readBinary() override;
    void readMapBegin(AtType* keyType, AtType* valueType, std::int32_t* size) override;
    void readMapEnd() override { leave(); }
    void readSetBegin(AtType* elementType, std::int32_t* size) override;
    void readSetEnd() override { leave(); }
    void readListBegin(AtType* elementType, std::int32_t* size) override;
    void readListEnd() override { leave(); }

    void writeMessageBegin(std::string_view name, int type, std::int32_t sequenceID) override;
    void writeMessageEnd() override {}
    void writeStructBegin(std::string_view) override {}
    void writeStructEnd() override {}
    void writeFieldBegin(std::string_view name, AtType type, std::int16_t fieldID) override;
    void writeI32(std::int32_t value) override;
    void writeI64(std::int64_t value) override;
    void writeI16(std::int16_t value) override;
    void writeByte(std::uint8_t value) override;
    void writeString(std::string_view value) override;
    void writeDouble(double value) override;
    void writeBool(bool value) override;
    void writeBinary(std::span<const std::uint8_t> value) override;
    void writeFieldStop() override;
    void writeFieldEnd() override {}
    void writeMapBegin(AtType keyType, AtType valueType, std::int32_t size) override;
    void writeMapEnd() override {}
    void writeSetBegin(AtType elementType, std::int32_t size) override;
    void writeSetEnd() override {}
    void writeListBegin(AtType elementType, std::int32_t size) override;
    void writeListEnd() override {}

    // The fewest bytes a value of the type takes on the wire (0 for unused codes).
    static std::uint64_t minimumWireSize(AtType type);

private:
    std::string readStringBody(std::int32_t length);
    void checkLength(std::int64_t length, const char* what);
    void checkCount(std::int32_t count, std::uint64_t bytesPerElement);
    void enter();
    void leave();
    void readBytes(std::uint8_t* destination, std::int32_t length);
    void writeBytes(const std::uint8_t* source, std::size_t length);

    std::shared_ptr<AtTransport> m_transport;
    bool m_strictRead { false };
    bool m_strictWrite { true };
    std::int32_t m_messageSizeLimit { 0 };
    int m_depth { 0 }; // structures and containers being read, one inside the other
    std::int64_t m_elementLimit { 0 };
    std::int64_t m_elementsRead { 0 }; // announced by the container headers read so far
    std::int64_t m_elementsWritten { 0 };
};

class AtBinaryProtocolFactory : public AtProtocolFactory {
public:
    static AtBinaryProtocolFactory& sharedFactory();
    std::unique_ptr<AtProtocol> newProtocolOnTransport(std::shared_ptr<AtTransport> transport) override;
};

class AtProtocolUtil {
public:
    // Reads and drops one value of the type, nested values included. An unused type code
    // reads nothing.
    static void skipType(AtType type, AtProtocol& protocol);
};
