/*
 * Fixes the exact bytes of the binary protocol and how it fails. Values are written to an
 * AtMemoryBuffer and compared as hex, or read from given bytes, with malformed input checked for
 * its exception type and text. A protocol and its test share one buffer whose read position moves
 * as values are read, so bytesRemaining or a marker byte after the value shows how much was
 * consumed. Skipping by type, exception descriptions and the protocol factory are checked as well.
 */
#include "analytics/wire/AtSchema.h"
#include "tests/analytics_wire/WireTestSupport.h"

#include <cmath>

using wiretest::bytes;
using wiretest::hex;
using wiretest::written;

TEST(AtBinaryProtocolTest, WritesEveryKindOfValueBigEndian) {
    struct Case {
        const char* what;
        std::function<void(AtProtocol&)> write;
        const char* expected;
    };
    const Case cases[] = {
        { "byte", [](AtProtocol& p) { p.writeByte(0xAB); }, "AB" },
        { "bool", [](AtProtocol& p) { p.writeBool(true), p.writeBool(false); }, "01 00" },
        { "i16", [](AtProtocol& p) { p.writeI16(-2); }, "FF FE" },
        { "i32", [](AtProtocol& p) { p.writeI32(0x01020304); }, "01 02 03 04" },
        { "i64", [](AtProtocol& p) { p.writeI64(-1); }, "FF FF FF FF FF FF FF FF" },
        { "double 1.0", [](AtProtocol& p) { p.writeDouble(1.0); }, "3F F0 00 00 00 00 00 00" },
        { "string", [](AtProtocol& p) { p.writeString("ab"); }, "00 00 00 02 61 62" },
        { "embedded zero", [](AtProtocol& p) { p.writeString(std::string("a\0b", 3)); }, "00 00 00 03 61 00 62" },
        { "binary", [](AtProtocol& p) { p.writeBinary(bytes("FF 00")); }, "00 00 00 02 FF 00" },
        { "field header", [](AtProtocol& p) { p.writeFieldBegin("x", AtType::I64, 258); }, "0A 01 02" },
        { "field stop", [](AtProtocol& p) { p.writeFieldStop(); }, "00" },
        { "map header", [](AtProtocol& p) { p.writeMapBegin(AtType::String, AtType::Struct, 2); },
          "0B 0C 00 00 00 02" },
        { "list header", [](AtProtocol& p) { p.writeListBegin(AtType::Struct, 0); }, "0C 00 00 00 00" },
        { "set header", [](AtProtocol& p) { p.writeSetBegin(AtType::I32, 1); }, "08 00 00 00 01" },
        { "strict message begin", [](AtProtocol& p) { p.writeMessageBegin("ab", 1, 7); },
          "80 01 00 01 00 00 00 02 61 62 00 00 00 07" },
        { "structure and container ends write nothing",
          [](AtProtocol& p) {
              p.writeStructBegin("S"), p.writeStructEnd(), p.writeFieldEnd(), p.writeMapEnd(), p.writeListEnd(),
                  p.writeSetEnd(), p.writeMessageEnd();
          },
          "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(written(c.write)), hex(bytes(c.expected))) << c.what;
    }

    auto buffer = std::make_shared<AtMemoryBuffer>();
    // The second strictness governs writing. The lenient form has no version word: length 2, the
    // name ab, the type as one byte 01, then the sequence number 7.
    AtBinaryProtocol lenient(buffer, AtBinaryProtocol::Strictness::Lenient, AtBinaryProtocol::Strictness::Lenient);
    lenient.writeMessageBegin("ab", 1, 7);
    EXPECT_EQ(hex(buffer->getBuffer()), hex(bytes("00 00 00 02 61 62 01 00 00 00 07")));
}

TEST(AtBinaryProtocolTest, ReadsBackWhatItWrites) {
    // Bare values carry no type on the wire, so the reads below have to follow the order of these
    // writes exactly.
    auto data = written([](AtProtocol& p) {
        p.writeByte(200);
        p.writeI16(-300);
        p.writeI32(INT32_MIN);
        p.writeI64(INT64_MAX);
        p.writeDouble(-0.25);
        p.writeString("流量");
        p.writeString(std::string("a\0b", 3));
        p.writeBinary(bytes("00 FF"));
        p.writeBool(true);
        p.writeByte(2); // any byte other than 1 reads as false
    });
    auto buffer = std::make_shared<AtMemoryBuffer>(data);
    AtBinaryProtocol p(buffer);
    EXPECT_EQ(p.readByte(), 200);
    EXPECT_EQ(p.readI16(), -300);
    EXPECT_EQ(p.readI32(), INT32_MIN);
    EXPECT_EQ(p.readI64(), INT64_MAX);
    EXPECT_EQ(p.readDouble(), -0.25);
    EXPECT_EQ(p.readString(), "流量");
    EXPECT_EQ(p.readString(), std::string("a\0b", 3));
    EXPECT_EQ(p.readBinary(), bytes("00 FF"));
    EXPECT_TRUE(p.readBool());
    EXPECT_FALSE(p.readBool());
    EXPECT_EQ(buffer->bytesRemaining(), 0u);
}

TEST(AtBinaryProtocolTest, ReadsMessageHeadersOfBothFormsAndRefusesBadOnes) {
    // Reads one header and returns its three parts. A limit of 0 sets no bound, as the two-byte
    // name is read under it.
    auto readHeader = [](const char* hexBytes, AtBinaryProtocol::Strictness strictRead, std::int32_t limit = 0) {
        auto buffer = std::make_shared<AtMemoryBuffer>(bytes(hexBytes));
        AtBinaryProtocol p(buffer, strictRead, AtBinaryProtocol::Strictness::Strict);
        p.setMessageSizeLimit(limit);
        std::string name;
        int type = -1;
        std::int32_t sequence = -1;
        p.readMessageBegin(&name, &type, &sequence);
        return std::make_tuple(name, type, sequence);
    };
    const auto lenient = AtBinaryProtocol::Strictness::Lenient;
    const auto strict = AtBinaryProtocol::Strictness::Strict;

    EXPECT_EQ(readHeader("80 01 00 01 00 00 00 02 61 62 00 00 00 07", strict), std::make_tuple("ab", 1, 7));
    // The first four bytes are a positive number, here 2, so they are taken as the name's length;
    // the type byte 3 and the sequence number 9 follow the name.
    EXPECT_EQ(readHeader("00 00 00 02 61 62 03 00 00 00 09", lenient), std::make_tuple("ab", 3, 9));
    // 80 makes the first word negative, which marks a header with a version; its 80 02 is not the
    // expected 80 01, so even a lenient reader refuses it.
    EXPECT_AT_THROW(readHeader("80 02 00 01 00 00 00 00 00 00 00 00", lenient), AtProtocolException,
                    "Bad version in readMessageBegin");
    EXPECT_AT_THROW(readHeader("00 00 00 02 61 62 03 00 00 00 09", strict), AtProtocolException,
                    "Missing version in readMessageBegin, old client?");
    // The limit is compared with the name length in the unversioned form, so 2 exceeds 1.
    EXPECT_AT_THROW(readHeader("00 00 00 02 61 62 03 00 00 00 09", lenient, 1), AtProtocolException,
                    "Message too big.  Size limit is: 1 Message size is: 2");

    // Every out-parameter may be left out.
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes("80 01 00 01 00 00 00 00 00 00 00 00 05"));
    AtBinaryProtocol p(buffer);
    p.readMessageBegin(nullptr, nullptr, nullptr);
    EXPECT_EQ(p.readByte(), 5);
}

TEST(AtBinaryProtocolTest, FieldHeaderOfStopCarriesNoId) {
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes("00 07"));
    AtBinaryProtocol p(buffer);
    // The three are preset so that the test can tell what a stop byte touches: the type becomes
    // Stop, the name is cleared and the id keeps its 42. The 07 is still unread, so no id bytes
    // were looked for.
    std::optional<std::string> name = "x";
    AtType type = AtType::I32;
    std::int16_t id = 42;
    p.readFieldBegin(&name, &type, &id);
    EXPECT_EQ(type, AtType::Stop);
    EXPECT_EQ(id, 42);
    EXPECT_FALSE(name.has_value());
    EXPECT_EQ(p.readByte(), 7);
}

TEST(AtMemoryBufferTest, ShortReadFailsAndConsumesNothing) {
    AtMemoryBuffer buffer(bytes("01 02 03"));
    std::uint8_t out[4] = {};
    EXPECT_AT_THROW(buffer.readAll(out, 0, 4), AtTransportException, "Not enough bytes remain in buffer");
    EXPECT_AT_THROW(buffer.readAll(out, 0, -1), AtTransportException, "Not enough bytes remain in buffer");
    // Both refused reads left the position at 0, so all three bytes are still there. They go to
    // out[1] onwards and out[0] keeps its zero.
    EXPECT_EQ(buffer.readAll(out, 1, 3), 3);
    EXPECT_EQ(hex(fnd::Data(out, out + 4)), "00 01 02 03");
    try {
        buffer.readAll(out, 0, 1);
    } catch (const AtTransportException& e) {
        EXPECT_EQ(e.name(), "TTransportException");
        EXPECT_EQ(e.description(), "TTransportException: Not enough bytes remain in buffer");
    }
}

TEST(AtMemoryBufferTest, DropsWhatWasReadOnceFourKilobytesAreConsumed) {
    fnd::Data data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast keeps the low eight bits, which gives 256 different values before the pattern
        // repeats, so content shifted by a few bytes would not match.
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    AtMemoryBuffer buffer(data);
    std::vector<std::uint8_t> sink(5000);
    // One byte short of 4096: getBuffer still returns all 10000 bytes, those already read
    // included. The next single byte reaches the limit and the first 4096 are dropped.
    buffer.readAll(sink.data(), 0, 4095);
    EXPECT_EQ(buffer.getBuffer().size(), 10000u);
    buffer.readAll(sink.data(), 0, 1);
    EXPECT_EQ(buffer.getBuffer(), fnd::Data(data.begin() + 4096, data.end()));
    // Read past another block and on to the end: the content stays right after each drop.
    buffer.readAll(sink.data(), 0, 5000);
    EXPECT_EQ(buffer.getBuffer(), fnd::Data(data.begin() + 9096, data.end()));
    buffer.readAll(sink.data(), 0, 904);
    EXPECT_EQ(fnd::Data(sink.begin(), sink.begin() + 904), fnd::Data(data.begin() + 9096, data.end()));
    EXPECT_EQ(buffer.bytesRemaining(), 0u);

    AtMemoryBuffer writer;
    const std::uint8_t source[] = { 1, 2, 3, 4 };
    // Starts at index 1 and takes 2 bytes, hence 02 03.
    writer.write(source, 1, 2);
    writer.flush();
    EXPECT_EQ(hex(writer.getBuffer()), "02 03");
}

TEST(AtProtocolUtilTest, SkipsOneValueOfEachTypeAndNothingForUnusedCodes) {
    struct Case {
        AtType type;
        const char* value;
    };
    // The Struct value shows nesting: field 1 is the i32 5, field 2 is a structure with an empty
    // string in field 9, and the two closing zeros stop the inner and the outer structure.
    const Case cases[] = {
        { AtType::Bool, "01" },
        { AtType::Byte, "FF" },
        { AtType::Double, "3F F0 00 00 00 00 00 00" },
        { AtType::I16, "00 01" },
        { AtType::I32, "00 00 00 01" },
        { AtType::I64, "00 00 00 00 00 00 00 01" },
        { AtType::String, "00 00 00 02 FF FE" }, // skipped text need not be UTF-8
        { AtType::Struct, "08 00 01 00 00 00 05 0C 00 02 0B 00 09 00 00 00 00 00 00" },
        { AtType::Map, "0B 08 00 00 00 02 00 00 00 01 61 00 00 00 01 00 00 00 01 62 00 00 00 02" },
        { AtType::Map, "0B 08 00 00 00 00" },
        { AtType::List, "0F 00 00 00 02 08 00 00 00 00 00 00 00 00 00" }, // two empty lists of i32
        { AtType::Set, "03 00 00 00 03 01 02 03" },
        { AtType::List, "05 7F FF FF FF" }, // a huge count of an unused type: nothing to skip
        { static_cast<AtType>(5), "" },
        { static_cast<AtType>(7), "" },
        { static_cast<AtType>(9), "" },
        { AtType::Stop, "" },
    };
    for (const auto& c : cases) {
        auto data = bytes(c.value);
        // A marker that belongs to no value. Exactly one byte must remain: a skip that stops early
        // leaves more, one that runs on takes the marker.
        data.push_back(0xEE);
        auto buffer = std::make_shared<AtMemoryBuffer>(data);
        AtBinaryProtocol p(buffer);
        AtProtocolUtil::skipType(c.type, p);
        EXPECT_EQ(buffer->bytesRemaining(), 1u) << static_cast<int>(c.type) << " " << c.value;
    }
}

TEST(AtExceptionTest, DescriptionNamesTheExceptionAndItsUserInfo) {
    // An exception made without a reason is described as unknown.
    EXPECT_EQ(AtException::exceptionWithName("X").description(), "X: unknown");
    auto plain = AtProtocolException::exceptionWithName(kAtProtocolExceptionName, "Bad");
    EXPECT_EQ(plain.description(), "TProtocolException: Bad");
    EXPECT_FALSE(plain.hasUserInfo());
    auto withError = AtTransportException::exceptionWithReason("Lost", fnd::Error::make("Net", 3, "gone"));
    EXPECT_EQ(withError.name(), "TTransportException");
    EXPECT_EQ(withError.error()->code, 3);
    // rfind with position 0 matches only at the start, so this checks the opening of the
    // description; the text of the error is searched for separately, wherever it stands.
    EXPECT_EQ(withError.description().rfind("TTransportException: Lost\n  userInfo = {", 0), 0u)
        << withError.description();
    EXPECT_NE(withError.description().find("gone"), std::string::npos);
}

TEST(AtBinaryProtocolFactoryTest, MakesLenientReadingStrictWritingProtocols) {
    auto& factory = AtBinaryProtocolFactory::sharedFactory();
    EXPECT_EQ(&factory, &AtBinaryProtocolFactory::sharedFactory());
    auto buffer = std::make_shared<AtMemoryBuffer>();
    auto protocol = factory.newProtocolOnTransport(buffer);
    EXPECT_EQ(&protocol->transport(), buffer.get());
    // Strict writing puts 80 01 and the type 2 into the first word, followed by an empty name's
    // length 0 and the sequence number 0.
    protocol->writeMessageBegin("", 2, 0);
    EXPECT_EQ(hex(buffer->getBuffer()), "80 01 00 02 00 00 00 00 00 00 00 00");
}
