/*
 * Turns typed values into big-endian bytes on a transport and back. The multi-byte reads and
 * writes are built from a few primitives, and all of them end in readBytes or writeBytes. Reading
 * a struct or container raises a nesting depth in its Begin call and lowers it in the matching End
 * call, so the two must be paired. Container headers also add to a running element total that
 * lasts as long as the protocol object. skipType walks an unwanted value through the same read
 * calls, so skipped data meets the same limits as data that is kept.
 */
#include "analytics/wire/AtBinaryProtocol.h"

#include "analytics/wire/AtException.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"

#include <bit>
#include <new>

// Design notes.
//
// The byte layout is fixed by the peers; what this implementation adds is the guard on every
// read that an outside peer controls:
//   1. A negative length or count is refused (AtProtocolException) before anything else.
//   2. Before a string, binary block or container is taken, its length, or its count times
//      the smallest wire size of its elements, is checked against the bytes the transport
//      still holds; too few raises AtTransportException at once, so a short reply cannot
//      make the reader reserve gigabytes or loop over a count it cannot back.
//   3. Struct, map, set and list begins count nesting; beyond kAtMaxNestingDepth the read is
//      refused, so deep input cannot exhaust the stack.
//   4. Text that is not UTF-8 is refused (reading and writing), so no field is ever set
//      without a value because of bad bytes; an embedded zero byte is ordinary text.
//   5. Container headers add up the elements they announce; past the reader's element
//      limit the read is refused (the structure reader also checks each count against the
//      smallest size of its elements, required fields included).

namespace {

// Fills from the last byte backwards, so the lowest eight bits land at the end: 0x0102 in two
// bytes becomes 01 02. Signed callers first cast to the unsigned type of the same width.
void storeBigEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// The result is not sign-extended; the caller's cast to its own signed width restores the sign.
// Bytes FF FE load as 65534, which readI16 turns into -2.
std::uint64_t loadBigEndian(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

} // namespace

AtBinaryProtocol::AtBinaryProtocol(std::shared_ptr<AtTransport> transport, Strictness strictRead,
                                   Strictness strictWrite)
    : m_transport(std::move(transport)), m_strictRead(strictRead == Strictness::Strict),
      m_strictWrite(strictWrite == Strictness::Strict) {}

// checkCount multiplies these sizes by an announced count, so they must be true minimums: a value
// set too high would refuse valid input. skipType relies on the zero for Stop and unused codes to
// avoid looping over elements that take no bytes.
std::uint64_t AtBinaryProtocol::minimumWireSize(AtType type) {
    switch (type) {
    case AtType::Bool:
    case AtType::Byte:
    case AtType::Struct: // at least its STOP byte
        return 1;
    case AtType::I16:
        return 2;
    case AtType::I32:
    case AtType::String:
        return 4;
    case AtType::Double:
    case AtType::I64:
        return 8;
    // An empty set or list is still one element type byte and a four-byte count.
    case AtType::Set:
    case AtType::List:
        return 5;
    // An empty map is two type bytes and a four-byte count.
    case AtType::Map:
        return 6;
    default:
        return 0;
    }
}

// ---- Reading ----

void AtBinaryProtocol::readBytes(std::uint8_t* destination, std::int32_t length) {
    m_transport->readAll(destination, 0, length);
}

// The sign is tested first because the unsigned cast below would turn -1 into a huge number and
// report the wrong failure. When the transport gives no remaining count, the second check is
// skipped and a short read is left to readAll.
void AtBinaryProtocol::checkLength(std::int64_t length, const char* what) {
    if (length < 0) {
        throw AtProtocolException(fnd::stringFormat("Negative %s: %lld", what, static_cast<long long>(length)));
    }
    auto remaining = m_transport->bytesRemaining();
    if (remaining && static_cast<std::uint64_t>(length) > *remaining) {
        throw AtTransportException("Not enough bytes remain in buffer");
    }
}

// The total grows across the whole life of the protocol and is not lowered when a container ends:
// with a limit of 100, a list of 60 followed by one of 50 is refused at 110. A map entry counts as
// one element.
void AtBinaryProtocol::checkCount(std::int32_t count, std::uint64_t bytesPerElement) {
    if (count < 0) {
        throw AtProtocolException(fnd::stringFormat("Negative size: %d", count));
    }
    m_elementsRead += count;
    if (m_elementLimit > 0 && m_elementsRead > m_elementLimit) {
        throw AtProtocolException(fnd::stringFormat("More than %lld elements", static_cast<long long>(m_elementLimit)));
    }
    auto remaining = m_transport->bytesRemaining();
    // The product cannot overflow: a count below 2^31 times at most 16 bytes (a map of two
    // eight-byte types) fits easily in 64 bits. With zero bytes per element this check passes for
    // any count.
    if (remaining && static_cast<std::uint64_t>(count) * bytesPerElement > *remaining) {
        throw AtTransportException("Not enough bytes remain in buffer");
    }
}

// Tests before it increments, so a refused level leaves the depth unchanged. With a maximum of 64,
// the 64th nested level is accepted and the 65th throws.
void AtBinaryProtocol::enter() {
    if (m_depth >= kAtMaxNestingDepth) {
        throw AtProtocolException(fnd::stringFormat("Nesting deeper than %d levels", kAtMaxNestingDepth));
    }
    ++m_depth;
}

void AtBinaryProtocol::leave() {
    // An End call without its Begin must not drive the depth below zero, or later input could nest
    // deeper than the limit.
    if (m_depth > 0) {
        --m_depth;
    }
}

// The first four bytes decide the form. The version constant has its top bit set, so a versioned
// header reads as a negative number, while a non-negative word is the name length of the old form.
void AtBinaryProtocol::readMessageBegin(std::string* name, int* type, std::int32_t* sequenceID) {
    const std::int32_t word = readI32();
    if (word < 0) {
        // For example, 0x80010001 masks to 0x80010000, which matches, and its low byte gives
        // message type 1.
        if ((static_cast<std::uint32_t>(word) & kAtVersionMask) != kAtVersion1) {
            throw AtProtocolException("Bad version in readMessageBegin");
        }
        if (type) {
            *type = static_cast<int>(static_cast<std::uint32_t>(word) & 0xFF);
        }
        // The name is read even when the caller passes null, because its bytes must be consumed to
        // reach the sequence number.
        std::string messageName = readString();
        if (name) {
            *name = std::move(messageName);
        }
    } else {
        if (m_strictRead) {
            throw AtProtocolException("Missing version in readMessageBegin, old client?");
        }
        if (m_messageSizeLimit > 0 && word > m_messageSizeLimit) {
            throw AtProtocolException(
                fnd::stringFormat("Message too big.  Size limit is: %d Message size is: %d", m_messageSizeLimit, word));
        }
        // The length has already been taken as the first word, so readString, which would read
        // another one, cannot be used here. In this form the type byte follows the name.
        std::string messageName = readStringBody(word);
        const std::uint8_t messageType = readByte();
        if (name) {
            *name = std::move(messageName);
        }
        if (type) {
            *type = messageType;
        }
    }
    const std::int32_t sequence = readI32();
    if (sequenceID) {
        *sequenceID = sequence;
    }
}

// A struct has no header bytes on the wire, so this only counts the nesting and clears the name,
// which the encoding does not carry.
void AtBinaryProtocol::readStructBegin(std::optional<std::string>* name) {
    enter();
    if (name) {
        name->reset();
    }
}

void AtBinaryProtocol::readFieldBegin(std::optional<std::string>* name, AtType* type, std::int16_t* fieldID) {
    if (name) {
        name->reset();
    }
    const auto fieldType = static_cast<AtType>(readByte());
    if (type) {
        *type = fieldType;
    }
    // A STOP byte stands alone. Reading an id after it would swallow two bytes of whatever follows
    // the struct.
    if (fieldType != AtType::Stop) {
        const std::int16_t id = readI16();
        if (fieldID) {
            *fieldID = id;
        }
    }
}

std::string AtBinaryProtocol::readString() {
    return readStringBody(readI32());
}

std::string AtBinaryProtocol::readStringBody(std::int32_t length) {
    checkLength(length, "string length");
    std::string text;
    // When the transport cannot say how much is left, the length is not bounded by the check above
    // and the allocation may fail. It is translated so that callers handling AtException also
    // catch this case.
    try {
        text.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        throw AtProtocolException(fnd::stringFormat("Unable to allocate memory in %s, size: %i",
                                                    "-[AtBinaryProtocol readStringBody:]", length));
    }
    readBytes(reinterpret_cast<std::uint8_t*>(text.data()), length);
    if (!fnd::isValidUtf8(text)) {
        throw AtProtocolException("String is not valid UTF-8");
    }
    return text;
}

std::vector<std::uint8_t> AtBinaryProtocol::readBinary() {
    const std::int32_t length = readI32();
    checkLength(length, "binary length");
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        throw AtProtocolException(
            fnd::stringFormat("Out of memory.  Unable to allocate %d bytes trying to read binary data.", length));
    }
    readBytes(bytes.data(), length);
    return bytes;
}

bool AtBinaryProtocol::readBool() {
    // Only 1 counts as true; a byte such as 2 reads as false rather than failing.
    return readByte() == 1;
}

std::uint8_t AtBinaryProtocol::readByte() {
    std::uint8_t byte = 0;
    readBytes(&byte, 1);
    return byte;
}

std::int16_t AtBinaryProtocol::readI16() {
    std::uint8_t bytes[2];
    readBytes(bytes, 2);
    return static_cast<std::int16_t>(loadBigEndian(bytes, 2));
}

std::int32_t AtBinaryProtocol::readI32() {
    std::uint8_t bytes[4];
    readBytes(bytes, 4);
    return static_cast<std::int32_t>(loadBigEndian(bytes, 4));
}

std::int64_t AtBinaryProtocol::readI64() {
    std::uint8_t bytes[8];
    readBytes(bytes, 8);
    return static_cast<std::int64_t>(loadBigEndian(bytes, 8));
}

double AtBinaryProtocol::readDouble() {
    // The 64 bits are reinterpreted, not converted: 3F F0 followed by six zero bytes is 1.0.
    return std::bit_cast<double>(readI64());
}

void AtBinaryProtocol::readMapBegin(AtType* keyType, AtType* valueType, std::int32_t* size) {
    enter();
    const auto k = static_cast<AtType>(readByte());
    const auto v = static_cast<AtType>(readByte());
    const std::int32_t count = readI32();
    // Runs before the out-parameters are filled, so a caller is not handed a refused count. A map
    // from I32 to I64 needs at least 12 bytes an entry, so a count of 10 needs 120 bytes
    // remaining.
    checkCount(count, minimumWireSize(k) + minimumWireSize(v));
    if (keyType) {
        *keyType = k;
    }
    if (valueType) {
        *valueType = v;
    }
    if (size) {
        *size = count;
    }
}

void AtBinaryProtocol::readSetBegin(AtType* elementType, std::int32_t* size) {
    // Sets share the list's wire form. The nesting level is entered there, so entering it here too
    // would count it twice against a single leave in readSetEnd.
    readListBegin(elementType, size);
}

void AtBinaryProtocol::readListBegin(AtType* elementType, std::int32_t* size) {
    enter();
    const auto e = static_cast<AtType>(readByte());
    const std::int32_t count = readI32();
    checkCount(count, minimumWireSize(e));
    if (elementType) {
        *elementType = e;
    }
    if (size) {
        *size = count;
    }
}

// ---- Writing ----

void AtBinaryProtocol::writeBytes(const std::uint8_t* source, std::size_t length) {
    // The narrowing loses nothing: writeBinary caps its length at INT32_MAX and the other callers
    // pass at most eight bytes.
    m_transport->write(source, 0, static_cast<std::uint32_t>(length));
}

// Writes the two forms that readMessageBegin tells apart. The type must fit in eight bits, since
// the reader takes just the low byte; strict type 1 goes out as 80 01 00 01 ahead of the name.
void AtBinaryProtocol::writeMessageBegin(std::string_view name, int type, std::int32_t sequenceID) {
    if (m_strictWrite) {
        writeI32(static_cast<std::int32_t>(kAtVersion1 | static_cast<std::uint32_t>(type)));
        writeString(name);
    } else {
        writeString(name);
        writeByte(static_cast<std::uint8_t>(type));
    }
    writeI32(sequenceID);
}

// The name is ignored because fields are identified by id alone. A List field with id 2 becomes 0F
// 00 02.
void AtBinaryProtocol::writeFieldBegin(std::string_view, AtType type, std::int16_t fieldID) {
    std::uint8_t bytes[3] = { static_cast<std::uint8_t>(type) };
    storeBigEndian(bytes + 1, static_cast<std::uint16_t>(fieldID), 2);
    writeBytes(bytes, 3);
}

void AtBinaryProtocol::writeI32(std::int32_t value) {
    std::uint8_t bytes[4];
    storeBigEndian(bytes, static_cast<std::uint32_t>(value), 4);
    writeBytes(bytes, 4);
}

void AtBinaryProtocol::writeI64(std::int64_t value) {
    std::uint8_t bytes[8];
    storeBigEndian(bytes, static_cast<std::uint64_t>(value), 8);
    writeBytes(bytes, 8);
}

void AtBinaryProtocol::writeI16(std::int16_t value) {
    std::uint8_t bytes[2];
    storeBigEndian(bytes, static_cast<std::uint16_t>(value), 2);
    writeBytes(bytes, 2);
}

void AtBinaryProtocol::writeByte(std::uint8_t value) {
    writeBytes(&value, 1);
}

void AtBinaryProtocol::writeString(std::string_view value) {
    // Checked before the length goes out, so refused text leaves no partial value on the
    // transport.
    if (!fnd::isValidUtf8(value)) {
        throw AtProtocolException("String is not valid UTF-8");
    }
    writeBinary({ reinterpret_cast<const std::uint8_t*>(value.data()), value.size() });
}

void AtBinaryProtocol::writeDouble(double value) {
    writeI64(std::bit_cast<std::int64_t>(value));
}

void AtBinaryProtocol::writeBool(bool value) {
    writeByte(value ? 1 : 0);
}

void AtBinaryProtocol::writeBinary(std::span<const std::uint8_t> value) {
    // The length travels as a signed i32, so anything larger would reach the reader as a wrong or
    // negative length.
    if (value.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw AtProtocolException(fnd::stringFormat("Value of %zu bytes is too long to write", value.size()));
    }
    writeI32(static_cast<std::int32_t>(value.size()));
    writeBytes(value.data(), value.size());
}

void AtBinaryProtocol::writeFieldStop() {
    writeByte(static_cast<std::uint8_t>(AtType::Stop));
}

void AtBinaryProtocol::writeMapBegin(AtType keyType, AtType valueType, std::int32_t size) {
    writeByte(static_cast<std::uint8_t>(keyType));
    writeByte(static_cast<std::uint8_t>(valueType));
    writeI32(size);
    // Adds one per entry, not one each for key and value, to match how checkCount totals them on
    // the reading side.
    m_elementsWritten += size;
}

void AtBinaryProtocol::writeSetBegin(AtType elementType, std::int32_t size) {
    writeListBegin(elementType, size);
}

void AtBinaryProtocol::writeListBegin(AtType elementType, std::int32_t size) {
    writeByte(static_cast<std::uint8_t>(elementType));
    writeI32(size);
    m_elementsWritten += size;
}

// ---- Factory and skipping ----

AtBinaryProtocolFactory& AtBinaryProtocolFactory::sharedFactory() {
    // Built on first use, with initialization that the language makes thread-safe; the factory
    // holds no state of its own.
    static AtBinaryProtocolFactory factory;
    return factory;
}

std::unique_ptr<AtProtocol> AtBinaryProtocolFactory::newProtocolOnTransport(std::shared_ptr<AtTransport> transport) {
    // Uses the default strictness, which reads both header forms and writes the versioned one.
    // Each protocol starts with zero depth, zero totals and no element limit.
    return std::make_unique<AtBinaryProtocol>(std::move(transport));
}

// Recurses once per nested value. With AtBinaryProtocol, the Begin calls bound that recursion
// through the depth limit and also add skipped elements to the total.
void AtProtocolUtil::skipType(AtType type, AtProtocol& protocol) {
    switch (type) {
    case AtType::Bool:
        protocol.readBool();
        return;
    case AtType::Byte:
        protocol.readByte();
        return;
    case AtType::Double:
        protocol.readDouble();
        return;
    case AtType::I16:
        protocol.readI16();
        return;
    case AtType::I32:
        protocol.readI32();
        return;
    case AtType::I64:
        protocol.readI64();
        return;
    case AtType::String:
        // Skipped text may be binary: only its length matters here.
        protocol.readBinary();
        return;
    case AtType::Struct: {
        protocol.readStructBegin(nullptr);
        AtType fieldType = AtType::Stop;
        for (;;) {
            protocol.readFieldBegin(nullptr, &fieldType, nullptr);
            if (fieldType == AtType::Stop) {
                break;
            }
            skipType(fieldType, protocol);
            protocol.readFieldEnd();
        }
        // Gives the nesting level back; without it, sibling structs would pile up until the depth
        // limit refused them.
        protocol.readStructEnd();
        return;
    }
    case AtType::Map: {
        AtType keyType = AtType::Stop;
        AtType valueType = AtType::Stop;
        std::int32_t size = 0;
        protocol.readMapBegin(&keyType, &valueType, &size);
        // Elements of unused types take no bytes: there is nothing to skip, however many.
        if (AtBinaryProtocol::minimumWireSize(keyType) + AtBinaryProtocol::minimumWireSize(valueType) > 0) {
            for (std::int32_t i = 0; i < size; ++i) {
                skipType(keyType, protocol);
                skipType(valueType, protocol);
            }
        }
        protocol.readMapEnd();
        return;
    }
    case AtType::Set:
    case AtType::List: {
        AtType elementType = AtType::Stop;
        std::int32_t size = 0;
        if (type == AtType::Set) {
            protocol.readSetBegin(&elementType, &size);
        } else {
            protocol.readListBegin(&elementType, &size);
        }
        // Same guard as for maps: a count of two billion elements of an unused type can pass the
        // byte check, and the loop would spin without reading anything.
        if (AtBinaryProtocol::minimumWireSize(elementType) > 0) {
            for (std::int32_t i = 0; i < size; ++i) {
                skipType(elementType, protocol);
            }
        }
        if (type == AtType::Set) {
            protocol.readSetEnd();
        } else {
            protocol.readListEnd();
        }
        return;
    }
    default:
        return;
    }
}
